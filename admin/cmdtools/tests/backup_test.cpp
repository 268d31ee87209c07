// backup_test.cpp - backup and restore of an instance whose database lives
// in a real database instance in the sandbox: rows, schema file and
// configuration back after a restore with the present database and log
// settings kept, an image of a later backup of the same day left aside,
// the restore without the configuration, a restore into another database
// refused, the change log without its database and an instance without
// schema additions, and backups that fail at their stash copy and at the
// database image, leaving nothing behind.
#include "admin/cmdtools/include/backup.h"

#include "admin/cmdtools/include/cmdtools.h"
#include "admin/cmdtools/tests/cmdtools_test_util.h"
#include "admin/confadmin/tests/confadmin_env.h"
#include "admin/instance/include/cfginst.h"
#include "admin/instance/include/instutils.h"
#include "platform/qx7/admin/tests/admin_env.h"
#include "platform/qx7/include/sqlcli.h"
#include "security/include/aes_keydata.h"
#include "security/include/aes_keygen.h"
#include "support/include/catmsg.h"
#include "tests/support/crypto_kit.h"
#include "tests/support/read_file.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using cmdtest::StderrCapture;
using WEVInstanceUtils::CfgInst;

// The one name serves as database instance, its owning system user, database user ID and directory
// instance. It is also spelled out in kEtc, in the chown of makeInstance and in the expected
// messages, so a new name must be put in all of them.
const char kInst[] = "qxbkup1";
const char kPassword[] = "Bk-pw-77";
const std::string kEtc = "/opt/ORV/loc/wevslapd-qxbkup1/etc";
const std::string kConf = kEtc + "/orvslapd.conf";

// An existing file is rewritten in place, so it keeps its owner and mode, and a symbolic link
// would be followed. The ASSERT returns only from this function, which is why callers wrap the
// call in ASSERT_NO_FATAL_FAILURE.
void writeFile(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

// A direct connection to DIRDB that looks at the rows without going through the tools under test.
// The tests keep each one in a short scope, so none is still connected when a backup or restore
// starts.
struct Cli {
  SQLHENV env = 0;
  SQLHDBC dbc = 0;
  bool ok = false;
  // A constructor cannot use a fatal assertion, so the outcome is kept in ok and whoever makes a
  // Cli has to check it before running statements.
  Cli() {
    SQLAllocEnv(&env);
    SQLAllocConnect(env, &dbc);
    ok = SQLConnect(dbc, (SQLCHAR *)"DIRDB", SQL_NTS, (SQLCHAR *)kInst, SQL_NTS, (SQLCHAR *)kPassword, SQL_NTS) ==
         SQL_SUCCESS;
  }
  ~Cli() {
    // Only a connection that was made is disconnected. The handles are then freed in the reverse
    // order of their allocation, the connection before its environment.
    if (ok) SQLDisconnect(dbc);
    SQLFreeConnect(dbc);
    SQLFreeEnv(env);
  }
  SQLRETURN run(const std::string &text) {
    SQLHSTMT st = 0;
    SQLAllocStmt(dbc, &st);
    SQLRETURN rc = SQLExecDirect(st, (SQLCHAR *)text.c_str(), SQL_NTS);
    SQLFreeStmt(st, SQL_DROP);
    return rc;
  }
  // Every value of the first column, one a line.
  std::string column(const std::string &text) {
    SQLHSTMT st = 0;
    SQLAllocStmt(dbc, &st);
    std::string v;
    if (SQLExecDirect(st, (SQLCHAR *)text.c_str(), SQL_NTS) == SQL_SUCCESS) {
      while (SQLFetch(st) == SQL_SUCCESS) {
        char buf[256];
        SQLINTEGER ind = 0;
        SQLGetData(st, 1, SQL_C_CHAR, buf, sizeof buf, &ind);
        // The indicator is checked before buf is used, because a null column leaves buf unfilled.
        // A null therefore reads as the word "null" and not as leftover bytes.
        v += (ind == SQL_NULL_DATA ? "null" : buf) + std::string("\n");
      }
    } else {
      // A query that fails must not look like one that finds no rows, which gives an empty string.
      v = "<failed>";
    }
    SQLFreeStmt(st, SQL_DROP);
    return v;
  }
};

// The entries of the directory as the database holds them.
std::string entries() {
  // The ordering by eid lets two snapshots be compared as plain strings; without it equal tables
  // could come back in different row orders. The full table starts with "cn=user1,o=example" and
  // has one line for each entry.
  Cli c;
  EXPECT_TRUE(c.ok);
  return c.column("SELECT dn FROM ldap_entry ORDER BY eid");
}

int port() {
  CfgInst cfg(kInst, nullptr, true);
  // The start value is no valid port, so a getter that sets nothing also fails the caller's
  // comparison.
  int p = -1;
  EXPECT_EQ(cfg.getSlapdPort(&p), 0);
  return p;
}

// Takes the getter as a member pointer, so one helper serves the string settings. The getter hands
// over a string that is freed here. A null becomes "<null>", since a std::string cannot be built
// from a null pointer.
std::string setting(int (CfgInst::*get)(char **)) {
  CfgInst cfg(kInst, nullptr, true);
  char *v = nullptr;
  (cfg.*get)(&v);
  std::string out = v ? v : "<null>";
  free(v);
  return out;
}

// Does the same as setting() for the log path, whose getter needs the kind of log as a second
// argument. The kind is the number that setLogFile takes.
std::string logFile(int kind) {
  CfgInst cfg(kInst, nullptr, true);
  char *v = nullptr;
  cfg.getLogFile(&v, kind);
  std::string out = v ? v : "<null>";
  free(v);
  return out;
}

// The names are sorted because readdir promises no order and the tests compare whole lists. Names
// starting with a dot are left out, "." and ".." among them. A directory that cannot be opened
// gives an empty list.
std::vector<std::string> namesIn(const std::string &dir) {
  std::vector<std::string> out;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') out.push_back(e->d_name);
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A backup directory the database instance's owner may write.
std::string backupDir(const std::string &name) {
  const std::string dir = "/var/qxdata/" + name;
  EXPECT_EQ(mkdir(dir.c_str(), 0755), 0);
  // The owner must exist in the user database by now, so makeInstance has to run first. Without
  // the change of owner the directory would stay closed to that user, which is the case
  // FailedBackupsLeaveNothing builds on purpose with its rootonly directory.
  struct passwd *pw = getpwnam(kInst);
  EXPECT_EQ(chown(dir.c_str(), pw->pw_uid, pw->pw_gid), 0);
  return dir;
}

// The database instance with DIRDB holding 1,000 entries, and the
// directory instance on it: registered, its key stash files, its
// configuration naming the database, three included schema files and one
// addition in its etc directory.
void makeInstance() {
  ASSERT_NO_FATAL_FAILURE(qx7admtest::makeInstance(kInst, kPassword));
  const char *lib = getenv("WEV_BUILD_LIB");
  ASSERT_NE(lib, nullptr);
  ASSERT_EQ(wevtest::runCommand("mkdir -p /opt/ORV/ldap/V6.0/lib " + kEtc), 0);
  // The link puts the build's library where the loader looks for it, so it has to exist before
  // loadDbUtilsShared is called below.
  ASSERT_EQ(symlink((std::string(lib) + "/libdbadmin.so").c_str(), "/opt/ORV/ldap/V6.0/lib/libdbadmin.so"), 0);
  // The crypto kit in the same installation; kept for the sandbox's life.
  new wevtest::CryptoKitHome("/opt/ORV/ldap/V6.0");
  InitPrintMessage();
  ASSERT_EQ(loadDbUtilsShared(), 0);
  // The two log settings go through the loaded library, so they can only follow the load; before
  // it the wrappers have no function to pass the path to.
  cmdSetQX7CommandLogFile("/var/qxdata/qx7clicmds.log");
  cmdSetQX7LogFile("/var/qxdata/qx7cli.log");
  ASSERT_EQ(wevtest::runCommand("getent group wevldap >/dev/null || groupadd wevldap"), 0);
  {
    WEVInstanceUtils::ServerInstanceRepository r;
    ASSERT_EQ(r.addServerInstance(kInst, "/opt/ORV/loc", "6.0", "backup test"), 0);
  }
  char *sync = nullptr;
  ASSERT_EQ(createKeyStashFiles((kEtc + "/orvslapdcfg.ksf").c_str(), (kEtc + "/orvslapddir.ksf").c_str(),
                                "backup-test-seed", &sync),
            0);
  free(sync);
  aes_key_data *kd = nullptr;
  // The key is read back from the stash just written, so that the sample configuration built with
  // it belongs to the stash file lying beside it.
  ASSERT_EQ(setAESKeyData((kEtc + "/orvslapdcfg.ksf").c_str(), &kd), 0);
  {
    // The inner scope ends the life of the sample file, which was built with kd, before kd is
    // freed.
    catest::ConfigFile file(catest::sampleEntries(), kd);
    ASSERT_NO_FATAL_FAILURE(writeFile(kConf, wevtest::readFile(file.path())));
  }
  freeAesKeyData(kd);
  CfgInst cfg(kInst, nullptr, true);
  ASSERT_EQ(cfg.getBindStatus(), 0);
  ASSERT_EQ(cfg.setDbInstance(kInst), 0);
  ASSERT_EQ(cfg.setDbName("DIRDB"), 0);
  ASSERT_EQ(cfg.setDbUserId(kInst), 0);
  ASSERT_EQ(cfg.setDbUserPW(kPassword), 0);
  // Takes out the schema files of both kinds that the sample configuration brings. The four added
  // next are then the only ones, which the expected names schemafile0.bak to schemafile3.bak
  // depend on.
  for (int kind = 0; kind < 2; ++kind) {
    char **list = nullptr;
    int n = 0;
    ASSERT_EQ(cfg.querySchemaFiles(kind, &list, &n), 0);
    for (int i = 0; i < n; ++i) ASSERT_EQ(cfg.removeSchemaFile(kind, list[i]), 0);
    if (list) cfg.freeSchemaFiles(list);
  }
  // Each file holds its own name as content, such as "# V3.user.at", so a restored file can be
  // told from a changed one. The three included files come first in the backup's numbering, which
  // makes the addition V3.mine.at number 3.
  for (const char *n : {"V3.system.at", "V3.system.oc", "V3.user.at", "V3.mine.at"}) {
    const std::string path = kEtc + "/" + n;
    ASSERT_NO_FATAL_FAILURE(writeFile(path, std::string("# ") + n + "\n"));
    ASSERT_EQ(cfg.addSchemaFile(strcmp(n, "V3.mine.at") == 0 ? 1 : 0, const_cast<char *>(path.c_str())), 0);
  }
  ASSERT_EQ(cfg.setSlapdPort(389), 0);
  // This follows the last file written above, because those files belong to the user running the
  // test while the backup copies with the owner's file identity. The colon with no group after it
  // gives the owner's login group.
  ASSERT_EQ(wevtest::runCommand("chown -R " + std::string(kInst) + ": /opt/ORV/loc/wevslapd-qxbkup1"), 0)
      << "the owner's instance";
  Cli c;
  ASSERT_TRUE(c.ok);
  ASSERT_EQ(c.run("CREATE TABLE ldap_entry (eid INTEGER NOT NULL PRIMARY KEY, dn VARCHAR(200))"), SQL_SUCCESS);
  ASSERT_EQ(c.run("INSERT INTO ldap_entry SELECT g, 'cn=user' || g || ',o=example' FROM generate_series(1, 1000) g"),
            SQL_SUCCESS);
}

// The steps build on one another: each leaves the port, the database name and V3.user.at in the
// state the next one expects, so they cannot be reordered freely. StopAtEnd is declared first so
// that its destructor also runs when a failed ASSERT leaves the body early.
TEST(InstanceBackup, BackupAndRestoreOnARealInstance) {
  qx7admtest::sandbox().run([] {
    qx7admtest::StopAtEnd stop;
    ASSERT_NO_FATAL_FAILURE(makeInstance());
    const std::string before = entries();
    // The count makes sure the snapshot is real. A failed query would give "<failed>" both here
    // and later, and the comparisons with before would pass for nothing.
    ASSERT_EQ(std::count(before.begin(), before.end(), '\n'), 1000);
    const std::string dir = backupDir("backup");
    {
      StderrCapture err;
      ASSERT_EQ(backupInstance(kInst, dir.c_str()), 0) << err.text();
      const std::string out = err.text();
      EXPECT_EQ(out.find("QMZDBB008I Backing up directory server instance 'qxbkup1'.\n"), 0u) << out;
      EXPECT_NE(out.find("QMZDBB009I Backed up directory server instance 'qxbkup1'.\n"), std::string::npos) << out;
    }
    const std::vector<std::string> made = namesIn(dir);
    // One image directory, dbsave.dat, the configuration, two key stashes and four schema files
    // make nine names.
    ASSERT_EQ(made.size(), 9u);
    // The image directory is named by its time stamp. Digits sort before letters, so it is the
    // first name in the sorted list.
    const std::string stamp = made[0];
    EXPECT_EQ(stamp.size(), 14u) << "the image directory";
    EXPECT_EQ(std::vector<std::string>(made.begin() + 1, made.end()),
              (std::vector<std::string>{"dbsave.dat", "orvslapd.conf", "orvslapdcfg.ksf", "orvslapddir.ksf",
                                        "schemafile0.bak", "schemafile1.bak", "schemafile2.bak", "schemafile3.bak"}));
    const std::string dat = wevtest::readFile(dir + "/dbsave.dat");
    // The description ties the backup to one image: the keyword, the database name and the stamp
    // follow each other on three lines. The restore below relies on that stamp.
    EXPECT_NE(dat.find("database\nDIRDB\n" + stamp + "\n"), std::string::npos) << dat;
    EXPECT_NE(dat.find("additionalschema\nschemafile3.bak\nV3.mine.at\n"), std::string::npos) << dat;
    struct stat st {};
    ASSERT_EQ(stat((dir + "/orvslapd.conf").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, getpwnam(kInst)->pw_uid);
    // The mask drops the file type bits, so the permissions are compared exactly: the copied
    // configuration may be read and written by its owner alone.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // Changes after the backup: 100 entries gone, another port, a schema
    // file changed, the log in another place; then a later backup of the
    // same day that stopped after its image.
    {
      Cli c;
      ASSERT_TRUE(c.ok);
      // Removes eid 10, 20 and so on up to 1000, which leaves 900 entries for the later image to
      // hold.
      ASSERT_EQ(c.run("DELETE FROM ldap_entry WHERE eid % 10 = 0"), SQL_SUCCESS);
    }
    {
      CfgInst cfg(kInst, nullptr, true);
      ASSERT_EQ(cfg.setSlapdPort(1389), 0);
      ASSERT_EQ(cfg.setLogFile("/var/qxdata/slapd-now.log", 0), 0);
    }
    ASSERT_NO_FATAL_FAILURE(writeFile(kEtc + "/V3.user.at", "# changed\n"));
    {
      // The stamp counts whole seconds, so a pause of one second keeps the second image from
      // getting the name of the first.
      sleep(1);
      char *later = nullptr;
      StderrCapture err;
      // Calling the database step alone adds an image without rewriting dbsave.dat, so the
      // directory holds an image that its description does not name.
      ASSERT_EQ(cmdBackupDatabase(kInst, "DIRDB", kInst, kPassword, dir.c_str(), &later, nullptr), 0) << err.text();
      ASSERT_NE(later, nullptr);
      // Stamps have a fixed width and hold only digits, so comparing them as strings compares the
      // times. Taking the newest image would bring back 900 entries and not 1000, which the check
      // of entries() after the restore would show.
      EXPECT_GT(std::string(later), stamp);
      EXPECT_EQ(std::string(later).substr(0, 8), stamp.substr(0, 8)) << "the same day";
      free(later);
    }
    // The restore takes the image the description names.
    {
      StderrCapture err;
      ASSERT_EQ(restoreInstance(kInst, dir.c_str(), true), 0) << err.text();
      const std::string out = err.text();
      EXPECT_NE(out.find("QMZDBR003I Restored directory server instance 'qxbkup1'.\n"), std::string::npos) << out;
      EXPECT_EQ(out.find("QMZDBR020E"), std::string::npos) << out;
    }
    EXPECT_EQ(entries(), before) << "every entry back, from the image of the description";
    EXPECT_EQ(wevtest::readFile(kEtc + "/V3.user.at"), "# V3.user.at\n");
    EXPECT_EQ(port(), 389) << "the backed-up configuration";
    EXPECT_EQ(logFile(0), "/var/qxdata/slapd-now.log") << "the present log location";
    EXPECT_EQ(setting(&CfgInst::getDbInstance), kInst);
    EXPECT_EQ(setting(&CfgInst::getDbName), "DIRDB");
    EXPECT_EQ(setting(&CfgInst::getDbUserId), kInst);
    EXPECT_EQ(setting(&CfgInst::getDbUserPW), kPassword);

    // Without the configuration: the file and its stash stay as they are.
    {
      CfgInst cfg(kInst, nullptr, true);
      // A third port, different from the backed-up 389 and the earlier 1389, so that the value
      // read afterwards tells which configuration is in place.
      ASSERT_EQ(cfg.setSlapdPort(2389), 0);
    }
    const std::string conf = wevtest::readFile(kConf), stash = wevtest::readFile(kEtc + "/orvslapdcfg.ksf");
    ASSERT_NO_FATAL_FAILURE(writeFile(kEtc + "/V3.user.at", "# changed again\n"));
    {
      StderrCapture err;
      ASSERT_EQ(restoreInstance(kInst, dir.c_str(), false), 0) << err.text();
      EXPECT_EQ(err.text().find("QMZDBR012I"), std::string::npos) << "no configuration step";
    }
    EXPECT_EQ(port(), 2389);
    EXPECT_EQ(wevtest::readFile(kEtc + "/orvslapdcfg.ksf"), stash);
    // Leaving out the configuration does not leave out the schema: the schema files and the
    // database still come from the backup.
    EXPECT_EQ(wevtest::readFile(kEtc + "/V3.user.at"), "# V3.user.at\n");
    EXPECT_EQ(entries(), before);

    // A link the owner put in a schema file's place leads nowhere the
    // owner could not write.
    ASSERT_NO_FATAL_FAILURE(writeFile("/var/qxdata/rootfile", "root's own\n"));
    ASSERT_EQ(unlink((kEtc + "/V3.user.at").c_str()), 0);
    ASSERT_EQ(symlink("/var/qxdata/rootfile", (kEtc + "/V3.user.at").c_str()), 0);
    {
      StderrCapture err;
      // A write with root's rights would pass through the link and replace the content of
      // rootfile. The restore has to fail instead, with the same code as the schema failure at the
      // end of this test.
      EXPECT_EQ(restoreInstance(kInst, dir.c_str(), false), 80);
    }
    EXPECT_EQ(wevtest::readFile("/var/qxdata/rootfile"), "root's own\n");
    // The link has to go before the file is written again, because writeFile would follow it and
    // overwrite rootfile.
    ASSERT_EQ(unlink((kEtc + "/V3.user.at").c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(writeFile(kEtc + "/V3.user.at", "# V3.user.at\n"));
    // The new file belongs to the user running the test, and a later restore has to overwrite it
    // as the instance's owner.
    ASSERT_EQ(chown((kEtc + "/V3.user.at").c_str(), getpwnam(kInst)->pw_uid, getpwnam(kInst)->pw_gid), 0);

    // Into another database: refused before anything changes; a name that
    // differs only in case is the same database.
    {
      CfgInst cfg(kInst, nullptr, true);
      ASSERT_EQ(cfg.setDbName("OTHERDB"), 0);
    }
    const std::string other = wevtest::readFile(kConf);
    {
      Cli c;
      ASSERT_TRUE(c.ok);
      // With five entries gone the table holds 995, so a restore that went ahead in spite of the
      // refusal would show up as 1000.
      ASSERT_EQ(c.run("DELETE FROM ldap_entry WHERE eid <= 5"), SQL_SUCCESS);
    }
    const std::string fewer = entries();
    {
      StderrCapture err;
      EXPECT_EQ(restoreInstance(kInst, dir.c_str(), true), 19);
      const std::string out = err.text();
      EXPECT_NE(out.find("QMZDBR033E The dbreload utility can only restore a database to the original database "
                         "instance with the same database name. The backup up database 'DIRDB' resided in database "
                         "instance 'qxbkup1' and the configured database 'OTHERDB' resides in database instance "
                         "'qxbkup1'\n"),
                std::string::npos)
          << out;
      EXPECT_NE(out.find("QMZDBR004E Failed to restore directory server instance 'qxbkup1'.\n"), std::string::npos);
    }
    EXPECT_EQ(wevtest::readFile(kConf), other);
    EXPECT_EQ(entries(), fewer);
    {
      CfgInst cfg(kInst, nullptr, true);
      ASSERT_EQ(cfg.setDbName("dirdb"), 0);
    }
    {
      StderrCapture err;
      EXPECT_EQ(restoreInstance(kInst, dir.c_str(), false), 0) << err.text();
    }
    // The entries grow from 995 back to 1000, which shows that the restore really ran and did not
    // merely return 0.
    EXPECT_EQ(entries(), before);

    // A schema restore that fails: the restore fails, the database stays
    // restored.
    {
      CfgInst cfg(kInst, nullptr, true);
      ASSERT_EQ(cfg.setDbName("DIRDB"), 0);
    }
    ASSERT_EQ(unlink((kEtc + "/V3.user.at").c_str()), 0);
    // A directory in the file's place cannot be opened for writing by any user, so this failure
    // does not depend on permissions.
    ASSERT_EQ(mkdir((kEtc + "/V3.user.at").c_str(), 0755), 0);
    {
      StderrCapture err;
      EXPECT_EQ(restoreInstance(kInst, dir.c_str(), false), 80);
      const std::string out = err.text();
      // The message with the cause has to come before the closing one that reports the whole
      // restore as failed.
      const size_t a = out.find("QMZDBR020E"), b = out.find("QMZDBR004E");
      EXPECT_TRUE(a != std::string::npos && b != std::string::npos && a < b) << out;
    }
    EXPECT_EQ(entries(), before);
  });
}

TEST(InstanceBackup, ChangeLogWithoutItsDatabaseAndNoSchemaAdditions) {
  qx7admtest::sandbox().run([] {
    qx7admtest::StopAtEnd stop;
    ASSERT_NO_FATAL_FAILURE(makeInstance());
    {
      CfgInst cfg(kInst, nullptr, true);
      // Only the configuration learns of the change log here; no database is created for it, as
      // the check before the restore confirms.
      ASSERT_EQ(cfg.configureChangeLog(kInst, "ldapclog", kInst, kPassword, 0, 0, "ldapclog"), 0);
      ASSERT_TRUE(cfg.isChangeLogConfigured());
      // and no schema addition
      const std::string mine = kEtc + "/V3.mine.at";
      ASSERT_EQ(cfg.removeSchemaFile(1, const_cast<char *>(mine.c_str())), 0);
    }
    const std::string dir = backupDir("clog");
    {
      StderrCapture err;
      ASSERT_EQ(backupInstance(kInst, dir.c_str()), 0) << err.text();
    }
    // With no additions the section is left out of the description altogether, and the restore has
    // to cope with its absence.
    EXPECT_EQ(wevtest::readFile(dir + "/dbsave.dat").find("additionalschema"), std::string::npos);
    {
      CfgInst cfg(kInst, nullptr, true);
      const std::string other = kEtc + "/V3.other.at";
      ASSERT_NO_FATAL_FAILURE(writeFile(other, "# other\n"));
      // Added after the backup, so the restored instance must not have it any more.
      ASSERT_EQ(cfg.addSchemaFile(1, const_cast<char *>(other.c_str())), 0);
    }
    ASSERT_FALSE(cmdDoesDatabaseExist(kInst, "ldapclog"));
    {
      StderrCapture err;
      ASSERT_EQ(restoreInstance(kInst, dir.c_str(), true), 0) << err.text();
    }
    CfgInst cfg(kInst, nullptr, true);
    EXPECT_FALSE(cfg.isChangeLogConfigured());
    char **list = nullptr;
    // Starts at -1 so that a query that sets nothing is not taken for an empty list.
    int n = -1;
    cfg.querySchemaFiles(1, &list, &n);
    EXPECT_EQ(n, 0) << "the addition made after the backup is gone";
    if (list) cfg.freeSchemaFiles(list);
    EXPECT_EQ(setting(&CfgInst::getDbName), "DIRDB") << "the directory database stays";
  });
}

TEST(InstanceBackup, FailedBackupsLeaveNothing) {
  qx7admtest::sandbox().run([] {
    qx7admtest::StopAtEnd stop;
    ASSERT_NO_FATAL_FAILURE(makeInstance());
    // The directory key stash cannot be copied: the copies made before go.
    const std::string dir = backupDir("stash");
    // The stash is only moved aside, not deleted, because the later cases need it and put it back.
    ASSERT_EQ(rename((kEtc + "/orvslapddir.ksf").c_str(), (kEtc + "/aside.ksf").c_str()), 0);
    {
      StderrCapture err;
      EXPECT_EQ(backupInstance(kInst, dir.c_str()), 80);
      const std::string out = err.text();
      const size_t a = out.find("QMZDBB020E Failed to back up the key stash files for the directory server "
                                "instance 'qxbkup1'.\n"),
                   b = out.find("QMZDBB010E Failed to back up directory server instance 'qxbkup1'.\n");
      EXPECT_TRUE(a != std::string::npos && b != std::string::npos && a < b) << out;
      // This message announces the start of the database manager. Its absence shows that the file
      // copies come first and that a failed copy ends the backup before the database is involved.
      EXPECT_EQ(out.find("QMZCTL008I"), std::string::npos) << "the database manager is not touched";
    }
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{});
    ASSERT_EQ(rename((kEtc + "/aside.ksf").c_str(), (kEtc + "/orvslapddir.ksf").c_str()), 0);
    // A directory the instance's owner cannot write: the copies are made
    // with the owner's file identity, so the first one fails.
    ASSERT_EQ(mkdir("/var/qxdata/rootonly", 0755), 0);
    {
      StderrCapture err;
      EXPECT_EQ(backupInstance(kInst, "/var/qxdata/rootonly"), 80);
      const std::string out = err.text();
      EXPECT_NE(out.find("QMZDBB017E"), std::string::npos) << out;
      EXPECT_NE(out.find("QMZDBB010E"), std::string::npos) << out;
    }
    EXPECT_EQ(namesIn("/var/qxdata/rootonly"), std::vector<std::string>{}) << "no copies and no dbsave.dat";
    // The database image fails (a directory longer than the database's
    // backup takes): the copies go, and no description is written.
    {
      std::string deep = "/var/qxdata/deep";
      ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
      // The path starts at 16 characters and each level adds 41, giving 57, 98, 139, 180, 221 and
      // then 262, where the loop ends. Each single name stays at 40 characters, so the file system
      // itself accepts the path.
      while (deep.size() < 230) {
        deep += "/" + std::string(40, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
      }
      // The owner gets the whole tree, so the file copies succeed and only the length of the path
      // can make the backup fail.
      ASSERT_EQ(wevtest::runCommand("chown -R " + std::string(kInst) + ": /var/qxdata/deep"), 0);
      StderrCapture err;
      // A failure of the database image returns 89, while the failed copies in the other cases
      // return 80.
      EXPECT_EQ(backupInstance(kInst, deep.c_str()), 89);
      const std::string out = err.text();
      const size_t a = out.find("QMZDBB022I"), b = out.find("QMZCTL100E"), c = out.find("QMZDBB010E");
      EXPECT_TRUE(a != std::string::npos && b != std::string::npos && c != std::string::npos && a < b && b < c)
          << out;
      EXPECT_EQ(namesIn(deep), std::vector<std::string>{});
    }
    // A schema file the owner may not read is not copied for the owner.
    ASSERT_NO_FATAL_FAILURE(writeFile("/var/qxdata/secret.at", "# root's\n"));
    // The file belongs to root and is closed to everyone else, while the backup directory made
    // below is the owner's. Reading the source is then the only step that can fail.
    ASSERT_EQ(chmod("/var/qxdata/secret.at", 0600), 0);
    {
      CfgInst cfg(kInst, nullptr, true);
      ASSERT_EQ(cfg.addSchemaFile(1, const_cast<char *>("/var/qxdata/secret.at")), 0);
    }
    const std::string secretDir = backupDir("secret");
    {
      StderrCapture err;
      EXPECT_EQ(backupInstance(kInst, secretDir.c_str()), 80);
      const std::string out = err.text();
      EXPECT_NE(out.find("QMZDBB023E"), std::string::npos) << out;
    }
    EXPECT_EQ(namesIn(secretDir), std::vector<std::string>{}) << "every copy removed";
    // An undo never leaves the backup directory, whatever stamp it holds.
    ASSERT_EQ(mkdir("/var/qxdata/keep", 0755), 0);
    dirBackRestoreInfo *info = createDirBackRestoreInfo();
    // Joined to the backup directory, this stamp would lead from /var/qxdata/rootonly to
    // /var/qxdata/keep, a directory beside it. The undo still returns 0, and the stat below shows
    // that keep was left alone.
    info->backupTimestampFull = strdup("../keep");
    EXPECT_EQ(undoInstanceBackup(kInst, info, "/var/qxdata/rootonly", 5), 0);
    struct stat st {};
    EXPECT_EQ(stat("/var/qxdata/keep", &st), 0) << "not removed";
    deleteDirBackRestoreInfo(&info);
  });
}

} // namespace
