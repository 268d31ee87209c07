// dbtools_test.cpp - the database tools on an instance of the sandbox with
// its database on a real database instance. changelogon and changelogoff:
// the limits refused before anything is looked at, the instance checks, the
// change log created with its limits, a change of one limit that leaves the
// other, a declined removal and the removal that takes the database away.
// dbdetach: its questions, the change log removed first, the database kept
// in the database instance unless dropped. dbattach: its refusals in the
// order of its checks, the database it configures, password-only mode.
// dbsave and dbreload: the reserved information file, a backup restored with
// and without the configuration file. instdrop: its refusals in order and
// the four outcomes of -R and -r. A server on a database dbattach made,
// whose deleted entries a restore brings back, and which connects again
// once password-only mode has recorded the right password.
#include "admin/cmdtools/include/cmdtools.h"
#include "admin/cmdtools/include/instsetup.h"
#include "admin/cmdtools/tests/instsetup_env.h"
#include "admin/instance/include/cfginst.h"
#include "admin/instance/include/instutils.h"
#include "admin/tools/tests/tool_run.h"
#include "platform/qx7/admin/tests/admin_env.h"
#include "tests/support/read_file.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using tooltest::run;
using WEVInstanceUtils::CfgInst;

const char kPassword[] = "Db-pw-4711";
char *kAddresses[] = {const_cast<char *>("127.0.0.1"), nullptr};

// The instance inst1 with its database instance; its directory database
// only when withDatabase.
void withInstance(bool withDatabase, const std::function<void()> &body) {
  setuptest::withInstall(
      [&] {
        qx7admtest::StopAtEnd stop;
        ASSERT_EQ(loadDbUtilsShared(), 0);
        cmdSetQX7CommandLogFile("/var/wevldap/qx7clicmds.log");
        cmdSetQX7LogFile("/var/wevldap/qx7cli.log");
        ASSERT_EQ(addInstance("inst1", "/home/inst1", 1389, 1636, 13538, 13539, kAddresses, "change log test",
                              "seed-of-inst1-0123456789"),
                  0);
        ASSERT_EQ(addDBInstance("inst1", "inst1", nullptr, nullptr, false), 0);
        if (withDatabase) {
          ASSERT_EQ(addDatabase("inst1", "LDAPDB", "inst1", kPassword, "/home/inst1", true, false, nullptr, false,
                                nullptr, nullptr),
                    0)
              << wevtest::readFile("/var/wevldap/qx7clicmds.log");
        }
        setenv("QX7INSTANCE", "inst1", 1);
        body();
      },
      [] {
        ASSERT_NO_FATAL_FAILURE(qx7admtest::makeInstall());
        qx7admtest::addUser("inst1", kPassword);
      });
}

// The limits of the change log's back end: {entries, hours}, {-1, -1}
// without one.
std::pair<int, int> limits() {
  CfgInst cfg("inst1", nullptr, true);
  char *dbInstance = nullptr, *dbName = nullptr, *userId = nullptr, *password = nullptr;
  int entries = -1, age = -1;
  if (cfg.queryChangeLogInfo(&dbInstance, &dbName, &userId, &password, &entries, &age) != 0) entries = age = -1;
  free(dbInstance);
  free(dbName);
  free(userId);
  free(password);
  return {entries, age};
}

bool changeLogDatabase() { return cmdDoesDatabaseExist("inst1", "ldapclog"); }

TEST(ChangeLogTools, RefusalsChangeNothing) {
  withInstance(false, [] {
    struct Case {
      std::vector<std::string> args;
      const char *message;
      int status;
    };
    const Case cases[] = {
        {{"-I", "inst1", "-h", "25"}, "QMZCCH016E", 89},
        {{"-I", "inst1", "-h", "+1"}, "QMZCCH016E", 89},
        {{"-I", "inst1", "-h", ""}, "QMZCCH016E", 89},
        {{"-I", "inst1", "-m", "-1"}, "QMZCCH015E", 89},
        {{"-I", "inst1", "-m", "99999999999"}, "QMZCCH015E", 89},
        {{"-I", "inst1", "-y", "1x"}, "QMZCCH017E", 89},
        {{"-I", "inst1", "-t", "x"}, "Usage:", 89},
        {{"-I", "inst1", "-n", "stray"}, "Usage:", 89},
        // The limits are read before the instance is looked at.
        {{"-I", "nosuch", "-h", "25"}, "QMZCCH016E", 89},
        {{"-I", "inst1", "-m", "10", "-n"}, "QMZCCH010E", 32},
    };
    for (const Case &c : cases) {
      std::string line;
      for (const std::string &a : c.args) line += " [" + a + "]";
      const tooltest::Result r = run("changelogon", c.args);
      EXPECT_EQ(r.status, c.status) << line << "\n" << r.err;
      EXPECT_NE((r.err + r.out).find(c.message), std::string::npos) << line << "\n" << r.err << r.out;
      EXPECT_FALSE(CfgInst("inst1", nullptr, true).isChangeLogConfigured()) << line;
    }
    const tooltest::Result off = run("changelogoff", {"-I", "inst1", "-n"});
    EXPECT_EQ(off.status, 32) << off.err;
    EXPECT_NE(off.err.find("QMZUCH010E"), std::string::npos) << off.err;
    EXPECT_EQ(run("changelogon", {"-?"}).status, 0);
    const tooltest::Result detach = run("dbdetach", {"-I", "inst1", "-n"});
    EXPECT_EQ(detach.status, 32) << detach.err;
    EXPECT_NE(detach.err.find("QMZUDB014E"), std::string::npos) << detach.err;
    EXPECT_EQ(run("dbdetach", {"stray"}).status, 89);
  });
}

TEST(ChangeLogTools, OnChangeAndOff) {
  withInstance(true, [] {
    ASSERT_EQ(changeLogDatabase(), false);
    // Days and hours make one age in hours; the entries default.
    const tooltest::Result on = run("changelogon", {"-I", "inst1", "-y", "2", "-h", "5", "-n"});
    ASSERT_EQ(on.status, 0) << on.err << wevtest::readFile("/var/wevldap/qx7clicmds.log");
    EXPECT_NE(on.err.find("QMZCCH012I"), std::string::npos) << on.err;
    EXPECT_NE(on.err.find("QMZCCH013I Change log maximum entries will be set to '1000000'."), std::string::npos)
        << on.err;
    EXPECT_NE(on.err.find("QMZCCH014I Change log maximum age limit will be set to '2' days '5' hours."),
              std::string::npos)
        << on.err;
    EXPECT_TRUE(changeLogDatabase());
    EXPECT_EQ(limits(), std::make_pair(1000000, 53));

    // With a change log: no limit given is refused; -m alone changes the
    // entries only; -h 24 alone sets 24 hours; -y 0 takes the age limit off.
    const tooltest::Result again = run("changelogon", {"-I", "inst1", "-n"});
    EXPECT_EQ(again.status, 68) << again.err;
    EXPECT_NE(again.err.find("QMZCCH011E"), std::string::npos) << again.err;
    const tooltest::Result entries = run("changelogon", {"-I", "inst1", "-m", "500", "-n"});
    EXPECT_EQ(entries.status, 0) << entries.err;
    EXPECT_NE(entries.err.find("QMZCCH013I"), std::string::npos) << entries.err;
    EXPECT_EQ(entries.err.find("QMZCCH014I"), std::string::npos) << entries.err;
    EXPECT_EQ(entries.err.find("QMZCCH012I"), std::string::npos) << entries.err;
    EXPECT_EQ(limits(), std::make_pair(500, 53));
    EXPECT_EQ(run("changelogon", {"-I", "inst1", "-h", "24", "-n"}).status, 0);
    EXPECT_EQ(limits(), std::make_pair(500, 24));
    EXPECT_EQ(run("changelogon", {"-I", "inst1", "-y", "0", "-n"}).status, 0);
    EXPECT_EQ(limits(), std::make_pair(500, 0));

    // Answer 2 removes nothing; the removal takes back end and database.
    const tooltest::Result declined = run("changelogoff", {"-I", "inst1"}, "2\n");
    EXPECT_EQ(declined.status, 88) << declined.err;
    EXPECT_NE(declined.err.find("QMZUCH011I"), std::string::npos) << declined.err;
    EXPECT_TRUE(CfgInst("inst1", nullptr, true).isChangeLogConfigured());
    EXPECT_TRUE(changeLogDatabase());
    const tooltest::Result off = run("changelogoff", {"-I", "inst1", "-n"});
    EXPECT_EQ(off.status, 0) << off.err;
    EXPECT_FALSE(CfgInst("inst1", nullptr, true).isChangeLogConfigured());
    EXPECT_FALSE(changeLogDatabase());
    EXPECT_EQ(run("changelogoff", {"-I", "inst1", "-n"}).status, 32);
  });
}

bool databaseConfigured() { return CfgInst("inst1", nullptr, true).isDatabaseConfigured(); }

TEST(DbdetachTool, QuestionsAndWhatStays) {
  withInstance(true, [] {
    ASSERT_EQ(addChangeLog("inst1", 0, 0, nullptr, false), 0);
    // -r asks whether the drop is meant: 2 leaves everything as it was.
    const tooltest::Result declined = run("dbdetach", {"-I", "inst1", "-r"}, "2\n");
    EXPECT_EQ(declined.status, 88) << declined.err;
    EXPECT_NE(declined.out.find("QMZUDB016I"), std::string::npos) << declined.out;
    EXPECT_TRUE(databaseConfigured());
    EXPECT_TRUE(changeLogDatabase());

    // Without a question the database leaves the configuration only; the
    // change log goes with its database.
    const tooltest::Result kept = run("dbdetach", {"-I", "inst1", "-n"});
    ASSERT_EQ(kept.status, 0) << kept.err;
    EXPECT_NE(kept.err.find("QMZUDB018I"), std::string::npos) << kept.err;
    EXPECT_NE(kept.err.find("QMZUDB020I"), std::string::npos) << kept.err;
    EXPECT_FALSE(databaseConfigured());
    EXPECT_FALSE(CfgInst("inst1", nullptr, true).isChangeLogConfigured());
    EXPECT_FALSE(changeLogDatabase());
    EXPECT_TRUE(cmdDoesDatabaseExist("inst1", "LDAPDB"));

    // Answer 2 to the first question drops the database.
    ASSERT_EQ(addDatabase("inst1", "LDAPDB", "inst1", kPassword, "/home/inst1", true, false, nullptr, false, nullptr,
                          nullptr),
              0);
    const tooltest::Result dropped = run("dbdetach", {"-I", "inst1"}, "2\n1\n");
    ASSERT_EQ(dropped.status, 0) << dropped.err;
    EXPECT_NE(dropped.out.find("QMZUDB015I"), std::string::npos) << dropped.out;
    EXPECT_NE(dropped.err.find("QMZUDB019I"), std::string::npos) << dropped.err;
    EXPECT_EQ(dropped.err.find("QMZUDB020I"), std::string::npos) << dropped.err;
    EXPECT_FALSE(databaseConfigured());
    EXPECT_FALSE(cmdDoesDatabaseExist("inst1", "LDAPDB"));
  });
}

std::string value(int (CfgInst::*get)(char **)) {
  CfgInst cfg("inst1", nullptr, true);
  char *v = nullptr;
  const int rc = (cfg.*get)(&v);
  std::string out = rc == 0 && v ? v : "<" + std::to_string(rc) + ">";
  free(v);
  return out;
}

std::vector<std::string> attach(std::vector<std::string> extra) {
  std::vector<std::string> args{"-I", "inst1", "-a", "inst1", "-w", kPassword, "-t", "LDAPDB", "-l", "/home/inst1"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

TEST(DbattachTool, RefusalsInCheckOrder) {
  withInstance(false, [] {
    // An administrator with a password in a primary group of its own; an
    // instance without a database instance; a location too small and one
    // the owner's group may not use.
    qx7admtest::addUser("dbadm2", "Pw-of-dbadm2");
    ASSERT_EQ(wevtest::runCommand("useradd -m -s /bin/sh inst2 && mkdir -p /home/small /home/locked && "
                                  "mount -t tmpfs -o size=8m tmpfs /home/small && chmod 0777 /home/small && "
                                  "chmod 0750 /home/locked"),
              0);
    ASSERT_EQ(addInstance("inst2", "/home/inst2", 2389, 2636, 23538, 23539, kAddresses, "no database instance",
                          "seed-of-inst2-0123456789"),
              0);
    struct Case {
      std::vector<std::string> args;
      const char *message;
      int status;
    };
    const Case cases[] = {
        {{"-I", "inst2", "-w", "x", "-n"}, "QMZCDB013E", 32},
        {{"-I", "inst1", "-w", "x", "-n"}, "QMZCDB012E", 89},
        {{"-I", "inst1", "-a", "inst1", "-t", "LDAPDB", "-n"}, "QMZCDB012E", 89},
        {{"-I", "inst1", "-a", "inst1", "-t", "LDAPDB", "-l", "/home/inst1", "-n"}, "QMZCDB016E", 89},
        {{"-I", "inst1", "-a", "bad!nm", "-w", "x", "-t", "LDAPDB", "-l", "/home/inst1", "-n"}, "QMZCDB017E", 64},
        {{"-I", "inst1", "-a", "nouser", "-w", "x", "-t", "LDAPDB", "-l", "/home/inst1", "-n"}, "QMZCDB019E", 49},
        {{"-I", "inst1", "-a", "inst1", "-w", "wrong", "-t", "LDAPDB", "-l", "/home/inst1", "-n"}, "QMZCDB018E", 49},
        {{"-I", "inst1", "-a", "dbadm2", "-w", "Pw-of-dbadm2", "-t", "LDAPDB", "-l", "/home/inst1", "-n"},
         "QMZCDB033E", 19},
        {attach({"-l", "/etc/passwd", "-n"}), "QMZCDB020E", 89},
        {attach({"-l", "/nonexistent", "-n"}), "QMZCDB020E", 89},
        {attach({"-l", "/home/small", "-n"}), "QMZCDB021E", 89},
        {attach({"-t", "LDAPCLOG", "-n"}), "QMZCDB036E", 64},
        {attach({"-t", "ldapclgb", "-n"}), "QMZCDB036E", 64},
        {attach({"-t", "toolongname", "-n"}), "QMZCDB027E", 64},
        // The warning about the location does not stop the checks.
        {attach({"-l", "/home/locked", "-t", "ldapclog", "-n"}), "QMZCDB037W", 64},
        // -collate takes "on" or "off" in any case, alone it means on; any
        // other word after it is no option.
        {attach({"-t", "ldapclgb", "-n", "-collate", "OFF"}), "QMZCDB036E", 64},
        {attach({"-t", "ldapclgb", "-n", "-collate"}), "QMZCDB036E", 64},
        {attach({"-collate", "maybe", "-n"}), "Usage:", 89},
        {attach({"-c", "on", "-n"}), "Usage:", 89},
        {attach({"-collatex", "-n"}), "Usage:", 89},
        {attach({"-i", "x", "-n"}), "Usage:", 89},
        {{"-I"}, "Usage:", 89},
        {{}, "Usage:", 89},
    };
    for (const Case &c : cases) {
      std::string line;
      for (const std::string &a : c.args) line += " [" + a + "]";
      const tooltest::Result r = run("dbattach", c.args);
      EXPECT_EQ(r.status, c.status) << line << "\n" << r.err;
      EXPECT_NE((r.err + r.out).find(c.message), std::string::npos) << line << "\n" << r.err << r.out;
      EXPECT_FALSE(databaseConfigured()) << line;
    }
    EXPECT_FALSE(cmdDoesDatabaseExist("inst1", "LDAPDB"));
    // Answer 2 creates nothing.
    const tooltest::Result declined = run("dbattach", attach({}), "2\n");
    EXPECT_EQ(declined.status, 88) << declined.err;
    EXPECT_NE(declined.err.find("QMZCDB024I Database 'LDAPDB' will be created at '/home/inst1'"), std::string::npos)
        << declined.err;
    EXPECT_FALSE(cmdDoesDatabaseExist("inst1", "LDAPDB"));
    ASSERT_EQ(wevtest::runCommand("umount /home/small"), 0);
    // -x: a database in the local code page.
    const tooltest::Result local = run("dbattach", attach({"-t", "LOCALDB", "-x", "-n"}));
    ASSERT_EQ(local.status, 0) << local.err;
    EXPECT_FALSE(CfgInst("inst1", nullptr, true).isUTF8());
  });
}

TEST(DbattachTool, ConfiguresTheDatabaseAndItsPassword) {
  withInstance(false, [] {
    // -collate alone before another option: collation on; a prompted
    // password.
    const tooltest::Result made =
        run("dbattach", {"-I", "inst1", "-a", "inst1", "-t", "LDAPDB", "-collate", "-l", "/home/inst1"},
            std::string(kPassword) + "\n1\n");
    ASSERT_EQ(made.status, 0) << made.err << made.out << wevtest::readFile("/var/wevldap/qx7clicmds.log");
    EXPECT_NE(made.out.find("Enter password:"), std::string::npos) << made.out;
    EXPECT_TRUE(cmdDoesDatabaseExist("inst1", "LDAPDB"));
    EXPECT_EQ(value(&CfgInst::getDbName), "LDAPDB");
    EXPECT_EQ(value(&CfgInst::getDbUserId), "inst1");
    EXPECT_EQ(value(&CfgInst::getDbUserPW), kPassword);
    EXPECT_EQ(value(&CfgInst::getDbLocation), "/home/inst1");
    EXPECT_EQ(value(&CfgInst::getDbAlias), "ldapqx7b");
    EXPECT_TRUE(CfgInst("inst1", nullptr, true).isUTF8());
    EXPECT_EQ(wevtest::readFile("/home/inst1/wevslapd-inst1/etc/orvslapd.conf").find(kPassword), std::string::npos)
        << "the password is stored encoded";

    // With a database: -a or -t is refused, -w alone rewrites the password,
    // the change log's too when its administrator is the same in any case.
    const tooltest::Result again = run("dbattach", attach({"-n"}));
    EXPECT_EQ(again.status, 68) << again.err;
    EXPECT_NE(again.err.find("QMZCDB014E"), std::string::npos) << again.err;
    ASSERT_EQ(addChangeLog("inst1", 0, 0, nullptr, false), 0);
    const tooltest::Result pw = run("dbattach", {"-I", "inst1", "-w", "New-pw-1", "-l", "/ignored", "-n"});
    ASSERT_EQ(pw.status, 0) << pw.err;
    EXPECT_NE(pw.err.find("QMZCDB022I"), std::string::npos) << pw.err;
    EXPECT_NE(pw.err.find("QMZCDB029I"), std::string::npos) << pw.err;
    EXPECT_EQ(value(&CfgInst::getDbUserPW), "New-pw-1");
    EXPECT_EQ(value(&CfgInst::getChangeLogDbUserPW), "New-pw-1");
  });
}

// The server of inst1, started as the instance library starts it, up and
// answering; stopped again at the end of the scope.
struct Server {
  Server() {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's runtime opens the plug-ins on behalf of the server, so
    // only LD_LIBRARY_PATH leads it to them, and a program with a file
    // capability ignores that variable.
    wevtest::runCommand("/usr/sbin/setcap -r " + setuptest::kInstall + "/sbin/orvslapd");
    const std::string lib = getenv("WEV_BUILD_LIB");
    setenv("LD_LIBRARY_PATH", (lib + "/rdbm:" + lib).c_str(), 1);
#endif
    const std::string config = "/home/inst1/wevslapd-inst1/etc/orvslapd.conf";
    const char *extra[] = {"-d", "0", "-f", config.c_str(), nullptr};
    started = WEVInstanceUtils::ServerInstanceRepository().startInstance("inst1", 4, extra, true) == 0;
    serving = started && wevtest::waitFor(
                             [] {
                               return wevtest::runCommand(
                                          "ldapsearch -LLL -x -H ldap://127.0.0.1:1389 -b '' -s base namingcontexts") == 0;
                             },
                             std::chrono::seconds(60));
  }
  ~Server() { WEVInstanceUtils::ServerInstanceRepository().stopInstance("inst1", true); }
  bool started = false;
  bool serving = false;
};

int ldap(const std::string &tool, const std::string &rest, std::string *out = nullptr) {
  return wevtest::runCommand(tool + " -x -H ldap://127.0.0.1:1389 -D cn=root -w Adm-pw-1234 " + rest, out);
}

TEST(DatabaseTools, AServerOnTheDatabaseAndItsBackup) {
  withInstance(false, [] {
    const tooltest::Result made = run("dbattach", attach({"-n"}));
    ASSERT_EQ(made.status, 0) << made.err;
    {
      CfgInst cfg("inst1", nullptr, true);
      ASSERT_EQ(cfg.setAdminDNPW("cn=root", "Adm-pw-1234"), 0);
      char suffix[] = "o=tools";
      ASSERT_EQ(cfg.addSuffix(suffix), 0);
    }
    const std::string log = "/home/inst1/wevslapd-inst1/logs/orvslapd.log";
    std::string out;
    {
      Server server;
      ASSERT_TRUE(server.serving) << wevtest::readFile(log);
      ASSERT_NO_FATAL_FAILURE(setuptest::writeFile("/home/sample.ldif",
                                                   "dn: o=tools\nobjectclass: organization\no: tools\n\n"
                                                   "dn: cn=kept,o=tools\nobjectclass: person\ncn: kept\nsn: kept\n"));
      ASSERT_EQ(ldap("ldapadd", "-f /home/sample.ldif", &out), 0) << out;
      // Nothing is removed under a running server.
      const tooltest::Result running = run("instdrop", {"-I", "inst1", "-n"});
      EXPECT_EQ(running.status, 51) << running.err;
      EXPECT_NE(running.err.find("QMZCTL088E"), std::string::npos) << running.err;
    }
    ASSERT_EQ(wevtest::runCommand("mkdir -p /home/backup/s && chown inst1 /home/backup/s"), 0);
    const tooltest::Result saved = run("dbsave", {"-I", "inst1", "-k", "/home/backup/s", "-n"});
    ASSERT_EQ(saved.status, 0) << saved.err;
    {
      Server server;
      ASSERT_TRUE(server.serving) << wevtest::readFile(log);
      ASSERT_EQ(ldap("ldapdelete", "cn=kept,o=tools", &out), 0) << out;
    }
    const tooltest::Result reloaded = run("dbreload", {"-I", "inst1", "-k", "/home/backup/s", "-n"});
    ASSERT_EQ(reloaded.status, 0) << reloaded.err;
    {
      Server server;
      ASSERT_TRUE(server.serving) << wevtest::readFile(log);
      EXPECT_EQ(ldap("ldapsearch -LLL", "-b cn=kept,o=tools -s base '(objectclass=*)' dn", &out), 0) << out;
      EXPECT_NE(out.find("cn=kept,o=tools"), std::string::npos) << out;
    }

    // A recorded password that no longer works leaves the server without
    // its database; password-only mode records the right one again.
    ASSERT_EQ(CfgInst("inst1", nullptr, true).setDbUserPW("Not-the-pw"), 0);
    {
      Server server;
      ASSERT_TRUE(server.serving) << wevtest::readFile(log);
      EXPECT_NE(ldap("ldapsearch -LLL", "-b o=tools -s sub '(cn=kept)' dn", &out), 0) << out;
    }
    const tooltest::Result pw = run("dbattach", {"-I", "inst1", "-w", kPassword, "-n"});
    ASSERT_EQ(pw.status, 0) << pw.err;
    Server server;
    ASSERT_TRUE(server.serving) << wevtest::readFile(log);
    EXPECT_EQ(ldap("ldapsearch -LLL", "-b o=tools -s sub '(cn=kept)' dn", &out), 0) << out;
    EXPECT_NE(out.find("cn=kept,o=tools"), std::string::npos) << out;
  });
}

TEST(BackupTools, RefusalsAndTheInformationFile) {
  withInstance(false, [] {
    ASSERT_EQ(wevtest::runCommand("mkdir -p /home/backup/used /home/backup/free && touch /home/backup/used/dbsave.dat /home/backup/afile "
                                  "&& chown inst1 /home/backup/free /home/backup/used"),
              0);
    struct Case {
      const char *program;
      std::vector<std::string> args;
      const char *message;
      int status;
    };
    const Case cases[] = {
        // The directory is checked while the options are read.
        {"dbsave", {"-I", "nosuch", "-k", "/home/backup/afile", "-n"}, "QMZDBB002E", 89},
        {"dbsave", {"-I", "nosuch", "-k", "/home/backup/none", "-n"}, "QMZDBB002E", 89},
        {"dbreload", {"-I", "nosuch", "-k", "/home/backup/afile", "-n"}, "QMZDBR021E", 89},
        {"dbsave", {"-I", "inst1", "-n"}, "QMZDBB005E", 89},
        {"dbreload", {"-I", "inst1", "-n"}, "QMZDBR022E", 89},
        {"dbsave", {"-I", "inst1", "-k", "/home/backup/free", "-n"}, "QMZDBB007E", 32},
        {"dbreload", {"-I", "inst1", "-k", "/home/backup/used", "-n"}, "QMZDBR024E", 32},
        {"dbsave", {}, "Usage:", 89},
    };
    for (const Case &c : cases) {
      std::string line = c.program;
      for (const std::string &a : c.args) line += " [" + a + "]";
      const tooltest::Result r = run(c.program, c.args);
      EXPECT_EQ(r.status, c.status) << line << "\n" << r.err;
      EXPECT_NE((r.err + r.out).find(c.message), std::string::npos) << line << "\n" << r.err << r.out;
    }
    EXPECT_FALSE(setuptest::exists("/home/backup/free/dbsave.dat"));
  });
}

std::string configText() { return wevtest::readFile("/home/inst1/wevslapd-inst1/etc/orvslapd.conf"); }

TEST(BackupTools, SaveAndReload) {
  withInstance(true, [] {
    ASSERT_EQ(wevtest::runCommand("mkdir -p /home/backup/one /home/backup/used && touch /home/backup/used/dbsave.dat && "
                                  "chown inst1 /home/backup/one /home/backup/used && chmod 0770 /home/backup/one"),
              0);
    // An information file already there refuses the directory, even quietly.
    const tooltest::Result used = run("dbsave", {"-I", "inst1", "-k", "/home/backup/used", "-q"});
    EXPECT_EQ(used.status, 68) << used.err;
    EXPECT_NE(used.err.find("QMZDBB030E"), std::string::npos) << used.err;
    EXPECT_EQ(wevtest::readFile("/home/backup/used/dbsave.dat"), "");
    // A declined run leaves no information file; the directory stays usable.
    const tooltest::Result declined = run("dbsave", {"-I", "inst1", "-k", "/home/backup/./one"}, "2\n");
    EXPECT_EQ(declined.status, 88) << declined.err;
    EXPECT_NE(declined.err.find("will be backed up to '/home/backup/one'"), std::string::npos) << declined.err;
    EXPECT_FALSE(setuptest::exists("/home/backup/one/dbsave.dat"));
    const tooltest::Result missing = run("dbreload", {"-I", "inst1", "-k", "/home/backup/one", "-q"});
    EXPECT_EQ(missing.status, 50) << missing.err;
    EXPECT_NE(missing.err.find("QMZDBR025E"), std::string::npos) << missing.err;

    const tooltest::Result saved = run("dbsave", {"-I", "inst1", "-k", "/home/backup/one", "-n"});
    ASSERT_EQ(saved.status, 0) << saved.err << wevtest::readFile("/var/wevldap/qx7clicmds.log");
    EXPECT_NE(wevtest::readFile("/home/backup/one/dbsave.dat"), "");

    // -r keeps the configuration file as it is now; without -r the saved
    // one comes back.
    const std::string before = configText();
    ASSERT_EQ(CfgInst("inst1", nullptr, true).setAdminDNPW("cn=changed", "Adm-pw-1234"), 0);
    const std::string changed = configText();
    ASSERT_NE(changed, before);
    const tooltest::Result kept = run("dbreload", {"-I", "inst1", "-k", "/home/backup/one", "-r", "-n"});
    ASSERT_EQ(kept.status, 0) << kept.err << wevtest::readFile("/var/wevldap/qx7clicmds.log");
    EXPECT_EQ(configText(), changed);
    const tooltest::Result all = run("dbreload", {"-I", "inst1", "-k", "/home/backup/one", "-n"});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(configText(), before);
    EXPECT_TRUE(cmdDoesDatabaseExist("inst1", "LDAPDB"));

    // The backup of another database is not restored into this one.
    ASSERT_EQ(removeDatabase("inst1", true, nullptr, false), 0);
    ASSERT_EQ(addDatabase("inst1", "OTHERDB", "inst1", kPassword, "/home/inst1", true, false, nullptr, false, nullptr,
                          nullptr),
              0);
    const tooltest::Result other = run("dbreload", {"-I", "inst1", "-k", "/home/backup/one", "-r", "-n"});
    EXPECT_EQ(other.status, 19) << other.err;
    EXPECT_NE(other.err.find("QMZDBR033E"), std::string::npos) << other.err;
  });
}

bool registered(const char *name) { return WEVInstanceUtils::ServerInstanceRepository().doesInstanceExist(name); }

TEST(InstdropTool, RefusalsInCheckOrder) {
  withInstance(false, [] {
    ASSERT_EQ(wevtest::runCommand("useradd -m -s /bin/sh inst2"), 0);
    ASSERT_EQ(addInstance("inst2", "/home/inst2", 2389, 2636, 23538, 23539, kAddresses, "no database instance",
                          "seed-of-inst2-0123456789"),
              0);
    // Without the relational component -r and -R are refused first.
    const std::string home = getenv("WEV_LDAP_HOME");
    setenv("WEV_LDAP_HOME", "/nonexistent", 1);
    for (const char *option : {"-r", "-R"}) {
      const tooltest::Result r = run("instdrop", {option, "-n"});
      EXPECT_EQ(r.status, 52) << option << r.err;
      EXPECT_NE(r.err.find("QMZIDP069E"), std::string::npos) << option << r.err;
    }
    setenv("WEV_LDAP_HOME", home.c_str(), 1);
    struct Case {
      std::vector<std::string> args;
      const char *message;
      int status;
      const char *asUser = nullptr;
    };
    const Case cases[] = {
        {{"-n"}, "QMZIDP042E", 89},
        {{"-I", "nosuch", "-n"}, "QMZIDP046E", 32},
        {{"-I", "inst1", "-n"}, "QMZCTL112E", 19, "inst1"},
        {{"-I", "inst2", "-R", "-n"}, "QMZIDP070E", 32},
        {{"-I", "inst1", "stray"}, "Usage:", 89},
    };
    for (const Case &c : cases) {
      std::string line;
      for (const std::string &a : c.args) line += " [" + a + "]";
      if (c.asUser) {
        ASSERT_EQ(wevtest::runCommand("chmod 0777 /opt/ORV/ldap/wevinstinfo && chmod 0666 "
                                      "/opt/ORV/ldap/wevinstinfo/wevinstances.ldif"),
                  0);
      }
      const tooltest::Result r = run("instdrop", c.args, "", c.asUser);
      if (c.asUser) {
        ASSERT_EQ(wevtest::runCommand("chmod 0755 /opt/ORV/ldap/wevinstinfo && chmod 0644 "
                                      "/opt/ORV/ldap/wevinstinfo/wevinstances.ldif"),
                  0);
      }
      EXPECT_EQ(r.status, c.status) << line << "\n" << r.err;
      EXPECT_NE((r.err + r.out).find(c.message), std::string::npos) << line << "\n" << r.err << r.out;
    }
    // Answer 2 to the first question: no summary, nothing removed.
    const tooltest::Result declined = run("instdrop", {"-I", "inst1"}, "2\n");
    EXPECT_EQ(declined.status, 88) << declined.err;
    EXPECT_NE(declined.out.find("QMZIDP045I"), std::string::npos) << declined.out;
    EXPECT_EQ(declined.err.find("QMZIDP043I"), std::string::npos) << declined.err;
    EXPECT_TRUE(registered("inst1"));
    EXPECT_TRUE(CfgInst("inst1", nullptr, true).isDBInstanceConfigured());
    EXPECT_TRUE(registered("inst2"));
  });
}

// The database, its change log, and the database instance when it is not
// configured.
void giveDatabaseParts(bool changeLog) {
  if (!CfgInst("inst1", nullptr, true).isDBInstanceConfigured()) {
    ASSERT_EQ(addDBInstance("inst1", "inst1", nullptr, nullptr, false), 0);
  }
  ASSERT_EQ(addDatabase("inst1", "LDAPDB", "inst1", kPassword, "/home/inst1", true, false, nullptr, false, nullptr,
                        nullptr),
            0);
  if (changeLog) {
    ASSERT_EQ(addChangeLog("inst1", 0, 0, nullptr, false), 0);
  }
}

TEST(InstdropTool, TheFourOutcomes) {
  withInstance(false, [] {
    const std::string home = "/home/inst1/wevslapd-inst1";
    // -R: the change log goes with its database; the database and the
    // database instance are unconfigured and kept; so is the instance.
    ASSERT_NO_FATAL_FAILURE(giveDatabaseParts(true));
    const tooltest::Result unconfigured = run("instdrop", {"-I", "inst1", "-R", "-n"});
    ASSERT_EQ(unconfigured.status, 0) << unconfigured.err;
    EXPECT_NE(unconfigured.err.find("QMZIDP071I"), std::string::npos) << unconfigured.err;
    EXPECT_EQ(unconfigured.err.find("QMZIDP043I"), std::string::npos) << unconfigured.err;
    EXPECT_TRUE(registered("inst1"));
    EXPECT_FALSE(CfgInst("inst1", nullptr, true).isDBInstanceConfigured());
    EXPECT_FALSE(CfgInst("inst1", nullptr, true).isDatabaseConfigured());
    EXPECT_TRUE(cmdDoesQX7InstanceExist("inst1"));
    EXPECT_TRUE(cmdDoesDatabaseExist("inst1", "LDAPDB"));
    EXPECT_FALSE(cmdDoesDatabaseExist("inst1", "ldapclog"));

    // -R -r: everything of the database instance destroyed, the instance
    // kept.
    ASSERT_NO_FATAL_FAILURE(giveDatabaseParts(true));
    const tooltest::Result destroyed = run("instdrop", {"-I", "inst1", "-R", "-r", "-n"});
    ASSERT_EQ(destroyed.status, 0) << destroyed.err;
    EXPECT_NE(destroyed.err.find("QMZIDP044I"), std::string::npos) << destroyed.err;
    EXPECT_TRUE(registered("inst1"));
    EXPECT_FALSE(cmdDoesQX7InstanceExist("inst1"));

    // -r: destroyed, and the instance removed.
    ASSERT_NO_FATAL_FAILURE(giveDatabaseParts(true));
    const tooltest::Result all = run("instdrop", {"-I", "inst1", "-r", "-n"});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_NE(all.err.find("QMZIDP043I"), std::string::npos) << all.err;
    EXPECT_FALSE(registered("inst1"));
    EXPECT_FALSE(setuptest::exists(home));
    EXPECT_FALSE(cmdDoesQX7InstanceExist("inst1"));

    // Neither: the instance goes, the database instance and its database
    // stay in the relational database.
    ASSERT_EQ(addInstance("inst1", "/home/inst1", 1389, 1636, 13538, 13539, kAddresses, "again",
                          "seed-of-inst1-0123456789"),
              0);
    ASSERT_NO_FATAL_FAILURE(giveDatabaseParts(false));
    const tooltest::Result plain = run("instdrop", {"-I", "inst1", "-n"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(plain.err.find("QMZIDP071I"), std::string::npos) << plain.err;
    EXPECT_FALSE(registered("inst1"));
    EXPECT_FALSE(setuptest::exists(home));
    EXPECT_TRUE(cmdDoesQX7InstanceExist("inst1"));
    EXPECT_TRUE(cmdDoesDatabaseExist("inst1", "LDAPDB"));
  });
}

// What instdrop -r meets of an instance besides what its tools made: files
// of others in its folders, or its folders removed, configuration and all
// (so the database instance is no longer recorded). Either way the instance
// goes whole, database instance, catalog and services included, and can be
// made again.
TEST(InstdropTool, RemovesWhatItDidNotMakeAndWhatIsAlreadyGone) {
  withInstance(false, [] {
    const std::string home = "/home/inst1/wevslapd-inst1";
    struct Case {
      const char *what;
      const char *prepare;
    };
    const Case cases[] = {
        {"files of others in its folders",
         "echo x > /home/inst1/wevslapd-inst1/logs/others.log && mkdir /home/inst1/wevslapd-inst1/etc/mine && "
         "echo y > /home/inst1/wevslapd-inst1/etc/mine/notes && echo z > /home/inst1/wevslapd-inst1/tmp/core"},
        {"its folders removed", "rm -rf /home/inst1/wevslapd-inst1"},
    };
    bool first = true;
    for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      if (!first) {
        ASSERT_EQ(addInstance("inst1", "/home/inst1", 1389, 1636, 13538, 13539, kAddresses, "again",
                              "seed-of-inst1-0123456789"),
                  0);
      }
      first = false;
      ASSERT_NO_FATAL_FAILURE(giveDatabaseParts(true));
      ASSERT_EQ(wevtest::runCommand(c.prepare), 0);
      const tooltest::Result dropped = run("instdrop", {"-I", "inst1", "-r", "-n"});
      EXPECT_EQ(dropped.status, 0) << dropped.err;
      EXPECT_FALSE(registered("inst1"));
      EXPECT_FALSE(setuptest::exists(home));
      EXPECT_FALSE(cmdDoesQX7InstanceExist("inst1")) << dropped.err;
      EXPECT_NE(wevtest::runCommand("getent services inst1svcwev >/dev/null"), 0) << dropped.err;
    }
    // Made again, database instance and all.
    ASSERT_EQ(addInstance("inst1", "/home/inst1", 1389, 1636, 13538, 13539, kAddresses, "made again",
                          "seed-of-inst1-0123456789"),
              0);
    EXPECT_EQ(addDBInstance("inst1", "inst1", nullptr, nullptr, false), 0);
    EXPECT_TRUE(cmdDoesQX7InstanceExist("inst1"));
  });
}

} // namespace
