// Weekly schedules read from their entries on the host's in-memory test
// back end, with the schedule's clock set by the test: the time texts, the
// week time and the zone's offset against the same computation in Python
// (zoneinfo) in two zones, the UTC mark wrapping a late Saturday time past
// the week's end, and the answers of a schedule.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srvutil.h"
#include "platform/host/tests/testbe.h"
#include "replication/include/replica.h"
#include "support/include/catmsg.h"
#include "tests/support/peer_skip.h"
#include "tests/support/python_peer.h"
#include "tests/support/read_file.h"
#include "tests/support/test_util.h"

namespace {

using Attrs = std::vector<std::pair<std::string, std::vector<std::string>>>;

time_t g_now = 0;
time_t fixedClock(time_t* out) {
  if (out) *out = g_now;
  return g_now;
}

// For each "zone epoch": Sunday-based weekday, hour, minute, second of
// the local time and the offset east of UTC in seconds.
constexpr char kZoneScript[] = R"(
import sys, datetime
from zoneinfo import ZoneInfo
for line in open(sys.argv[1]):
    zone, epoch = bytes.fromhex(line.strip()).decode().split()
    t = datetime.datetime.fromtimestamp(int(epoch), ZoneInfo(zone))
    print((t.weekday() + 1) % 7, t.hour, t.minute, t.second, int(t.utcoffset().total_seconds()))
)";

class Schedule : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    savedTz_ = tz ? tz : "";
    hadTz_ = tz != nullptr;
    t_ = testbe_attach(WEV_TESTBE_PATH, {"O=TEST"});
    ASSERT_NE(t_.be, nullptr);
    ASSERT_EQ(add("O=TEST", {{"objectclass", {"top", "organization"}}, {"o", {"test"}}}), 0);
    ReplSchedule::clock = fixedClock;
    errors_ = wevtest::makeTempDir("replsched-");
    InitPrintMessage();
    syslog_ = read_ldap_syslog();
    write_ldap_syslog(0xff);
    write_g_errorFile((errors_ + "/errors.log").c_str());
  }
  void TearDown() override {
    write_g_errorFile(nullptr);
    write_ldap_syslog(syslog_);
    wevtest::removeTree(errors_);
    ReplSchedule::clock = ::time;
    testbe_detach(t_);
    zone(hadTz_ ? savedTz_.c_str() : nullptr);
  }
  static void zone(const char* tz) {
    if (tz)
      setenv("TZ", tz, 1);
    else
      unsetenv("TZ");
    tzset();
  }
  int add(const std::string& dn, const Attrs& attrs) {
    TestMods m;
    for (const auto& [type, values] : attrs) m.add(LDAP_MOD_ADD, type, values);
    TestResult r(slapi_add_internal(dn.c_str(), m.get(), nullptr, 0));
    return r.rc();
  }
  // A weekly entry naming daily entries for the days given.
  void weekly(const std::string& dn, const std::vector<std::pair<int, std::string>>& days) {
    static const char* const kDays[7] = {"orv-scheduleSunday",   "orv-scheduleMonday", "orv-scheduleTuesday",
                                         "orv-scheduleWednesday", "orv-scheduleThursday", "orv-scheduleFriday",
                                         "orv-scheduleSaturday"};
    Attrs a = {{"objectclass", {"top", "orv-replicationWeeklySchedule"}}, {"cn", {dn.substr(3, dn.find(',') - 3)}}};
    for (const auto& [day, daily] : days) a.push_back({kDays[day], {daily}});
    ASSERT_EQ(add(dn, a), 0) << dn;
  }
  void daily(const std::string& dn, const std::vector<std::string>& batch, const std::vector<std::string>& immediate,
             bool utc = false) {
    Attrs a = {{"objectclass", {"top", "orv-replicationDailySchedule"}}, {"cn", {dn.substr(3, dn.find(',') - 3)}}};
    if (!batch.empty()) a.push_back({"orv-replicationBatchStart", batch});
    if (!immediate.empty()) a.push_back({"orv-replicationImmediateStart", immediate});
    if (utc) a.push_back({"orv-replicationTimesUtc", {"TRUE"}});
    ASSERT_EQ(add(dn, a), 0) << dn;
  }
  std::string errors() const { return wevtest::readFile(errors_ + "/errors.log"); }

  TestBackend t_;
  std::string savedTz_, errors_;
  bool hadTz_ = false;
  unsigned syslog_ = 0;
};

TEST_F(Schedule, TimeTexts) {
  const struct {
    const char* value;
    long time;  // on a Tuesday; -1 refused
  } cases[] = {
      {"T235959", 2 * 86400L + 86399},
      {"T000000", 2 * 86400L},
      {"any text T081500", 2 * 86400L + 8 * 3600 + 15 * 60},
      {"t120000T130000", 2 * 86400L + 13 * 3600},  // the last T that leaves six digits
      {"T240000", -1},
      {"T236000", -1},
      {"T235960", -1},
      {"T12345", -1},          // too short
      {"1234T56", -1},         // the only T among the last six characters
      {"T12a456", -1},
      {"20261228", -1},
  };
  for (const auto& k : cases) {
    ReplEvent e("cn=tuesday,o=test", "orv-replicationBatchStart", k.value, 2);
    EXPECT_EQ(e.time, k.time) << k.value;
    EXPECT_EQ(e.batch, 1) << k.value;
    if (k.time < 0) {
      EXPECT_EQ(e.value, nullptr) << k.value;
      EXPECT_NE(errors().find(std::string("QMZRPL021E Error on schedule entry with DN 'cn=tuesday,o=test' attribute "
                                          "orv-replicationBatchStart value '") +
                              k.value + "'"),
                std::string::npos)
          << k.value << "\n"
          << errors();
    }
  }
  ReplEvent immediate("cn=d,o=test", "orv-replicationImmediateStart", "T010000", 0);
  EXPECT_EQ(immediate.batch, 0);
  ReplEvent copy(immediate);
  EXPECT_STREQ(copy.value, "T010000");
  EXPECT_EQ(copy.time, 3600);
  EXPECT_THROW(ReplEvent(nullptr, "t", "T000000", 0), ReplScheduleException);
  EXPECT_THROW(ReplSchedule(nullptr), ReplScheduleException);
}

// The week time and the zone's offset of several instants (across the
// daylight saving change of the second zone) are Python's, and a day's
// UTC times move by the offset, wrapping at the week's end.
TEST_F(Schedule, LocalWeekTimeAndUtcTimesAsPythonComputesThem) {
  const std::string python = wevtest::pythonWith("zoneinfo");
  if (python.empty()) WEV_SKIP_PEER_ABSENT("python3 with zoneinfo");
  // Sat 2026-12-26 23:30 UTC, Sun 2026-12-27 03:00 UTC, Mon 2026-07-06
  // 12:00 UTC (summer time in Chicago), Sun 2026-03-08 07:59:59 and
  // 08:00:00 UTC (the change to summer time in Chicago).
  const std::vector<long> instants = {1798327800L, 1798340400L, 1783339200L, 1772956799L, 1772956800L};
  const std::vector<const char*> zones = {"Asia/Kolkata", "America/Chicago"};
  std::vector<std::string> inputs;
  for (const char* z : zones)
    for (long t : instants) inputs.push_back(std::string(z) + " " + std::to_string(t));
  auto out = wevtest::runPython(python, kZoneScript, inputs);
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->size(), inputs.size());
  // A Saturday 23:00:00 UTC start and a Sunday 00:30:00 UTC start.
  weekly("cn=Week,o=test", {{6, "cn=Sat,o=test"}, {0, "cn=Sun,o=test"}});
  daily("cn=Sat,o=test", {"T230000"}, {}, true);
  daily("cn=Sun,o=test", {}, {"T003000"}, true);
  for (size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(inputs[i]);
    int wday = 0, h = 0, m = 0, s = 0;
    long offset = 0;
    ASSERT_EQ(sscanf((*out)[i].c_str(), "%d %d %d %d %ld", &wday, &h, &m, &s, &offset), 5) << (*out)[i];
    zone(zones[i / instants.size()]);
    g_now = static_cast<time_t>(instants[i % instants.size()]);
    EXPECT_EQ(repl::seconds_this_week(), wday * 86400L + h * 3600L + m * 60L + s);
    EXPECT_EQ(repl::difference_gmt(), offset);
    ReplSchedule sched("cn=Week,o=test");
    ASSERT_EQ(sched.eventCount(), 2);
    auto wrap = [](long t) { return t > REPL_WEEK_SECONDS ? t - REPL_WEEK_SECONDS : t < 0 ? t + REPL_WEEK_SECONDS : t; };
    std::vector<long> want = {wrap(6 * 86400L + 23 * 3600 + offset), wrap(30 * 60 + offset)};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(sched.event(0)->time, want[0]);
    EXPECT_EQ(sched.event(1)->time, want[1]);
  }
  // East of UTC (+05:30) the Saturday start passes the week's end: Sunday 04:30.
  zone("Asia/Kolkata");
  g_now = 1798327800L;
  ReplSchedule east("cn=Week,o=test");
  EXPECT_EQ(east.event(0)->time, 4 * 3600L + 30 * 60);
  EXPECT_EQ(east.event(0)->batch, 1);
  EXPECT_EQ(east.event(0)->day, 6);
}

TEST_F(Schedule, AnswersOfASchedule) {
  zone("UTC");
  weekly("cn=Week,o=test", {{1, "cn=Mon,o=test"}});
  daily("cn=Mon,o=test", {"T090000"}, {"T170000", "T080000"});
  ReplSchedule sched("cn=Week,o=test");
  ASSERT_EQ(sched.eventCount(), 3);
  EXPECT_EQ(sched.event(0)->time, 86400L + 8 * 3600);  // sorted
  EXPECT_EQ(sched.event(2)->time, 86400L + 17 * 3600);
  // Sunday 2026-12-27 12:00 UTC: the week wraps to Monday's last start.
  g_now = 1798372800L;
  ASSERT_EQ(repl::seconds_this_week(), 12 * 3600L);
  EXPECT_EQ(sched.inEffectNow(), REPL_EVENT_IMMEDIATE);
  EXPECT_EQ(sched.timeUntilAny(), 86400L + 8 * 3600 - 12 * 3600);
  EXPECT_EQ(sched.timeUntil(REPL_EVENT_BATCH), 86400L + 9 * 3600 - 12 * 3600);
  // Monday 09:00:00 exactly: the batch start is in force.
  g_now = 1798372800L + 86400 - 3 * 3600;
  EXPECT_TRUE(sched.isBatchNow());
  EXPECT_EQ(sched.timeUntil(REPL_EVENT_IMMEDIATE), 8 * 3600L);
  // Monday 18:00: after the last start; the next batch is a week on.
  g_now = 1798372800L + 86400 + 6 * 3600;
  EXPECT_EQ(sched.inEffectNow(), REPL_EVENT_IMMEDIATE);
  EXPECT_EQ(sched.timeUntil(REPL_EVENT_BATCH), REPL_WEEK_SECONDS - 9 * 3600L);
  EXPECT_EQ(sched.timeUntilAny(), REPL_WEEK_SECONDS - 10 * 3600L);
}

TEST_F(Schedule, MissingEntriesGiveFewerEventsAndNoEventsMeansImmediate) {
  zone("UTC");
  g_now = 1798372800L;
  // The weekly entry names a Tuesday entry that does not exist and a
  // Wednesday entry with a wrong time only.
  weekly("cn=Week,o=test", {{2, "cn=Nowhere,o=test"}, {3, "cn=Wed,o=test"}});
  daily("cn=Wed,o=test", {"T250000"}, {});
  ReplSchedule sched("cn=Week,o=test");
  EXPECT_EQ(sched.eventCount(), 0);
  EXPECT_EQ(sched.timeUntilAny(), 0);
  EXPECT_EQ(sched.timeUntil(REPL_EVENT_BATCH), 0);
  EXPECT_EQ(sched.inEffectNow(), REPL_EVENT_IMMEDIATE);
  EXPECT_FALSE(sched.isBatchNow());
  EXPECT_NE(errors().find("QMZRPL057E"), std::string::npos) << errors();
  // A weekly entry that does not exist: no events either.
  ReplSchedule none("cn=Missing,o=test");
  EXPECT_EQ(none.eventCount(), 0);
  EXPECT_NE(errors().find("QMZRPL014E The schedule DN object cn=Missing,o=test cannot be found."), std::string::npos)
      << errors();
}

}  // namespace
