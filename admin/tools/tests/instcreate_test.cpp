// instcreate_test.cpp - instcreate in a sandbox with an installation of the
// build and the database programs: each refused command line in the order
// the checks run, leaving nothing behind; the confirmation question; a
// failing database-instance step that takes the new instance away again;
// and a real creation whose server, started through the script runner,
// answers on the new ports; and the migration of a backup of every earlier
// release into a new instance its server runs on.
#include "admin/cmdtools/include/cmdtools.h"
#include "admin/cmdtools/include/instsetup.h"
#include "admin/cmdtools/tests/instsetup_env.h"
#include "admin/instance/include/cfginst.h"
#include "admin/instance/include/instutils.h"
#include "admin/tools/tests/tool_run.h"
#include "admin/upgrade/tests/backups.h"
#include "admin/upgrade/tests/install_env.h"
#include "platform/qx7/admin/tests/admin_env.h"
#include "tests/support/read_file.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using setuptest::exists;
using tooltest::run;
using WEVInstanceUtils::CfgInst;
using WEVInstanceUtils::ServerInstanceRepository;

const char kSeed[] = "seed-of-inst1-0123456789";
const std::string kHome = "/home/inst1/wevslapd-inst1";

bool registered(const char *name) { return ServerInstanceRepository().doesInstanceExist(name); }

// The sandbox with the installation, the database programs, the owner inst1
// in the group wevldap and root in inst1's primary group, and a registered
// instance "other" (ports 2389, 2636, 23538, 23539) with its database
// instance configured.
void withOwner(const std::function<void()> &body) {
  setuptest::withInstall(
      [&] {
        ASSERT_EQ(wevtest::runCommand("usermod -aG wevldap inst1 && usermod -aG inst1 root"), 0);
        insttest::InstanceSpec other = insttest::named("other", 2389, 2636, 23538, 23539);
        other.dbInstance = "other";
        ASSERT_NO_FATAL_FAILURE(insttest::makeInstance(other));
        setenv("QX7INSTANCE", "inst1", 1);
        body();
      },
      [] {
        ASSERT_NO_FATAL_FAILURE(qx7admtest::makeInstall());
        qx7admtest::addUser("inst1", "Db-pw-4711");
      });
}

std::vector<std::string> creation(std::vector<std::string> extra) {
  std::vector<std::string> args{"-I", "inst1", "-e", kSeed, "-p", "1389", "-s", "1636", "-a", "13538", "-c", "13539"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

void expectNothingMade(const std::string &why) {
  EXPECT_FALSE(registered("inst1")) << why;
  EXPECT_FALSE(exists(kHome)) << why;
}

TEST(Instcreate, RefusalsInCheckOrderLeaveNothing) {
  withOwner([] {
    ASSERT_EQ(wevtest::runCommand("useradd -M outsider && mkdir /home/locked /home/small && chmod 0750 /home/locked "
                                  "&& mount -t tmpfs -o size=8m tmpfs /home/small && chmod 0777 /home/small"),
              0);
    struct Case {
      std::vector<std::string> args;
      const char *message;
      int status;
      const char *asUser = nullptr;
    };
    const Case cases[] = {
        {{"-C", "-I", "inst1", "-n"}, "QMZICR115E", 32},
        {creation({"-n"}), "QMZCTL112E", 19, "inst1"},
        {{"-C", "-I", "other", "-n"}, "QMZICR117E", 68},
        {{"-I", "bad!nm", "-e", kSeed, "-n"}, "QMZICR008E", 64},
        {{"-I", "ROOT", "-e", kSeed, "-n"}, "QMZICR008E", 64},
        {{"-I", "nouser", "-e", kSeed, "-n"}, "QMZICR011E", 49},
        {{"-I", "outsider", "-e", kSeed, "-n"}, "QMZICR101E", 19},
        {creation({"-l", "/home/small", "-n"}), "QMZICR080E", 89},
        {creation({"-l", "/home/locked", "-n"}), "QMZICR122E", 50},
        {{"-I", "inst1", "-e", kSeed, "-p", "1389", "-c", "1389", "-n"}, "QMZICR94E", 89},
        {{"-I", "inst1", "-e", kSeed, "-s", "2389", "-n"}, "QMZICR095E Port '2389'", 89},
        {{"-I", "inst1", "-n"}, "QMZICR018E", 89},
        {{"-I", "inst1", "-e", "short", "-n"}, "QMZICR92E", 89},
        {{"-I", "inst1", "-e", std::string(1017, 'x'), "-n"}, "QMZICR92E", 89},
        {{"-I", "inst1", "-e", "seed with blanks", "-n"}, "QMZICR92E", 89},
    };
    // The non-root case needs a repository the owner may write, so that
    // the check of the caller is the one that refuses.
    ServerInstanceRepository().getBindStatus();
    for (const Case &c : cases) {
      std::string line;
      for (const std::string &a : c.args) line += " [" + a.substr(0, 40) + "]";
      if (c.asUser)
        ASSERT_EQ(wevtest::runCommand("chmod 0777 /opt/ORV/ldap/wevinstinfo && chmod 0666 "
                                      "/opt/ORV/ldap/wevinstinfo/wevinstances.ldif"),
                  0);
      const tooltest::Result r = run("instcreate", c.args, "", c.asUser);
      if (c.asUser)
        ASSERT_EQ(wevtest::runCommand("chmod 0755 /opt/ORV/ldap/wevinstinfo && chmod 0644 "
                                      "/opt/ORV/ldap/wevinstinfo/wevinstances.ldif"),
                  0);
      EXPECT_EQ(r.status, c.status) << line << "\n" << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << line << "\n" << r.err;
      expectNothingMade(line);
    }

    // Any answer but 1 or 2 repeats the question; 2 ends with 88.
    const tooltest::Result declined = run("instcreate", creation({}), "3\nyes\n2\n");
    EXPECT_EQ(declined.status, 88) << declined.err;
    size_t asked = 0;
    for (size_t at = declined.out.find("Do you want to"); at != std::string::npos;
         at = declined.out.find("Do you want to", at + 1))
      ++asked;
    EXPECT_EQ(asked, 3u) << declined.out;
    EXPECT_NE(declined.err.find("QMZICR020I A new directory server instance 'inst1' will be created."),
              std::string::npos)
        << declined.err;
    EXPECT_EQ(declined.err.find(kSeed), std::string::npos) << "the seed is never shown";
    expectNothingMade("declined");

    // The database-instance step fails (its creation program refuses): the
    // new instance goes again.
    const std::string icrt = std::string(qx7admtest::kInstall) + "/instance/qx7icrt";
    char target[4096] = {};
    ASSERT_GT(readlink(icrt.c_str(), target, sizeof target - 1), 0);
    ASSERT_EQ(unlink(icrt.c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(setuptest::writeFile(icrt, "#!/bin/sh\nexit 1\n"));
    ASSERT_EQ(chmod(icrt.c_str(), 0755), 0);
    const tooltest::Result failed = run("instcreate", creation({"-n"}));
    EXPECT_NE(failed.status, 0) << failed.err;
    EXPECT_NE(failed.err.find("QMZICR024W"), std::string::npos) << failed.err;
    expectNothingMade("a failing database instance");
    ASSERT_EQ(unlink(icrt.c_str()), 0);
    ASSERT_EQ(symlink(target, icrt.c_str()), 0);
  });
}

std::vector<std::string> cmdline(const std::string &pid) {
  const std::string raw = wevtest::readFile("/proc/" + pid + "/cmdline");
  std::vector<std::string> words;
  std::string w;
  for (char c : raw) {
    if (c == '\0') {
      words.push_back(w);
      w.clear();
    } else {
      w += c;
    }
  }
  return words;
}

TEST(Instcreate, MakesAnInstanceItsServerRunsOn) {
  withOwner([] {
    qx7admtest::StopAtEnd stopDatabase;
    const tooltest::Result made = run("instcreate", creation({"-i", "127.0.0.1", "-n"}));
    ASSERT_EQ(made.status, 0) << made.err << wevtest::readFile("/var/wevldap/qx7clicmds.log");
    EXPECT_TRUE(registered("inst1"));
    {
      CfgInst cfg("inst1", nullptr, true);
      char *db = nullptr;
      ASSERT_EQ(cfg.getDbInstance(&db), 0);
      EXPECT_STREQ(db, "inst1");
      free(db);
    }
    ASSERT_EQ(loadDbUtilsShared(), 0);
    EXPECT_TRUE(cmdDoesQX7InstanceExist("inst1"));
    EXPECT_EQ(wevtest::runCommand("pgrep -u inst1 -x postgres >/dev/null"), 0) << "the database instance runs";

    const tooltest::Result listed = run("instlist", {"-r"});
    EXPECT_EQ(tooltest::lines(listed.err).back(),
              "inst1#6.0#/home/inst1#ORV Melvar Directory Server Instance V6.0#127.0.0.1#1389#1636#13538#13539"
              "#Directory Server");

    // The directory database (the next tool's work, done here through the
    // library), so that the server serves more than its configuration.
    cmdSetQX7CommandLogFile("/var/wevldap/qx7clicmds.log");
    cmdSetQX7LogFile("/var/wevldap/qx7cli.log");
    ASSERT_EQ(addDatabase("inst1", "LDAPDB", "inst1", "Db-pw-4711", "/home/inst1", true, false, nullptr, false,
                          nullptr, nullptr),
              0)
        << wevtest::readFile("/var/wevldap/qx7clicmds.log");
    ASSERT_EQ(CfgInst("inst1", nullptr, true).setAdminDNPW("cn=root", "Adm-pw-1234"), 0);

    // The instance library starts the server through the runner copy, which
    // passes the words on in their order (-d is the runner's own).
    tooltest::StopServer stopServer{"inst1"};
    ASSERT_NO_FATAL_FAILURE(tooltest::startServer("inst1", 1389));
    const std::string config = kHome + "/etc/orvslapd.conf";
    std::string pid;
    ASSERT_EQ(wevtest::runCommand("cat " + kHome + "/tmp/slapd.pid", &pid), 0);
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
    EXPECT_EQ(cmdline(pid),
              (std::vector<std::string>{setuptest::kInstall + "/sbin/orvslapd", "-I", "inst1", "-f", config}));
    std::string out;
    EXPECT_EQ(wevtest::runCommand("ldapsearch -LLL -x -H ldap://127.0.0.1:1389 -b '' -s base '(objectclass=*)' "
                                  "supportedldapversion namingcontexts",
                                  &out),
              0)
        << out;
    EXPECT_NE(out.find("supportedLDAPVersion: 3"), std::string::npos) << out;
    EXPECT_NE(out.find("namingContexts: cn=schema"), std::string::npos) << out;
    EXPECT_EQ(wevtest::runCommand("ldapsearch -LLL -x -H ldap://127.0.0.1:1389 -b cn=schema -s base "
                                  "'(objectclass=*)' objectclasses",
                                  &out),
              0)
        << out;
    EXPECT_NE(out.find("objectClasses: ( 2.5.6.0 NAME 'top'"), std::string::npos) << out.substr(0, 2000);
  });
}

std::vector<std::string> migration(const std::string &backup, std::vector<std::string> extra) {
  std::vector<std::string> args{"instmigrate", "-I", "inst1", "-u", backup, "-e", kSeed, "-i", "127.0.0.1", "-n"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

TEST(Instmigrate, EveryReleasesBackupBecomesAnInstanceItsServerRunsOn) {
  withOwner([] {
    qx7admtest::StopAtEnd stopDatabase;
    uptest::BackupOptions opt;
    opt.database = false;
    opt.changeLog = false;
    // A colliding modified definition keeps a migrated server from
    // starting until it is resolved: not what is shown here.
    opt.collision = false;

    // Without the earlier releases' shipped files the migration fails after
    // the instance was made: the instance goes again.
    uptest::makeBackup("/home/backup-failing", "5.2", opt);
    const tooltest::Result failed = run("instcreate", migration("/home/backup-failing", {}));
    EXPECT_NE(failed.status, 0) << failed.err;
    EXPECT_NE(failed.err.find("QMZICR024W"), std::string::npos) << failed.err;
    EXPECT_NE(failed.err.find("QMZMIG017E"), std::string::npos) << failed.err;
    expectNothingMade("a failing migration");

    ASSERT_NO_FATAL_FAILURE(uptest::installEarlierReleases());
    struct Case {
      const char *release;
      std::vector<std::string> extra;
      const char *ports; // as instlist -r shows them
      int port;
    };
    const Case cases[] = {
        // No daemon in the configuration of the two oldest releases: its
        // ports are generated.
        {"3.2.2", {}, "#1389#1636#3538#3539#", 1389},
        {"4.1", {}, "#1389#1636#3538#3539#", 1389},
        {"5.1", {}, "#1389#1636#13538#13539#", 1389},
        // A port given wins over the backup's.
        {"5.2", {"-p", "1489", "-c", "14539"}, "#1489#1636#13538#14539#", 1489},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(c.release);
      const std::string backup = std::string("/home/backup-") + c.release;
      uptest::makeBackup(backup, c.release, opt);
      const tooltest::Result made = run("instcreate", migration(backup, c.extra));
      ASSERT_EQ(made.status, 0) << made.err << wevtest::readFile("/var/wevldap/qx7clicmds.log");
      EXPECT_NE(made.err.find("QMZMIG029I Data from directory '" + backup + "' will be migrated"), std::string::npos)
          << made.err;
      EXPECT_NE(made.err.find("QMZMIG027I Successfully migrated the directory server instance, 'inst1'"),
                std::string::npos)
          << made.err;
      EXPECT_NE(made.err.find("QMZICR031I Adding database instance 'inst1'"), std::string::npos) << made.err;
      EXPECT_TRUE(registered("inst1"));
      const tooltest::Result listed = run("instlist", {"-r"});
      EXPECT_NE(listed.err.find("inst1#6.0#/home/inst1#"), std::string::npos) << listed.err;
      EXPECT_NE(listed.err.find(c.ports), std::string::npos) << listed.err;
      EXPECT_NE(wevtest::readFile(kHome + "/etc/V3.user.at").find(uptest::kAddedAttrOid), std::string::npos);
      {
        CfgInst cfg("inst1", nullptr, true);
        char *db = nullptr;
        ASSERT_EQ(cfg.getDbInstance(&db), 0);
        EXPECT_STREQ(db, "inst1");
        free(db);
        // The backup's administrator password was in the earlier key's
        // encoding: set anew, as an administrator would.
        ASSERT_EQ(cfg.setAdminDNPW("cn=root", "Adm-pw-1234"), 0);
      }
      {
        tooltest::StopServer stopServer{"inst1"};
        ASSERT_NO_FATAL_FAILURE(tooltest::startServer("inst1", c.port));
        std::string out;
        EXPECT_EQ(wevtest::runCommand("ldapsearch -LLL -x -H ldap://127.0.0.1:" + std::to_string(c.port) +
                                          " -b cn=schema -s base '(objectclass=*)' attributetypes",
                                      &out),
                  0)
            << out;
        EXPECT_NE(out.find(uptest::kAddedAttr), std::string::npos) << "the migrated schema is served";
      }
      ASSERT_EQ(removeInstance("inst1"), 0);
    }

    // Refusals of what the backup holds, before anything is made.
    uptest::makeBackup("/home/backup-6.0", "6.0", opt);
    uptest::BackupOptions lost = opt;
    lost.database = true; // its database instance dbinst1 is not on this system
    uptest::makeBackup("/home/backup-lost", "5.2", lost);
    // Configurations cut off with other data after them, or unreadable.
    uptest::makeBackup("/home/backup-cut", "5.2", opt);
    uptest::makeBackup("/home/backup-unreadable", "5.2", opt);
    ASSERT_EQ(wevtest::runCommand("F=/home/backup-cut/etc/orvslapd.conf; head -n 30 $F > $F.x && "
                                  "printf '\\001\\002 garbage\\n' >> $F.x && mv $F.x $F && "
                                  "F=/home/backup-unreadable/etc/orvslapd.conf; : > $F"),
              0);
    struct Refusal {
      std::vector<std::string> args;
      const char *message;
      int status;
    };
    const Refusal refusals[] = {
        {migration("/home/backup-6.0", {}), "QMZMIG019E", 92},
        {migration("/home/backup-lost", {}), "QMZMIG040E", 32},
        {migration("/home/backup-cut", {}),
         "QMZMIG052E The configuration file '/home/backup-cut/etc/orvslapd.conf' is damaged at line 31", 89},
        {migration("/home/backup-unreadable", {}),
         "QMZMIG053E The configuration file '/home/backup-unreadable/etc/orvslapd.conf' cannot be read", 1},
        // A given port equal to one taken from the backup.
        {migration("/home/backup-5.1", {"-p", "1636"}), "QMZICR94E", 89},
    };
    for (const Refusal &r : refusals) {
      const tooltest::Result refused = run("instcreate", r.args);
      EXPECT_EQ(refused.status, r.status) << r.args[4] << "\n" << refused.err;
      EXPECT_NE(refused.err.find(r.message), std::string::npos) << r.args[4] << "\n" << refused.err;
      expectNothingMade(r.args[4]);
    }

    // The backup's database instance is on this system (the one the
    // migrations above made, which the removals kept): the migration keeps
    // it, after the answer that lets its missing database go, and nothing
    // creates it anew.
    uptest::BackupOptions kept = opt;
    kept.database = true;
    kept.dbInstance = "inst1";
    kept.dbLocation = "/home/inst1";
    uptest::makeBackup("/home/backup-kept", "5.2", kept);
    std::vector<std::string> args = migration("/home/backup-kept", {});
    args.pop_back(); // -n: the questions are answered
    const tooltest::Result keeping = run("instcreate", args, "1\n1\n");
    ASSERT_EQ(keeping.status, 0) << keeping.err << keeping.out;
    EXPECT_NE(keeping.err.find("QMZMIG037I The QX7 database instance, 'inst1'"), std::string::npos) << keeping.err;
    EXPECT_NE(keeping.out.find("QMZMIG032I"), std::string::npos) << keeping.out;
    EXPECT_EQ(keeping.err.find("QMZICR031I"), std::string::npos) << "no database-instance step: " << keeping.err;
    CfgInst cfg("inst1", nullptr, true);
    char *db = nullptr;
    ASSERT_EQ(cfg.getDbInstance(&db), 0);
    EXPECT_STREQ(db, "inst1");
    free(db);
    char *name = nullptr;
    EXPECT_NE(cfg.getDbName(&name), 0) << "the backup's missing database is not carried over: " << name;
    free(name);
  });
}

} // namespace
