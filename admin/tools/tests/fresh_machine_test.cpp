// fresh_machine_test.cpp - the README's walkthrough of the instance tools
// on a machine as it comes: no /var/wevldap, no /etc/inittab, no instance
// made before, the build tree as the installation (WEV_LDAP_HOME). Only the
// README's prerequisites are made (the group wevldap, the owner in it with
// a system password, root in the owner's group); each step is the README's
// command line, and none of them may print a warning.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>

#include "platform/qx7/admin/tests/admin_env.h"
#include "tests/support/read_file.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_util.h"

namespace {

const std::string kBuild = WEV_BUILD_DIR;
const std::string kHome = "/home/inst1/wevslapd-inst1";
const char kOwnerPassword[] = "Db-pw-4711";
const char kAdminPassword[] = "Adm-pw-1234";

bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// One command line as a user types it after the README's set-up of the
// environment; its output (standard output and error) in *out.
int typed(const std::string &line, std::string *out) {
  // In the sandbox's own /home: nothing outside it is written.
  const std::string file = "/home/.typed.out";
  std::string env = "export WEV_LDAP_HOME=" + kBuild + " NLSPATH=" + kBuild + "/share/msg/%L/%N:" + kBuild +
                    "/share/msg/C/%N PATH=" + kBuild + "/bin:" + kBuild + "/sbin/32:/usr/sbin:/usr/bin:/sbin:/bin; ";
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's runtime opens the server's plug-ins on its behalf, so
  // only LD_LIBRARY_PATH leads it to them, which a program with a file
  // capability (the tools give the server one) ignores.
  env += "export LD_LIBRARY_PATH=" + kBuild + "/lib/rdbm:" + kBuild + "/lib; /usr/sbin/getcap " + kBuild +
         "/sbin/orvslapd | grep -q . && /usr/sbin/setcap -r " + kBuild + "/sbin/orvslapd; ";
#endif
  const int rc = wevtest::runCommand("(" + env + line + ") </dev/null >" + file + " 2>&1");
  *out = wevtest::readFile(file);
  return rc;
}

// The message identifiers of warnings, and the init table's name (which a
// machine without one has no reason to hear of).
bool warns(const std::string &text) {
  static const std::regex warning("QMZ[A-Z]{3}[0-9]{2,3}W|inittab");
  return std::regex_search(text, warning);
}

bool serving(int port) {
  return wevtest::runCommand("ldapsearch -LLL -x -H ldap://127.0.0.1:" + std::to_string(port) +
                             " -b '' -s base namingcontexts >/dev/null 2>&1") == 0;
}

// The entries under o=example that the administrator finds on port, or -1.
int entries(int port) {
  std::string out;
  if (wevtest::runCommand("ldapsearch -LLL -x -H ldap://127.0.0.1:" + std::to_string(port) + " -D cn=root -w " +
                              kAdminPassword + " -b o=example dn",
                          &out) != 0)
    return -1;
  int n = 0;
  for (size_t at = out.find("dn: "); at != std::string::npos; at = out.find("dn: ", at + 1)) ++n;
  return n;
}

TEST(FreshMachine, ReadmeWalkthroughWithoutWarnings) {
  wevtest::Sandbox box;
  // The machine's /etc and /var, privately; no instance repository, homes
  // or database instance table of an earlier run.
  box.copyOnWrite = {"/etc", "/var", "/opt"};
  box.empty = {"/home", kBuild + "/qx7/cfg"};
  box.privateNet = true;
  // The servers and the database instance end with the sandbox.
  box.privatePids = true;
  box.privateIpc = true;
  box.run([] {
    ASSERT_EQ(wevtest::runCommand("rm -rf /var/wevldap /etc/inittab /opt/ORV"), 0);
    ASSERT_FALSE(exists("/var/wevldap"));
    // The prerequisites as the README gives them.
    ASSERT_EQ(wevtest::runCommand("getent group wevldap >/dev/null || groupadd wevldap"), 0);
    ASSERT_NO_FATAL_FAILURE(qx7admtest::addUser("inst1", kOwnerPassword));
    ASSERT_EQ(wevtest::runCommand("usermod -aG wevldap inst1 && usermod -aG inst1 root"), 0);
    // The database's location open to the owner's group.
    ASSERT_EQ(wevtest::runCommand("chmod 0770 /home/inst1"), 0);
    std::string all;
    auto step = [&](const std::string &line, int expected = 0) {
      std::string out;
      const int rc = typed(line, &out);
      all += "$ " + line + "\n" + out;
      EXPECT_EQ(rc, expected) << line << "\n" << out;
      EXPECT_FALSE(warns(out)) << line << "\n" << out;
      return rc == expected;
    };
    const std::string stopServer = "kill $(cat " + kHome + "/tmp/slapd.pid)";
    auto stopped = [] {
      return wevtest::waitFor([] { return wevtest::runCommand("pgrep -x orvslapd >/dev/null") != 0; },
                              std::chrono::seconds(60));
    };

    auto daemonEnded = [] {
      return wevtest::waitFor([] { return wevtest::runCommand("pgrep -x adminsvcd >/dev/null") != 0; },
                              std::chrono::seconds(60));
    };

    ASSERT_TRUE(step("instcreate -I inst1 -e seed-of-inst1-0123456789 -p 1389 -s 1636 -a 13538 -c 13539 "
                     "-i 127.0.0.1 -n"));
    ASSERT_TRUE(step(std::string("dbattach -I inst1 -a inst1 -w ") + kOwnerPassword + " -t LDAPDB -l /home/inst1 -n"));
    ASSERT_TRUE(step(std::string("adminpwset -I inst1 -u cn=root -p ") + kAdminPassword + " -n"));
    ASSERT_TRUE(step("suffixadd -I inst1 -s o=example -n"));
    ASSERT_TRUE(step("scriptrunner -e orvslapd -I inst1"));
    ASSERT_TRUE(wevtest::waitFor([] { return serving(1389); }, std::chrono::seconds(60)))
        << wevtest::readFile(kHome + "/logs/orvslapd.log");

    std::ofstream("/home/inst1/example.ldif") << "dn: o=example\nobjectclass: organization\no: example\n\n"
                                                 "dn: cn=one, o=example\nobjectclass: person\ncn: one\nsn: one\n\n"
                                                 "dn: cn=two, o=example\nobjectclass: person\ncn: two\nsn: two\n";
    ASSERT_TRUE(step(std::string("ldapadd -x -H ldap://127.0.0.1:1389 -D cn=root -w ") + kAdminPassword +
                     " -f /home/inst1/example.ldif"));
    EXPECT_EQ(entries(1389), 3);

    // The server stopped without the daemon, backed up, then restored over a change.
    ASSERT_TRUE(step(stopServer));
    ASSERT_TRUE(stopped());
    ASSERT_TRUE(step("mkdir -p /home/backup/inst1 && chown inst1 /home/backup/inst1"));
    ASSERT_TRUE(step("dbsave -I inst1 -k /home/backup/inst1 -n"));
    ASSERT_TRUE(step("scriptrunner -e orvslapd -I inst1"));
    ASSERT_TRUE(wevtest::waitFor([] { return serving(1389); }, std::chrono::seconds(60)));
    ASSERT_TRUE(step(std::string("ldapdelete -x -H ldap://127.0.0.1:1389 -D cn=root -w ") + kAdminPassword +
                     " 'cn=two, o=example'"));
    EXPECT_EQ(entries(1389), 2);
    ASSERT_TRUE(step(stopServer));
    ASSERT_TRUE(stopped());
    ASSERT_TRUE(step("dbreload -I inst1 -k /home/backup/inst1 -n"));

    // New ports, on which the daemon (which instcreate started) then
    // listens and starts the server.
    ASSERT_TRUE(step("adminsvcd -I inst1 -k"));
    ASSERT_TRUE(daemonEnded());
    ASSERT_TRUE(step("portset -I inst1 -p 2389 -s 2636 -a 23538 -c 23539 -n"));
    ASSERT_TRUE(step("adminsvcd -I inst1"));
    const std::string servctl = std::string("servctl -h 127.0.0.1 -p 23538 -D cn=root -w ") + kAdminPassword;
    ASSERT_TRUE(wevtest::waitFor(
        [&] {
          std::string out;
          return typed(servctl + " status", &out) == 0;
        },
        std::chrono::seconds(60)));
    ASSERT_TRUE(step(servctl + " start"));
    ASSERT_TRUE(wevtest::waitFor([] { return serving(2389); }, std::chrono::seconds(60)))
        << wevtest::readFile(kHome + "/logs/orvslapd.log");
    EXPECT_EQ(entries(2389), 3) << "the restore brought back what was deleted after the backup";
    EXPECT_FALSE(serving(1389));
    ASSERT_TRUE(step(servctl + " stop"));
    ASSERT_TRUE(wevtest::waitFor([] { return !serving(2389); }, std::chrono::seconds(60)));
    ASSERT_TRUE(step("adminsvcd -I inst1 -k"));
    ASSERT_TRUE(daemonEnded());

    ASSERT_TRUE(step("instdrop -I inst1 -r -n"));
    EXPECT_FALSE(exists(kHome));
    std::string listed;
    EXPECT_EQ(typed("instlist -a", &listed), 0) << listed;
    EXPECT_EQ(listed.find("inst1"), std::string::npos) << listed;
    EXPECT_FALSE(exists("/etc/inittab")) << "a machine without an init table is given none";
    // The whole session, for a reader of a failure.
    if (::testing::Test::HasFailure()) ADD_FAILURE() << all;
  });
}

} // namespace
