// adminsvcd controlling the real orvslapd of its instance, with the
// relational store on a database of the test's own: status, start (also in
// configuration-only mode), stop, restart and concurrent starts through
// python3-ldap's extended operations; a start that leaves the server in
// configuration-only mode, which was not asked for, fails.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "admind/tests/adminsvcd_fixture.h"
#include "tests/support/slapd_store_fixture.h"
#include "tests/support/test_util.h"

namespace {

using slapdtest::kInstance;
using slapdtest::Variation;

const char kCtlResp[] = " 1.3.6.1.4.1.32473.1.12.27 ";

class AdminServerControl : public admtest::AdminsvcdFixture<slapdtest::SlapdStoreFixture> {
 protected:
  void SetUp() override {
    // The server finds its database client and the crypto kit in the
    // database instance's installation, which is the daemon's too (the
    // daemon fixture's own kit home set it elsewhere).
    setenv("WEV_LDAP_HOME", db_.instanceDir().c_str(), 1);
    AdminsvcdFixture::SetUp();
  }
  int serverPid() const {
    std::ifstream in(home + "/tmp/slapd.pid");
    int p = 0;
    in >> p;
    return p;
  }
  // The running servers of this test's instance (named orvslapd, run with
  // its configuration file), without processes they forked.
  std::vector<int> servers() const {
    std::vector<int> found;
    DIR *d = opendir("/proc");
    if (!d) return found;
    while (struct dirent *e = readdir(d)) {
      const int pid = atoi(e->d_name);
      if (pid <= 0) continue;
      std::ifstream comm(std::string("/proc/") + e->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      if (name == "orvslapd" && alive(pid) && slapdtest::contains(commandLine(pid), config) &&
          !slapdtest::contains(commandLine(parentOf(pid)), config))
        found.push_back(pid);
    }
    closedir(d);
    return found;
  }
  static int parentOf(int pid) {
    const std::string stat = slapdtest::readAll("/proc/" + std::to_string(pid) + "/stat");
    const size_t r = stat.rfind(')');
    return r == std::string::npos ? 0 : atoi(stat.c_str() + r + 4);
  }
  static std::string commandLine(int pid) {
    std::string all = slapdtest::readAll("/proc/" + std::to_string(pid) + "/cmdline");
    for (char &c : all)
      if (c == '\0') c = ' ';
    return all;
  }
  // The server answers a search of its root DSE.
  bool answers() const {
    return wevtest::runCommand("ldapsearch -LLL -x -H ldap://127.0.0.1:" + std::to_string(serverPort) +
                               " -D cn=root -w secret -b '' -s base '(objectclass=*)' 1.1 >/dev/null 2>&1") == 0;
  }
  // The store's configuration with the server on a port of its own.
  Variation onItsOwnPort() {
    serverPort = wevtest::freeLoopbackPort();
    Variation v = storeConfig(db_.user());
    v.add.push_back({"cn=Configuration", {{"orv-slapdPort", {std::to_string(serverPort)}}}});
    return v;
  }
  // The daemon of configuration v started, with the real server to
  // control; false after a failure.
  bool daemonStarted(const Variation &v) {
    writeAdmin(v);
    if (HasFatalFailure()) return false;
    installPrograms(WEV_SLAPD_PLAIN_PROGRAM);
    if (HasFatalFailure()) return false;
    const int rc = run({});
    EXPECT_EQ(rc, 0) << log("adm.err");
    return rc == 0;
  }
  int serverPort = 0;
};

TEST_F(AdminServerControl, StartsStopsRestartsAndQueriesTheServer) {
  Variation v = onItsOwnPort();
  sandboxed([&] {
    Stopper stopper{this};
    if (!daemonStarted(v)) return;
    const std::string ok = "0" + std::string(kCtlResp) + "0 38\n";
    // Stopped; started; it answers; a second start does nothing.
    EXPECT_EQ(ext("servctl 3\nservctl 0\n"), "0" + std::string(kCtlResp) + "2 38\n" + ok);
    const int first = serverPid();
    ASSERT_GT(first, 0) << log("adm.err");
    EXPECT_TRUE(answers());
    EXPECT_EQ(ext("servctl 3\nservctl 0\n"), ok + ok);
    EXPECT_EQ(servers(), std::vector<int>{first});
    EXPECT_EQ(commandLine(first).find(" -a"), std::string::npos) << commandLine(first);

    // The stop ends the process (the server does not serve the request
    // itself: its pid file serves).
    EXPECT_EQ(ext("servctl 1\nservctl 3\n"), ok + "0" + kCtlResp + "2 38\n");
    EXPECT_FALSE(alive(first));
    EXPECT_TRUE(servers().empty());

    // Two dashes and blanks before -a: configuration-only mode; a restart
    // without options leaves a serving server in the normal mode.
    EXPECT_EQ(ext("servctl 0 --  -a\n"), ok);
    const int configOnly = serverPid();
    EXPECT_NE(commandLine(configOnly).find(" -a -f "), std::string::npos) << commandLine(configOnly);
    EXPECT_TRUE(answers());
    EXPECT_EQ(ext("servctl 2\n"), ok);
    const int restarted = serverPid();
    EXPECT_NE(restarted, configOnly);
    EXPECT_FALSE(alive(configOnly));
    EXPECT_EQ(servers(), std::vector<int>{restarted});
    EXPECT_TRUE(answers());
    // -a with -n: refused, nothing changes.
    EXPECT_EQ(ext("servctl 0 -a -n\n"), "53 - - -\n");
    EXPECT_EQ(servers(), std::vector<int>{restarted});

    // Two administrators start at once: one server.
    EXPECT_EQ(ext("servctl 1\n"), ok);
    std::ofstream(dir + "/start.txt") << "servctl 0\n";
    std::string both;
    const std::string one = std::string("/usr/bin/python3 ") + WEV_ADM_EXT_OPS + " " + std::to_string(port) + " ";
    // Each writes its own file: two writers on one pipe may interleave.
    wevtest::runCommand("mkdir -p " + dir + "/a " + dir + "/b && (" + one + dir + "/a < " + dir + "/start.txt > " +
                            dir + "/a.out 2>&1 & " + one + dir + "/b < " + dir + "/start.txt > " + dir +
                            "/b.out 2>&1 & wait) && cat " + dir + "/a.out " + dir + "/b.out",
                        &both);
    EXPECT_EQ(both, ok + ok);
    EXPECT_EQ(servers().size(), 1u);
    EXPECT_TRUE(answers());
    EXPECT_EQ(ext("servctl 1\n"), ok);
    EXPECT_TRUE(servers().empty());
  });
  EXPECT_EQ(sessionsSettledAt(0), 0);
}

// A schema file the server does not load (a name not of its own): the
// server comes up serving its configuration only, so the start fails with
// the log hint; asked for, that mode is a start like another.
TEST_F(AdminServerControl, AStartEndingInConfigurationOnlyModeFails) {
  Variation v = onItsOwnPort();
  v.add.push_back({"cn=ORV Directory, cn=Schemas, cn=Configuration", {{"orv-slapdIncludeSchema", {dir + "/site.at"}}}});
  sandboxed([&] {
    Stopper stopper{this};
    std::ofstream(dir + "/site.at") << "attributetypes=( 1.3.6.1.4.1.32473.7.9 NAME 'siteAttr' SYNTAX "
                                       "1.3.6.1.4.1.1466.115.121.1.15 )\n";
    if (!daemonStarted(v)) return;
    const std::string ok = "0" + std::string(kCtlResp) + "0 38\n";
    const auto configurationOnly = [&] {
      std::string out;
      wevtest::runCommand("ldapsearch -LLL -x -H ldap://127.0.0.1:" + std::to_string(serverPort) +
                              " -D cn=root -w secret -b '' -s base '(objectclass=*)' orv-slapdisconfigurationmode",
                          &out);
      return out;
    };
    EXPECT_EQ(ext("servctl 0\n"), "80 - - -\n") << log("adm.err");
    EXPECT_NE(log("adm.err").find("QMZADM055E"), std::string::npos) << log("adm.err");
    // The root DSE names the type in the schema's spelling.
    EXPECT_NE(configurationOnly().find("orv-slapdIsConfigurationMode: TRUE"), std::string::npos)
        << "the server runs, serving its configuration";
    EXPECT_EQ(ext("servctl 1\nservctl 0 -a\n"), ok + ok);
    EXPECT_TRUE(answers());
    EXPECT_EQ(ext("servctl 1\n"), ok);
    EXPECT_TRUE(servers().empty());
  });
  EXPECT_EQ(sessionsSettledAt(0), 0);
}

}  // namespace
