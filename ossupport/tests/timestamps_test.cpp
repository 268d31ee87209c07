// Time stamps against date(1), in several time zones.
#include "ossupport/include/ostime.h"
#include "ossupport/tests/os_test_util.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

using ostest::CStr;
using ostest::sh;

// Sets TZ for one test and puts it back afterwards.
class Zone {
public:
  explicit Zone(const std::string &tz) {
    if (const char *old = getenv("TZ"))
      old_ = old, hadOld_ = true;
    setenv("TZ", tz.c_str(), 1);
    tzset();
  }
  ~Zone() {
    if (hadOld_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

private:
  std::string old_;
  bool hadOld_ = false;
};

// Whether `s` has the shape `pattern`: "9" stands for any digit, "~" for a
// sign, every other character for itself.
bool hasShape(const std::string &s, const std::string &pattern) {
  if (s.size() != pattern.size())
    return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char p = pattern[i], c = s[i];
    bool ok = p == '9' ? (c >= '0' && c <= '9') : p == '~' ? (c == '+' || c == '-') : c == p;
    if (!ok)
      return false;
  }
  return true;
}

// "+0530" -> seconds east of Greenwich.
long seconds(const std::string &z) {
  long v = std::stol(z.substr(1, 2)) * 3600 + std::stol(z.substr(3, 2)) * 60;
  return z[0] == '-' ? -v : v;
}

std::string offsetText(long s) {
  char buf[40];
  long a = s < 0 ? -s : s;
  snprintf(buf, sizeof buf, "%c%02ld:%02ld", s < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
  return buf;
}

// Takes the stamp between two readings of date, retrying across a second
// boundary (on a busy machine the readings may straddle one many times),
// and checks its date-and-time part against them.
std::string stampMatchingDate(const std::string &tz, bool longForm, const std::string &fmt) {
  const auto end = std::chrono::steady_clock::now() + wevtest::scaled(std::chrono::seconds(60));
  while (std::chrono::steady_clock::now() < end) {
    std::string before = sh("TZ='" + tz + "' date '+" + fmt + "'");
    CStr stamp(getCurrentTimeStamp(longForm));
    std::string after = sh("TZ='" + tz + "' date '+" + fmt + "'");
    if (!stamp)
      return "<null>";
    std::string s(stamp.get());
    if (before == after) {
      EXPECT_EQ(before, s.substr(0, before.size())) << tz;
      return s;
    }
  }
  ADD_FAILURE() << "date kept changing its second";
  return "";
}

TEST(TimeStamp, LongFormMatchesDateInEveryZone) {
  const char *zones[] = {"UTC",           "America/New_York", "Europe/Berlin", "Asia/Kolkata",
                         "America/St_Johns", "Australia/Sydney", "Pacific/Chatham",
                         "EST5",          "IST-5:30"};
  const std::string year = sh("date +%Y");
  for (const char *tz : zones) {
    SCOPED_TRACE(tz);
    Zone zone(tz);
    // Standard time is the smaller of the winter and summer offsets; summer
    // time is in effect when the offset now differs from it.
    long jan = seconds(sh("TZ='" + std::string(tz) + "' date -d '" + year + "-01-15 12:00' +%z"));
    long jul = seconds(sh("TZ='" + std::string(tz) + "' date -d '" + year + "-07-15 12:00' +%z"));
    long now = seconds(sh("TZ='" + std::string(tz) + "' date +%z"));
    long standard = std::min(jan, jul);
    std::string expectedEnd = offsetText(standard) + (now != standard ? "DST" : "");

    std::string s = stampMatchingDate(tz, true, "%Y-%m-%d-%H:%M:%S");
    EXPECT_TRUE(hasShape(s, "9999-99-99-99:99:99.999~99:99") ||
                hasShape(s, "9999-99-99-99:99:99.999~99:99DST"))
        << s;
    EXPECT_EQ(expectedEnd, s.substr(23)) << s;
  }
}

TEST(TimeStamp, FixedZonesGiveTheirOffsets) {
  const struct {
    const char *tz, *end;
  } cases[] = {{"UTC0", "+00:00"},
               {"EST5", "-05:00"},
               {"IST-5:30", "+05:30"},
               {"NST3:30", "-03:30"},
               // Summer time all year: the offset stays that of standard time.
               {"CET-1CEST,0/0,J365/25", "+01:00DST"}};
  for (const auto &c : cases) {
    Zone zone(c.tz);
    CStr stamp(getCurrentTimeStamp(true));
    ASSERT_TRUE(stamp);
    std::string s(stamp.get());
    EXPECT_EQ(c.end, s.substr(23)) << c.tz << ": " << s;
  }
}

TEST(TimeStamp, CompactFormHasDigitsAndYOnly) {
  for (const char *tz : {"UTC", "Asia/Kolkata", "America/New_York"}) {
    Zone zone(tz);
    std::string s = stampMatchingDate(tz, false, "%Yy%my%dy%Hy%My%S");
    EXPECT_TRUE(hasShape(s, "9999y99y99y99y99y99")) << s;
  }
}

TEST(TimeStamp, ComesInAZeroFilledBlockOf1024Bytes) {
  CStr stamp(getCurrentTimeStamp(true));
  ASSERT_TRUE(stamp);
  size_t n = strlen(stamp.get());
  for (size_t i = n; i < 1024; ++i)
    ASSERT_EQ('\0', stamp.get()[i]) << i;
}

} // namespace
