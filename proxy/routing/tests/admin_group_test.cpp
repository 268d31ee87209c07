// The global administration group's cache and its refresh thread over our
// servers: cn=orvpolicies, where the group lives, and the member's entry on
// A and B; the group searched every two seconds.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>
#include <time.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "proxy/routing/include/global_admin_group.h"
#include "proxy/routing/include/proxy_router.h"
#include "proxy/routing/tests/three_servers.h"
#include "support/include/debuglog.h"
#include "trace/include/trcbuf.h"

namespace {

using namespace ProxyBackend;
using namespace pxytest;

constexpr int A = 0, B = 1, C = 2;
const char kGroup[] = "globalGroupName=GlobalAdminGroup,cn=orvpolicies";

void setMembers(ThreeServers& s, const std::string& change) {
  for (int i : {A, B}) {
    int rc = 0;
    std::string out = s.tool(i, "printf 'dn: " + std::string(kGroup) + "\\nchangetype: modify\\n" + change +
                                    "' | ldapmodify",
                             "", &rc);
    EXPECT_EQ(rc, 0) << out;
  }
}

// The seconds of the refresh thread's passes that did what (its debug
// lines "second N: what").
std::vector<int> secondsOf(const std::string& debug, const std::string& what) {
  std::vector<int> out;
  const std::string mark = "GlobalAdminGroupThread: second ";
  for (size_t at = debug.find(mark); at != std::string::npos; at = debug.find(mark, at + 1)) {
    size_t colon = debug.find(": ", at + mark.size());
    if (colon == std::string::npos) break;
    if (debug.compare(colon + 2, what.size(), what) == 0) out.push_back(atoi(debug.c_str() + at + mark.size()));
  }
  return out;
}

// The operations an audit file records (each once, though its record is
// written before it runs and with its result): their connection and the
// time they were received, in milliseconds since the epoch, for those
// whose record has the line wanted.
std::set<std::pair<std::string, long long>> receivedOps(const std::string& audit, const std::string& wanted) {
  std::set<std::pair<std::string, long long>> ops;
  std::istringstream in(audit);
  std::string line, connection;
  long long received = -1;
  bool match = false;
  auto flush = [&] {
    if (match && received >= 0) ops.insert({connection, received});
    match = false;
    received = -1;
  };
  while (std::getline(in, line)) {
    if (line.rfind("AuditV", 0) == 0) {
      flush();
      size_t c = line.find("--connectionID: "), r = line.find("--received: ");
      if (c == std::string::npos || r == std::string::npos) continue;
      connection = line.substr(c + 16, line.find("--", c + 16) - c - 16);
      tm t{};
      const char* stamp = line.c_str() + r + 12;
      const char* rest = strptime(stamp, "%Y-%m-%d-%H:%M:%S", &t);
      // Local time with its offset from UTC: "...SS.mmm+HH:MM".
      int ms = 0, hours = 0, minutes = 0;
      char sign = '+';
      if (rest && sscanf(rest, ".%3d%c%2d:%2d", &ms, &sign, &hours, &minutes) == 4) {
        const long long offset = (hours * 60LL + minutes) * 60 * (sign == '-' ? -1 : 1);
        received = (static_cast<long long>(timegm(&t)) - offset) * 1000 + ms;
      }
    } else if (strcasecmp(line.c_str(), wanted.c_str()) == 0) {  // the server's normal form is upper case
      match = true;
    }
  }
  flush();
  return ops;
}

// The time of the debug line at `at`, in milliseconds since the epoch: its
// stamp ("DDD:HH:MM:SS", the day of the year, UTC) names a whole second of
// the year `near` (milliseconds since the epoch) is in.
long long debugTime(const std::string& debug, size_t at, long long near) {
  size_t line = debug.rfind('\n', at);
  line = line == std::string::npos ? 0 : line + 1;
  int day = 0, h = 0, m = 0, sec = 0;
  if (sscanf(debug.c_str() + line, "%d:%d:%d:%d", &day, &h, &m, &sec) != 4) return -1;
  const time_t t = static_cast<time_t>(near / 1000);
  tm year{};
  gmtime_r(&t, &year);
  year.tm_mon = 0;
  year.tm_mday = 1;
  year.tm_hour = year.tm_min = year.tm_sec = 0;
  return (static_cast<long long>(timegm(&year)) + ((day * 24LL + h) * 60 + m) * 60 + sec) * 1000;
}

size_t recordsIn(const std::string& audit) {
  size_t n = 0;
  for (size_t at = audit.find("AuditV"); at != std::string::npos; at = audit.find("AuditV", at + 1)) ++n;
  return n;
}

TEST(GlobalAdminGroupOnOurServers, MembersFollowTheGroupAndAreAdmittedWithTheirPassword) {
  e2e::sandboxed("pxy-gag", [](const std::string& dir, int) {
    ThreeServers s(dir);
    // The back ends record every operation in an audit file of their own.
    std::string audits[ThreeServers::kCount];
    for (int i : {A, B, C}) {
      audits[i] = dir + "/" + ThreeServers::kNames[i] + ".audit";
      s.instance(i).extraArgs.insert(s.instance(i).extraArgs.end(), {"--audit", audits[i]});
    }
    ASSERT_TRUE(s.start());
    const std::string member = "dn: cn=gadmin,o=sample\nobjectclass: top\nobjectclass: person\ncn: gadmin\n"
                               "sn: gadmin\nuserpassword: gag-secret-1\n";
    const std::string locked = "dn: cn=glocked,o=sample\nobjectclass: top\nobjectclass: person\ncn: glocked\n"
                               "sn: glocked\nuserpassword: gag-secret-3\n";
    for (int i : {A, B}) {
      ASSERT_TRUE(s.load(i, member));
      ASSERT_TRUE(s.load(i, locked));
    }
    // The store keeps the password salted and hashed, not as given.
    std::string stored = s.tool(A, "ldapsearch -LLL", "-b cn=gadmin,o=sample -s base userpassword");
    EXPECT_EQ(stored.find("gag-secret-1"), std::string::npos) << stored;
    setMembers(s, "add: member\\nmember: cn=gadmin,o=sample\\nmember: cn=glocked,o=sample\\n");
    ASSERT_TRUE(s.connect());

    ProxyRouter router;
    ASSERT_EQ(router.createHashedPartition("CN=ORVPOLICIES", 1), 0);
    ASSERT_EQ(router.addHashedTarget("CN=ORVPOLICIES", 1, s.server(A), false), 0);
    ASSERT_EQ(router.addHashedTarget("CN=ORVPOLICIES", 1, s.server(B), false), 0);
    Ldap::RefPtr<GlobalAdminGroup> group(new GlobalAdminGroup(router));
    setenv("PROXY_GLOBAL_GROUP_PERIOD", "2", 1);
    GlobalAdminGroupThread refresh(router, *group.get());
    unsetenv("PROXY_GLOBAL_GROUP_PERIOD");
    std::vector<IBackendServer*> all = {&s.server(A), &s.server(B), &s.server(C)};
    refresh.setAllServers(all);
    // The proxy's debug lines go to a file of the test's.
    const std::string debugLog = dir + "/proxy-debug.log";
    ASSERT_EQ(setDebugFileName(debugLog.c_str()), 0);
    write_ldap_debug(-1);
    // Other threads read the event word as it changes.
    const unsigned events = __atomic_load_n(&trcEvents, __ATOMIC_RELAXED);
    __atomic_store_n(&trcEvents, events | 0x4000000, __ATOMIC_RELAXED);
    refresh.start();

    const char* dn = "CN=GADMIN,O=SAMPLE";
    EXPECT_TRUE(waitUntil([&] { return group->checkCredentials(dn, "gag-secret-1"); }, 30));
    // C holds no part of cn=orvpolicies: from now on only connection checks
    // concern it.
    const size_t recordsOfC = recordsIn(e2e::readFile(audits[C]));
    EXPECT_FALSE(group->checkCredentials(dn, "gag-secret-2"));
    EXPECT_FALSE(group->checkCredentials("cn=gadmin,o=sample", "gag-secret-1"));
    EXPECT_TRUE(waitUntil([&] { return group->checkCredentials("CN=GLOCKED,O=SAMPLE", "gag-secret-3"); }, 30));

    // Locked by the store's password policy after failed binds: out, and
    // kept out by every later refresh.
    for (int i : {A, B}) {
      int rc = 0;
      std::string out = s.tool(i, "printf 'dn: cn=pwdpolicy\\nchangetype: modify\\nreplace: orv-pwdPolicy\\n"
                                  "orv-pwdPolicy: TRUE\\n-\\nreplace: pwdLockout\\npwdLockout: TRUE\\n-\\n"
                                  "replace: pwdMaxFailure\\npwdMaxFailure: 2\\n-\\nreplace: pwdLockoutDuration\\n"
                                  "pwdLockoutDuration: 0\\n' | ldapmodify",
                               "", &rc);
      ASSERT_EQ(rc, 0) << out;
      for (int n = 0; n < 3; ++n)
        wevtest::runCommand("ldapwhoami -x -H " + s.instance(i).url() + " -D cn=glocked,o=sample -w wrong", &out);
    }
    EXPECT_TRUE(waitUntil([&] { return !group->checkCredentials("CN=GLOCKED,O=SAMPLE", "gag-secret-3"); }, 30));
    // Three refreshes more.
    const size_t searchesSoFar = secondsOf(e2e::readFile(debugLog), "group search").size();
    bool admitted = false;
    EXPECT_TRUE(waitUntil([&] {
      admitted = admitted || group->checkCredentials("CN=GLOCKED,O=SAMPLE", "gag-secret-3");
      return secondsOf(e2e::readFile(debugLog), "group search").size() >= searchesSoFar + 3;
    }, 30));
    EXPECT_FALSE(admitted);
    // Still a member.
    EXPECT_TRUE(waitUntil([&] { return group->checkCredentials(dn, "gag-secret-1"); }, 30));
    setMembers(s, "delete: member\\nmember: cn=glocked,o=sample\\n");
    EXPECT_TRUE(waitUntil([&] { return group->cachedMembers() == 1; }, 30));

    // Two members more, then both out of the group in one change: the
    // first refresh after it drops both, never one alone, and a member
    // search of an earlier refresh answered late brings neither back.
    for (int i : {A, B})
      for (const char* cn : {"gtwo", "gthree"})
        ASSERT_TRUE(s.load(i, std::string("dn: cn=") + cn + ",o=sample\nobjectclass: top\nobjectclass: person\ncn: " +
                                  cn + "\nsn: " + cn + "\nuserpassword: gag-secret-4\n"));
    setMembers(s, "add: member\\nmember: cn=gtwo,o=sample\\nmember: cn=gthree,o=sample\\n");
    EXPECT_TRUE(waitUntil([&] { return group->cachedMembers() == 3; }, 30));
    setMembers(s, "delete: member\\nmember: cn=gtwo,o=sample\\nmember: cn=gthree,o=sample\\n");
    std::set<size_t> counts;
    EXPECT_TRUE(waitUntil([&] {
      counts.insert(group->cachedMembers());
      return counts.count(1) == 1;
    }, 30));
    // Two refreshes more: it stays at one.
    const size_t before = secondsOf(e2e::readFile(debugLog), "group search").size();
    EXPECT_TRUE(waitUntil([&] {
      counts.insert(group->cachedMembers());
      return secondsOf(e2e::readFile(debugLog), "group search").size() >= before + 2;
    }, 30));
    counts.erase(3);
    EXPECT_EQ(counts, std::set<size_t>{1});
    EXPECT_TRUE(group->checkCredentials(dn, "gag-secret-1"));

    // Out of the group on the back ends: out of the cache at the next
    // refresh.
    setMembers(s, "delete: member\\nmember: cn=gadmin,o=sample\\n");
    EXPECT_TRUE(waitUntil([&] { return group->cachedMembers() == 0; }, 30));
    EXPECT_FALSE(group->checkCredentials(dn, "gag-secret-1"));

    // The refresh thread's rhythm as the logs record it: group searches at
    // the seconds 0, 2, 4 ..., each reaching a back end (A or B, reads
    // going round); connection checks at 0, 5, 10 ..., which send nothing:
    // C, which only they concern, got no request meanwhile.
    EXPECT_TRUE(waitUntil([&] { return secondsOf(e2e::readFile(debugLog), "checking").size() >= 3; }, 60));
    // Every search logged so far reaches A or B.
    auto groupSearches = [&] {
      std::vector<long long> received;
      for (int i : {A, B})
        for (const auto& op : receivedOps(e2e::readFile(audits[i]), std::string("base: ") + kGroup))
          received.push_back(op.second);
      std::sort(received.begin(), received.end());
      return received;
    };
    const size_t logged = secondsOf(e2e::readFile(debugLog), "group search").size();
    EXPECT_TRUE(waitUntil([&] { return groupSearches().size() >= logged; }, 30));
    // The back ends' records first: each search they hold was logged by
    // the proxy before.
    const std::vector<long long> received = groupSearches();
    const std::string debug = e2e::readFile(debugLog);
    const std::vector<int> searches = secondsOf(debug, "group search");
    const std::vector<int> checks = secondsOf(debug, "checking the connections of 3 servers");
    ASSERT_GE(checks.size(), 3u);
    ASSERT_GE(searches.size(), 6u);
    for (size_t k = 0; k < searches.size(); ++k) EXPECT_EQ(searches[k], static_cast<int>(2 * k)) << k;
    for (size_t k = 0; k < checks.size(); ++k) EXPECT_EQ(checks[k], static_cast<int>(5 * k)) << k;
    EXPECT_LE(received.size(), searches.size());
    ASSERT_FALSE(received.empty());
    // The k-th search reaches a back end no sooner than 2k seconds after
    // the proxy sent the first (a pass takes a second at least): after the
    // second the first's debug line was written in. However late a busy
    // machine delivers a search, it never comes before it was sent.
    const long long first = debugTime(debug, debug.find("GlobalAdminGroupThread: second 0: group search"), received[0]);
    ASSERT_GT(first, 0);
    EXPECT_GE(received[0], first);
    for (size_t k = 1; k < received.size(); ++k)
      EXPECT_GE(received[k], first + static_cast<long long>(2000 * k)) << k;
    EXPECT_EQ(recordsIn(e2e::readFile(audits[C])), recordsOfC) << e2e::readFile(audits[C]);
    __atomic_store_n(&trcEvents, events, __ATOMIC_RELAXED);

    // A killed server: the connection check finds its sessions closed.
    s.kill(C);
    EXPECT_TRUE(waitUntil([&] { return s.server(C).getState(true) == SERVER_DISCONNECTED; }, 30));
    refresh.stop();
  });
}

}  // namespace
