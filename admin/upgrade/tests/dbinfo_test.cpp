// dbinfo_test.cpp - the database decisions of a migration against a real
// database instance made through the database library in the sandbox: the
// backup's instance, database and change-log database present or absent,
// in no-prompt mode and with answers on standard input; and the catalog
// entries after the step into 5.1, with a failing catalog.
#include "admin/upgrade/include/upgrade.h"
#include "admin/upgrade/tests/backups.h"
#include "admin/upgrade/tests/install_env.h"

#include "admin/cmdtools/include/cmdtools.h"
#include "admin/cmdtools/include/instsetup.h"
#include "admin/cmdtools/tests/instsetup_env.h"
#include "admin/cmdtools/tests/owner_server.h"
#include "admin/instance/include/cfginst.h"
#include "admin/instance/include/instutils.h"
#include "platform/qx7/admin/tests/admin_env.h"
#include "tests/support/read_file.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>


#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace fs = std::filesystem;

namespace {

using ownertest::lower;
using ownertest::qx7;

// One string serves as the password of the system account inst1, as the database password in
// addDatabase, and as the value setAdminAndPassword stores after the migration, so the three stay
// in step.
const char kPassword[] = "Db-pw-4711";
// The list ends with a null pointer because addInstance is given no count.
char *kAddresses[] = {const_cast<char *>("127.0.0.1"), nullptr};

// An instance inst1 with its database instance inst1 and database LDAPDB
// (alias ldapqx7b) at /home/inst1; no change-log database.
void withDatabase(const std::function<void()> &body) {
  // The second lambda supplies the database installation and the account inst1 that the first one
  // builds on; the first makes the directory instance, the database instance and the database,
  // then runs the test's body.
  setuptest::withInstall(
      [&] {
        // A scope object does the stopping because a failed ASSERT returns from the lambda at once
        // and would skip a call placed after body().
        qx7admtest::StopAtEnd stop;
        // installEarlierReleases holds an ASSERT of its own, which ends just that helper; the
        // wrapper makes such a failure end this lambda too.
        ASSERT_NO_FATAL_FAILURE(uptest::installEarlierReleases());
        ASSERT_EQ(loadDbUtilsShared(), 0);
        // The log names are set before the first database command, so that the addDatabase failure
        // message below can print the command log.
        cmdSetQX7CommandLogFile("/var/wevldap/qx7clicmds.log");
        cmdSetQX7LogFile("/var/wevldap/qx7cli.log");
        ASSERT_EQ(addInstance("inst1", "/home/inst1", 1389, 1636, 13538, 13539, kAddresses, "migration test",
                              "seed-of-inst1-0123456789"),
                  0);
        ASSERT_EQ(addDBInstance("inst1", "inst1", nullptr, nullptr, false), 0);
        ASSERT_EQ(addDatabase("inst1", "LDAPDB", "inst1", kPassword, "/home/inst1", true, false, nullptr, false,
                              nullptr, nullptr),
                  0)
            << wevtest::readFile("/var/wevldap/qx7clicmds.log");
        body();
      },
      [] {
        ASSERT_NO_FATAL_FAILURE(qx7admtest::makeInstall());
        qx7admtest::addUser("inst1", kPassword);
      });
}

// Standard input reads answers.
void answers(const std::string &text) {
  // Reopening stdin on the file drops whatever an earlier call left unread, so a decision starts
  // with the first line of its own answers. The ASSERT ends this helper alone, and the calling
  // test goes on.
  setuptest::writeFile("/var/wevldap/answers", text);
  ASSERT_NE(freopen("/var/wevldap/answers", "r", stdin), nullptr);
}

// What one call of checkMigDBInfo yields: its return code, the three presence flags, the database
// instance name it leaves behind, and the text it wrote to each stream.
struct Decision {
  int rc;
  bool instance, db, changeLog;
  std::string dbInstance, out, err;
};

// Runs one decision for a 5.2 backup. The caller's name is "given1" in every run, which differs
// from the names in the backups, so the result shows whether the name was kept or replaced. The
// flag given says that the user supplied that name.
Decision decide(const std::string &backup, bool noPrompt, bool given = false) {
  Decision d{};
  // The name lives on the heap because checkMigDBInfo may put another string in its place, and
  // whatever pointer is there afterwards is freed here.
  char *inst = strdup("given1");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // Both streams are captured around the call, since questions go to standard output and errors
  // and warnings to standard error, and the tests look for them separately.
  d.rc = checkMigDBInfo(backup.c_str(), noPrompt, &inst, "5.2", given, &d.instance, &d.db, &d.changeLog);
  d.out = testing::internal::GetCapturedStdout();
  d.err = testing::internal::GetCapturedStderr();
  // A std::string must not be built from a null pointer, so a null name becomes an empty one.
  d.dbInstance = inst ? inst : "";
  free(inst);
  return d;
}

// Goes down the chain of database instance, database and change-log database, with a backup that
// breaks it at each point. A missing link gives 32 in no-prompt mode; with questions allowed, the
// answer 1 gives 0 and the answer 2 gives 88.
TEST(CheckMigDBInfo, AgainstARealDatabaseInstance) {
  withDatabase([] {
    // Returns the directory it was given, so that a backup can be made and named in one constant.
    // The location is the real one of the fixture's database instance; the names are what varies.
    auto backup = [](const std::string &dir, const std::string &inst, const std::string &db, bool clog,
                     const std::string &clogDb = "ldapclog") {
      uptest::BackupOptions o;
      o.dbInstance = inst;
      o.dbName = db;
      o.changeLog = clog;
      o.changeLogDb = clogDb;
      o.dbLocation = "/home/inst1";
      uptest::makeBackup(dir, "5.2", o);
      return dir;
    };
    // Against the fixture's inst1 and LDAPDB, the first backup names an absent instance, the
    // second an absent database in a present instance, and the third an absent change-log database
    // behind two present links. The fourth has no change-log entry at all, which is not the same
    // as naming one that is absent.
    const std::string noInst = backup("/home/b-noinst", "noinst", "LDAPDB", true);
    const std::string noDb = backup("/home/b-nodb", "inst1", "NODB", true);
    const std::string noClog = backup("/home/b-noclog", "inst1", "LDAPDB", true, "NOCLOG");
    const std::string noClogEntry = backup("/home/b-noentry", "inst1", "LDAPDB", false);

    Decision d = decide(noInst, true);
    EXPECT_EQ(d.rc, 32);
    EXPECT_NE(d.err.find("QMZMIG040E"), std::string::npos) << d.err;
    EXPECT_EQ(d.out.find("QMZMIG031I"), std::string::npos) << "no question in no-prompt mode";

    // Other answers repeat the question; "2" leaves, "1" goes on.
    answers("x\n3\n2\n");
    d = decide(noInst, false);
    EXPECT_EQ(d.rc, 88);
    size_t first = d.out.find("QMZMIG031I");
    ASSERT_NE(first, std::string::npos) << d.out;
    EXPECT_NE(d.out.find("QMZMIG031I", d.out.find("QMZMIG031I", first + 1) + 1), std::string::npos)
        << "asked three times: " << d.out;
    answers("1\n");
    d = decide(noInst, false);
    EXPECT_EQ(d.rc, 0);
    // Without the instance the database and the change log count as absent too, although the
    // backup names both. The caller's "given1" stays, as there is no instance from the backup to
    // replace it.
    EXPECT_FALSE(d.instance || d.db || d.changeLog);
    EXPECT_EQ(d.dbInstance, "given1");

    // This is the one run in which the name counts as given by the user. The backup's inst1 exists
    // and wins, so the override warning for 'given1' comes in the same output as the error about
    // the missing database.
    d = decide(noDb, true, true);
    EXPECT_EQ(d.rc, 32);
    EXPECT_NE(d.err.find("QMZMIG041E"), std::string::npos) << d.err;
    EXPECT_NE(d.err.find("QMZMIG047W The database instance name , 'given1', is being overridden by the database "
                         "instance information from the backed up configuration file. The database instance "
                         "name, 'inst1' will be used instead."),
              std::string::npos)
        << d.err;
    answers("1\n");
    d = decide(noDb, false);
    EXPECT_EQ(d.rc, 0);
    // Going on without the database keeps the instance: its flag is true and its name replaces
    // "given1", while the change-log flag is false along with the database's.
    EXPECT_TRUE(d.instance);
    EXPECT_FALSE(d.db || d.changeLog);
    EXPECT_EQ(d.dbInstance, "inst1");
    EXPECT_NE(d.out.find("QMZMIG032I"), std::string::npos);

    d = decide(noClog, true);
    EXPECT_EQ(d.rc, 32);
    EXPECT_NE(d.err.find("QMZMIG042E"), std::string::npos) << d.err;
    answers("2\n");
    d = decide(noClog, false);
    EXPECT_EQ(d.rc, 88);
    EXPECT_NE(d.out.find("QMZMIG033I"), std::string::npos);

    // A backup without a change-log entry lacks nothing, so even no-prompt mode returns 0, with a
    // message on standard error. The backup before it, which names NOCLOG, returned 32 in the same
    // mode.
    d = decide(noClogEntry, true);
    EXPECT_EQ(d.rc, 0);
    EXPECT_TRUE(d.instance && d.db);
    EXPECT_FALSE(d.changeLog);
    EXPECT_NE(d.err.find("QMZMIG038I The database, 'LDAPDB'"), std::string::npos) << d.err;

    // The database instance is there, its owner account is not: 46 and 32,
    // even when questions may be asked.
    ASSERT_EQ(wevtest::runCommand("userdel -f inst1"), 0);
    // This comes last because removing the account spoils the fixture for the other decisions. No
    // new answers are supplied, since the call has to refuse without asking.
    d = decide(noClogEntry, false);
    EXPECT_EQ(d.rc, 32);
    EXPECT_NE(d.err.find("QMZMIG046E The QX7 database instance, 'inst1', from the backed up configuration file was "
                         "found on the system. However, a matching user ID does not exist on the operating system."),
              std::string::npos)
        << d.err;
  });
}

// Migrates a 4.1 backup with its database and change log kept, then reads the real database
// catalog. Afterwards it calls catalogDbServerAuth directly, with the node taken away, to see that
// a failure leaves the old entry in place.
TEST(CatalogDbServerAuth, AfterTheStepIntoFiveOne) {
  withDatabase([] {
    uptest::BackupOptions o;
    o.dbInstance = "inst1";
    o.dbName = "LDAPDB";
    o.dbLocation = "/home/inst1";
    uptest::makeBackup("/home/b41", "4.1", o);
    // The fixture has no change-log database. It is added here so that the third flag comes out
    // true and the alias ldapclgb has a database behind it.
    ASSERT_EQ(addChangeLog("inst1", 0, 0, nullptr, false), 0) << wevtest::readFile("/var/wevldap/qx7clicmds.log");
    char *inst = strdup("inst1");
    bool pi = false, pd = false, pc = false;
    testing::internal::CaptureStderr();
    // The capture ends once on either path: on failure the streamed message fetches it and the
    // ASSERT returns, and on success that message is not evaluated and the next statement fetches
    // it.
    ASSERT_EQ(checkMigDBInfo("/home/b41", true, &inst, "4.1", false, &pi, &pd, &pc), 0)
        << testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(pi && pd && pc);
    // migrateInstance takes pointers to writable characters, so the arguments are arrays and not
    // string literals.
    char v[] = "4.1", name[] = "inst1", dir[] = "/home/b41";
    testing::internal::CaptureStderr();
    int rc = migrateInstance(v, name, dir, pi, pd, pc);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(rc, 0) << err;
    // The listing is put in lower case, so the names searched for below must be written in lower
    // case as well.
    std::string list = lower(qx7({"list", "database", "directory"}));
    for (const char *alias : {"alias=ldapqx7b", "alias=ldapclgb"}) {
      size_t at = list.find(alias);
      ASSERT_NE(at, std::string::npos) << list;
      // The piece runs from the alias to the end of its line, so that the node and authentication
      // of one entry cannot satisfy the check for the other. On a last line without a newline,
      // substr stops at the end of the text.
      std::string entry = list.substr(at, list.find('\n', at) - at);
      EXPECT_NE(entry.find("node=ldapqx7n"), std::string::npos) << entry;
      EXPECT_NE(entry.find("authentication=server"), std::string::npos) << entry;
    }

    // A catalog that fails (no node to catalog at) puts the entry back and
    // fails the call.
    fs::create_directories("/home/inst1/wevslapd-inst1/tmp");
    // catalogDbServerAuth reads orvslapd.conf from the directory it is given, and a finished
    // migration has cleared that file out of tmp, so the installed one is copied back.
    fs::copy_file("/home/inst1/wevslapd-inst1/etc/orvslapd.conf", "/home/inst1/wevslapd-inst1/tmp/orvslapd.conf",
                  fs::copy_options::overwrite_existing);
    ASSERT_TRUE(cmdUncatalogInstanceNode("inst1"));
    EXPECT_EQ(catalogDbServerAuth(true, false, "/home/inst1/wevslapd-inst1/tmp", inst), 1);
    // A return of 1 alone would not show that the old entry survived; the listing must still hold
    // the alias after the failed attempt.
    EXPECT_NE(lower(qx7({"list", "database", "directory"})).find("ldapqx7b"), std::string::npos);
    free(inst);
  });
}

// Runs body while the directory server of inst1 is serving, started as the instance's owner. The
// server is stopped on leaving the function, so the callers can remove or change the instance
// afterwards.
void serveAs(const std::function<void()> &body) {
#if defined(__SANITIZE_ADDRESS__)
  ASSERT_EQ(wevtest::runCommand("/usr/sbin/setcap -r " + setuptest::kInstall + "/sbin/orvslapd"), 0);
#endif
  // Declared before the start, so that a failed start or a failed wait, both of which return
  // early, also passes through its destructor.
  ownertest::StopServer stop;
  ASSERT_EQ(ownertest::runAsOwner({"-e", "orvslapd", "-I", "inst1"}), 0);
  // A successful start command does not yet mean that the server answers, so body has to wait for
  // this; the server's output is attached if it never does.
  ASSERT_TRUE(ownertest::waitServing()) << wevtest::readFile("/var/wevldap/slapd.out");
  body();
}

void setAdminAndPassword() {
  WEVInstanceUtils::CfgInst cfg("inst1", nullptr, true);
  ASSERT_EQ(cfg.setAdminDNPW("cn=root", "Adm-pw-1234"), 0);
  ASSERT_EQ(cfg.setDbUserPW(kPassword), 0);
}

// An entry written by the earlier instance is served by the migrated one,
// which keeps the database.
TEST(MigratedInstance, ServesTheBackupsEntries) {
  // The instance is created, filled, removed, created again and migrated, while the database stays
  // the same throughout. Finding the entry at the end shows that the migrated configuration leads
  // to the old data.
  withDatabase([] {
    {
      WEVInstanceUtils::CfgInst cfg("inst1", nullptr, true);
      char suffix[] = "o=migrated";
      ASSERT_EQ(cfg.addSuffix(suffix), 0);
      ASSERT_EQ(cfg.setAdminDNPW("cn=root", "Adm-pw-1234"), 0);
    }
    serveAs([] {
      std::string out;
      // The doubled backslashes leave \n for the shell's printf, which turns them into the line
      // ends of the three-line entry piped into ldapadd.
      ASSERT_EQ(wevtest::runCommand("printf 'dn: o=migrated\\nobjectclass: organization\\no: migrated\\n' | "
                                    "ldapadd -x -H ldap://127.0.0.1:1389 -D cn=root -w Adm-pw-1234",
                                    &out),
                0)
          << out;
    });
    // The earlier instance goes; its database instance and database stay,
    // and so does the key of the directory's encrypted data, which the new
    // instance is made with.
    fs::copy_file("/home/inst1/wevslapd-inst1/etc/orvslapddir.ksf", "/home/dir.ksf");
    // The key file was copied to /home first, outside the instance's own directory, because this
    // call takes the earlier instance away.
    ASSERT_EQ(removeInstance("inst1"), 0);
    // The options repeat the real set-up: database LDAPDB in inst1, no change log, and the suffix
    // under which the entry was added. With another suffix or database name the search at the end
    // would not reach the entry.
    uptest::BackupOptions o;
    o.dbInstance = "inst1";
    o.dbName = "LDAPDB";
    o.changeLog = false;
    o.dbLocation = "/home/inst1";
    o.suffix = "o=migrated";
    o.collision = false;
    uptest::makeBackup("/home/b52", "5.2", o);
    ASSERT_EQ(addInstance("inst1", "/home/inst1", 1389, 1636, 13538, 13539, kAddresses, "migrated",
                          "seed-of-inst1-0123456789"),
              0);
    // addInstance has written a key file of its own, hence the overwrite. It must be replaced
    // before the server starts, or the new instance would use a key other than the one its
    // database was encrypted with.
    fs::copy_file("/home/dir.ksf", "/home/inst1/wevslapd-inst1/etc/orvslapddir.ksf",
                  fs::copy_options::overwrite_existing);
    char *inst = strdup("inst1");
    bool pi = false, pd = false, pc = false;
    testing::internal::CaptureStderr();
    int rc = checkMigDBInfo("/home/b52", true, &inst, "5.2", false, &pi, &pd, &pc);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(rc, 0) << err;
    ASSERT_TRUE(pi && pd);
    char v[] = "5.2", name[] = "inst1", dir[] = "/home/b52";
    testing::internal::CaptureStderr();
    rc = migrateInstance(v, name, dir, pi, pd, pc);
    err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(rc, 0) << err;
    free(inst);
    char link[512] = {};
    // readlink returns -1 if the path is no symbolic link and does not terminate what it writes;
    // the zeroed buffer and the spare byte keep the text terminated. A positive length shows that
    // the migrated instance has its link to a database instance.
    ASSERT_GT(readlink("/home/inst1/wevslapd-inst1/qx7instance", link, sizeof link - 1), 0);
    // The earlier instance's administrator and database password were in
    // its own key's encoding; the tool sets them anew.
    ASSERT_NO_FATAL_FAILURE(setAdminAndPassword());
    serveAs([] {
      std::string out;
      // The base scope reads the suffix entry itself, so a match cannot come from an entry below
      // it. The bind uses the password that setAdminAndPassword has just stored.
      EXPECT_EQ(wevtest::runCommand("ldapsearch -LLL -x -H ldap://127.0.0.1:1389 -D cn=root -w Adm-pw-1234 -b "
                                    "o=migrated -s base '(objectclass=*)' o",
                                    &out),
                0)
          << out << wevtest::readFile("/var/wevldap/slapd.out");
      EXPECT_NE(lower(out).find("o: migrated"), std::string::npos) << out;
    });
  });
}

} // namespace
