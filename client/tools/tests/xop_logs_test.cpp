// xoprequest's log operations against orvslapd with the log-reading
// plug-in: the audit file counted, read whole and in part, and cleared, as
// the file itself holds it.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/tools/tests/xop_harness.h"
#include "tests/support/slapd_fixture.h"
#include "tests/support/test_util.h"

namespace {

using namespace slapdtest;
using xoptest::Outcome;

class XopLogs : public SlapdFixture {};

long linesOf(const std::string& t) { return static_cast<long>(std::count(t.begin(), t.end(), '\n')); }

// The first n lines of a text.
std::string head(const std::string& t, long n) {
  size_t at = 0;
  for (long i = 0; i < n && at != std::string::npos; ++i) {
    at = t.find('\n', at);
    if (at != std::string::npos) ++at;
  }
  return at == std::string::npos ? t : t.substr(0, at);
}

TEST_F(XopLogs, AuditFileCountedReadAndCleared) {
  const int port = wevtest::freeLoopbackPort();
  const std::string lib = WEV_SLAPDTESTBE_PATH;
  writeConfig({{{"cn=Configuration", {{"orv-slapdPort", {std::to_string(port)}}}}},
               {},
               {{kRdbmDn,
                 {{"orv-slapdPlugin",
                   {"database " + lib + " slapdtestbe_init", std::string("audit ") + WEV_AUDITLOG_PATH + " audit_init",
                    std::string("extendedop ") + WEV_ACCESSLOG_PATH + " LogAccessInit"}}}}}});
  sandboxed([&] {
    pid_t pid = launch({"-I", kInstance}, "plain", WEV_SLAPD_PLAIN_PROGRAM);
    Running guard{pid};
    ASSERT_TRUE(waitFor("plain.err", "listening on", pid)) << log("plain.err");
    const std::vector<std::string> root = {"-h", "127.0.0.1", "-p", std::to_string(port), "-D", "cn=root",
                                           "-w", "secret"};
    auto xop = [&](std::vector<std::string> more) {
      std::vector<std::string> a = root;
      a.insert(a.end(), more.begin(), more.end());
      return xoptest::runTool(dir, a);
    };

    // The count covers at least the records written before it.
    Outcome o = xop({"-op", "getlogsize", "-log", "audit"});
    EXPECT_EQ(o.status, 0) << o.err;
    const long counted = atol(o.out.c_str() + 1);
    EXPECT_GT(counted, 1) << o.out;
    EXPECT_EQ(o.out, "\n" + std::to_string(counted) + " lines\n");
    EXPECT_LE(counted, linesOf(log("audit.log")));

    // All lines, and a range: what the file begins with.
    o = xop({"-op", "readlog", "-log", "audit", "-lines", "all"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    const std::string audit = log("audit.log");
    EXPECT_GT(linesOf(o.out), 1) << o.out;
    EXPECT_EQ(o.out, head(audit, linesOf(o.out))) << o.out;
    o = xop({"-op", "readlog", "-log", "audit", "-lines", "0", "1"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, head(audit, 2));
    o = xop({"-op", "readlog", "-log", "audit", "-lines", "100000", "100001"});
    EXPECT_EQ(o.out, "\nNo lines to display in this range.\n");
    EXPECT_EQ(o.status, 0);

    // A log the server has no file for.
    o = xop({"-op", "getlogsize", "-log", "massimport"});
    EXPECT_EQ(o.err, "\nmassimport log not present.\n");
    EXPECT_EQ(o.status, 0);

    // Cleared: the file starts again.
    o = xop({"-op", "clearlog", "-log", "audit"});
    EXPECT_EQ(o.out, "\naudit log file cleared.\n");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_LT(linesOf(log("audit.log")), counted) << log("audit.log");

    // An anonymous client may not read the logs.
    o = xoptest::runTool(dir, {"-h", "127.0.0.1", "-p", std::to_string(port), "-op", "getlogsize", "-log", "audit"});
    EXPECT_EQ(o.err, "\nxoprequest: 50 - Insufficient access \n");
    EXPECT_EQ(o.status, 50);

    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid), 0) << log("plain.err");
  });
}

}  // namespace
