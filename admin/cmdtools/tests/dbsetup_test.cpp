// dbsetup_test.cpp - an instance made in the sandbox and given its database
// instance, database and change log on a real database instance: the
// configuration values, catalog entries, services and link they leave, a
// server started through the runner copy by the owner that serves the
// suffix, failures that keep a reused database, and the removals.
#include "admin/cmdtools/include/instsetup.h"

#include "admin/cmdtools/include/cmdtools.h"
#include "admin/cmdtools/tests/instsetup_env.h"
#include "admin/cmdtools/tests/owner_server.h"
#include "admin/instance/include/cfginst.h"
#include "admin/instance/include/instutils.h"
#include "platform/qx7/admin/tests/admin_env.h"
#include "tests/support/read_file.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

using setuptest::exists;
using setuptest::withInstall;
using ownertest::lower;
using ownertest::qx7;
using ownertest::runAsOwner;
using ownertest::StopServer;
using ownertest::waitServing;
using WEVInstanceUtils::CfgInst;
using WEVInstanceUtils::ServerInstanceRepository;

const char kPassword[] = "Db-pw-4711";
const std::string kHome = "/home/inst1/wevslapd-inst1";
char *kAddresses[] = {const_cast<char *>("127.0.0.1"), nullptr};

std::string value(int (CfgInst::*get)(char **)) {
  CfgInst cfg("inst1", nullptr, true);
  char *v = nullptr;
  const int rc = (cfg.*get)(&v);
  std::string out = rc == 0 && v ? v : "<" + std::to_string(rc) + ">";
  free(v);
  return out;
}

// The node catalog of the database instance.
std::string nodes() { return wevtest::readFile("/home/inst1/qxhome/cfg/nodes"); }

// The database library bound and its logs in the sandbox, the owner with a
// password, the instance made.
void withInstance(const std::function<void()> &body) {
  withInstall(
      [&] {
        ASSERT_EQ(loadDbUtilsShared(), 0);
        cmdSetQX7CommandLogFile("/var/wevldap/qx7clicmds.log");
        cmdSetQX7LogFile("/var/wevldap/qx7cli.log");
        ASSERT_EQ(addInstance("inst1", "/home/inst1", 1389, 1636, 13538, 13539, kAddresses, "db test",
                              "seed-of-inst1-0123456789"),
                  0);
        body();
      },
      [] {
        ASSERT_NO_FATAL_FAILURE(qx7admtest::makeInstall());
        qx7admtest::addUser("inst1", kPassword);
      });
}

// ldapsearch's output and status.
int searchDir(const std::string &base, const std::string &scope, std::string *out) {
  return wevtest::runCommand("ldapsearch -LLL -x -H ldap://127.0.0.1:1389 -D cn=root -w Adm-pw-1234 -b '" + base +
                                 "' -s " + scope + " '(objectclass=*)' dn",
                             out);
}

TEST(DatabaseSetup, TheOwnerStartsAServerOnTheNewDatabase) {
  withInstance([] {
    qx7admtest::StopAtEnd stop;
    ASSERT_EQ(addDBInstance("inst1", "inst1", nullptr, nullptr, false), 0);
    EXPECT_EQ(value(&CfgInst::getDbInstance), "inst1");
    char link[512] = {};
    ASSERT_GT(readlink((kHome + "/qx7instance").c_str(), link, sizeof link - 1), 0);
    EXPECT_EQ(std::string(link), "/home/inst1/qxhome");
    EXPECT_NE(lower(nodes()).find("ldapqx7n"), std::string::npos) << nodes();
    EXPECT_NE(lower(nodes()).find("wevinode"), std::string::npos) << nodes();
    std::string services;
    EXPECT_EQ(wevtest::runCommand("getent services inst1svcwev", &services), 0) << services;
    // A second add changes nothing.
    EXPECT_EQ(addDBInstance("inst1", "inst1", nullptr, nullptr, false), 68);

    ASSERT_EQ(addDatabase("inst1", "LDAPDB", "inst1", kPassword, "/home/inst1", true, false, nullptr, false, nullptr,
                          nullptr),
              0)
        << wevtest::readFile("/var/wevldap/qx7clicmds.log");
    EXPECT_EQ(value(&CfgInst::getDbName), "LDAPDB");
    EXPECT_EQ(value(&CfgInst::getDbAlias), "ldapqx7b");
    EXPECT_NE(lower(qx7({"list", "database", "directory"})).find("ldapqx7b"), std::string::npos);
    EXPECT_EQ(addDatabase("inst1", "OTHERDB", "inst1", kPassword, "/home/inst1", true, false, nullptr, false, nullptr,
                          nullptr),
              68);
    {
      CfgInst cfg("inst1", nullptr, true);
      ASSERT_EQ(cfg.setAdminDNPW("cn=root", "Adm-pw-1234"), 0);
      char suffix[] = "o=setup";
      ASSERT_EQ(cfg.addSuffix(suffix), 0);
    }

#if defined(__SANITIZE_ADDRESS__)
    // A program with a file capability ignores LD_LIBRARY_PATH, which the
    // sanitizer build needs: that build's server runs on 1389 without it.
    ASSERT_EQ(wevtest::runCommand("/usr/sbin/setcap -r " + setuptest::kInstall + "/sbin/orvslapd"), 0);
#endif
    // The owner starts the server through the copy.
    StopServer stopServer;
    ASSERT_EQ(runAsOwner({"-e", "orvslapd", "-I", "inst1"}), 0);
    ASSERT_TRUE(waitServing()) << wevtest::readFile("/var/wevldap/slapd.out");
    std::string added;
    ASSERT_EQ(wevtest::runCommand("printf 'dn: o=setup\\nobjectclass: organization\\no: setup\\n' | ldapadd -x -H "
                                  "ldap://127.0.0.1:1389 -D cn=root -w Adm-pw-1234",
                                  &added),
              0)
        << added << wevtest::readFile("/var/wevldap/slapd.out");
    std::string out;
    EXPECT_EQ(searchDir("o=setup", "base", &out), 0) << out;
    EXPECT_NE(lower(out).find("dn: o=setup"), std::string::npos) << out;
    {
      ServerInstanceRepository r;
      EXPECT_EQ(r.statusInstance("inst1", true), 1);
      EXPECT_EQ(r.stopInstance("inst1", true), 0);
    }

    // Removed in reverse order; the database is kept unless asked.
    ASSERT_EQ(removeDatabase("inst1", false, nullptr, false), 0);
    EXPECT_EQ(value(&CfgInst::getDbName).front(), '<');
    EXPECT_TRUE(cmdDoesDatabaseExist("inst1", "LDAPDB"));
    EXPECT_EQ(lower(qx7({"list", "database", "directory"})).find("ldapqx7b"), std::string::npos);
    ASSERT_EQ(removeDBInstance("inst1", true, false), 0);
    EXPECT_FALSE(cmdDoesQX7InstanceExist("inst1"));
    EXPECT_FALSE(exists(kHome + "/qx7instance"));
    EXPECT_NE(wevtest::runCommand("getent services inst1svcwev"), 0);
    EXPECT_EQ(removeInstance("inst1"), 0);
  });
}

TEST(DatabaseSetup, FailuresKeepWhatWasThereBefore) {
  withInstance([] {
    qx7admtest::StopAtEnd stop;
    // The link cannot be made (a directory of root's in its place): a
    // database instance the add created goes again with its services...
    ASSERT_EQ(mkdir((kHome + "/qx7instance").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((kHome + "/qx7instance/keep").c_str(), 0755), 0);
    EXPECT_NE(addDBInstance("inst1", "inst1", nullptr, nullptr, false), 0);
    EXPECT_FALSE(cmdDoesQX7InstanceExist("inst1"));
    EXPECT_NE(wevtest::runCommand("getent services inst1svcwev"), 0);
    EXPECT_EQ(value(&CfgInst::getDbInstance).front(), '<');
    // ... and one that existed already is reused and stays, undropped.
    ASSERT_EQ(cmdCreateQX7Instance("inst1", "inst1"), 0);
    EXPECT_NE(addDBInstance("inst1", "inst1", nullptr, nullptr, false), 0);
    EXPECT_TRUE(cmdDoesQX7InstanceExist("inst1"));
    EXPECT_EQ(value(&CfgInst::getDbInstance).front(), '<');
    EXPECT_EQ(lower(nodes()).find("wevinode"), std::string::npos);
    ASSERT_EQ(rmdir((kHome + "/qx7instance/keep").c_str()), 0);
    ASSERT_EQ(rmdir((kHome + "/qx7instance").c_str()), 0);
    ASSERT_EQ(addDBInstance("inst1", "inst1", nullptr, nullptr, false), 0);

    // A database that exists is reused: an add that fails later (a wrong
    // password) leaves it, with no alias and no configuration values.
    ASSERT_TRUE(cmdStartQX7Instance("inst1"));
    ASSERT_TRUE(cmdCreateDatabase("inst1", "LDAPDB", nullptr, "inst1", kPassword, "/home/inst1", true, false));
    EXPECT_EQ(addDatabase("inst1", "LDAPDB", nullptr, kPassword, "/home/inst1", true, false, nullptr, false, nullptr,
                          nullptr),
              89);
    EXPECT_EQ(addDatabase("inst1", "LDAPDB", "inst1", "wrong", "/home/inst1", true, false, nullptr, false, nullptr,
                          nullptr),
              80);
    EXPECT_TRUE(cmdDoesDatabaseExist("inst1", "LDAPDB"));
    EXPECT_EQ(value(&CfgInst::getDbName).front(), '<');
    EXPECT_EQ(lower(qx7({"list", "database", "directory"})).find("ldapqx7b"), std::string::npos);

    // The change log: made by the add, dropped by its removal; one that was
    // there before is kept.
    ASSERT_EQ(addDatabase("inst1", "LDAPDB", "inst1", kPassword, "/home/inst1", true, false, nullptr, false, nullptr,
                          nullptr),
              0);
    ASSERT_EQ(addChangeLog("inst1", 0, 0, nullptr, false), 0);
    EXPECT_TRUE(cmdDoesDatabaseExist("inst1", "ldapclog"));
    EXPECT_EQ(addChangeLog("inst1", 0, 0, nullptr, false), 68);
    ASSERT_EQ(removeChangeLog("inst1", nullptr, false), 0);
    EXPECT_FALSE(cmdDoesDatabaseExist("inst1", "ldapclog"));
    ASSERT_TRUE(cmdStartQX7Instance("inst1"));
    ASSERT_TRUE(cmdCreateDatabase("inst1", "ldapclog", nullptr, "inst1", kPassword, "/home/inst1", true, false));
    ASSERT_EQ(addChangeLog("inst1", 0, 0, nullptr, false), 0);
    ASSERT_EQ(removeChangeLog("inst1", nullptr, false), 0);
    EXPECT_TRUE(cmdDoesDatabaseExist("inst1", "ldapclog"));
    EXPECT_EQ(removeChangeLog("inst1", nullptr, false), 80);

    ASSERT_EQ(removeDatabase("inst1", true, nullptr, false), 0);
    EXPECT_FALSE(cmdDoesDatabaseExist("inst1", "LDAPDB"));
    ASSERT_EQ(removeDBInstance("inst1", true, false), 0);
    EXPECT_EQ(removeInstance("inst1"), 0);
  });
}

} // namespace
