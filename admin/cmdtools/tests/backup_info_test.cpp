// backup_info_test.cpp - the backup description file dbsave.dat in a
// sandbox with one registered instance: the bytes written for an instance
// with three schema files and one addition, and the reader's rules and
// refusals on hand-made files.
#include "admin/cmdtools/include/backup.h"

#include "admin/cmdtools/tests/cmdtools_test_util.h"
#include "admin/instance/include/instutils.h"
#include "support/include/catmsg.h"
#include "tests/support/read_file.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using cmdtest::StderrCapture;

const char kName[] = "bkinst1";
const char kEtc[] = "/opt/ORV/loc/wevslapd-bkinst1/etc";
const char kDir[] = "/var/wevtest/backup";

void writeFile(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

// The instance registered at /opt/ORV/loc and an empty backup directory.
void withInstance(const std::function<void()> &body) {
  wevtest::Sandbox box;
  box.copyOnWrite = {"/etc"};
  box.empty = {"/opt/ORV", "/var/wevtest"};
  box.run([&] {
    ASSERT_EQ(wevtest::runCommand("getent group wevldap >/dev/null || groupadd wevldap"), 0);
    ASSERT_EQ(mkdir("/opt/ORV/ldap", 0755), 0);
    {
      WEVInstanceUtils::ServerInstanceRepository r;
      ASSERT_EQ(r.addServerInstance(kName, "/opt/ORV/loc", "6.0", "backup test"), 0);
    }
    ASSERT_EQ(wevtest::runCommand(std::string("mkdir -p ") + kEtc + " " + kDir), 0);
    InitPrintMessage();
    body();
  });
}

char *dup(const std::string &s) { return strdup(s.c_str()); }

const char kHeader[] = "#wevldap Directory Server 6.0 Backup and Restore File#\n"
                       "#Database's name and timestamp stored as pairs#\n"
                       "#Files backuped to and copied from stored as pairs#\n"
                       "#Do not edit the file by hand unless instructed by support.#\n"
                       "#All lines must end with newline right after the last charactor.#\n"
                       "\n";

TEST(BackupInfo, WrittenForThreeSchemaFilesAndOneAddition) {
  withInstance([] {
    dirBackRestoreInfo *info = createDirBackRestoreInfo();
    ASSERT_NE(info, nullptr);
    const std::string etc = kEtc, dir = kDir;
    info->cfgFile = dup(etc + "/orvslapd.conf");
    info->cfgFileBackup = dup(dir + "/orvslapd.conf");
    info->cfgStashFile = dup(etc + "/orvslapdcfg.ksf");
    info->cfgStashBackup = dup(dir + "/orvslapdcfg.ksf");
    info->dirStashFile = dup(etc + "/orvslapddir.ksf");
    info->dirStashBackup = dup(dir + "/orvslapddir.ksf");
    const char *schemas[] = {"V3.system.at", "V3.system.oc", "V3.user.at"};
    for (int i = 0; i < 3; ++i) {
      info->schemaFiles[i] = dup(etc + "/" + schemas[i]);
      info->schemaBackups[i] = dup(dir + "/schemafile" + std::to_string(i) + ".bak");
    }
    info->addSchemaFiles[0] = dup("/home/bkinst1/own.at");
    info->addSchemaBackups[0] = dup(dir + "/schemafile3.bak");
    info->backupDbName = dup("LDAPDB2");
    info->backupDbInstance = dup("bkinst1");
    info->backupTimestamp = dup("20261228093015");
    info->backupReportValue = 4096;
    StderrCapture err;
    ASSERT_EQ(writeDBSaveInfo(kName, info, kDir), 0);
    EXPECT_EQ(err.text(), "QMZDBB026I Saving backup information to a file.\n"
                          "QMZDBB027I Saved backup information to a file.\n");
    EXPECT_EQ(wevtest::readFile(dir + "/dbsave.dat"),
              std::string(kHeader) +
                  "database\nLDAPDB2\n20261228093015\n4096\n\n"
                  "dbinstance\nbkinst1\n\n"
                  "instanceVersion\n6.0\n\n"
                  "platform\nlinux\n\n"
                  "configfile\norvslapd.conf\norvslapd.conf\n\n"
                  "cfgstashfile\norvslapdcfg.ksf\norvslapdcfg.ksf\n\n"
                  "dirstashfile\norvslapddir.ksf\norvslapddir.ksf\n\n"
                  "schemafile\nschemafile0.bak\nV3.system.at\n\n"
                  "schemafile\nschemafile1.bak\nV3.system.oc\n\n"
                  "schemafile\nschemafile2.bak\nV3.user.at\n\n"
                  "additionalschema\nschemafile3.bak\nown.at\n\n")
        << "the whole stamp, names without their directories";
    EXPECT_STREQ(info->backupTimestamp, "20261228093015") << "the record keeps its stamp";
    // A directory that cannot take the file.
    {
      StderrCapture err2;
      EXPECT_EQ(writeDBSaveInfo(kName, info, "/var/wevtest/none"), 50);
      EXPECT_EQ(err2.text(), "QMZDBB026I Saving backup information to a file.\n"
                             "QMZDBB025E The back up file /var/wevtest/none/dbsave.dat could not be created or "
                             "was not writable.\n"
                             "QMZDBB028E Failed to save backup information to a file.\n");
    }
    EXPECT_EQ(writeDBSaveInfo(kName, nullptr, kDir), 89);
    EXPECT_EQ(writeDBSaveInfo(nullptr, info, kDir), 89);
    deleteDirBackRestoreInfo(&info);
    EXPECT_EQ(info, nullptr);
    deleteDirBackRestoreInfo(&info);
    deleteDirBackRestoreInfo(nullptr);
  });
}

// The copies a description may name, present in the backup directory.
void makeCopies() {
  for (const char *n : {"orvslapd.conf", "orvslapdcfg.ksf", "orvslapddir.ksf", "schemafile0.bak",
                        "schemafile1.bak", "schemafile2.bak"})
    writeFile(std::string(kDir) + "/" + n, n);
}

struct ReadCase {
  const char *what;
  std::string text;
  int rc;
  std::string message; // the failure's own message ("" for success)
};

TEST(BackupInfo, ReaderTable) {
  withInstance([] {
    ASSERT_NO_FATAL_FAILURE(makeCopies());
    const std::string dat = std::string(kDir) + "/dbsave.dat";
    const std::string good = "database\nLDAPDB2\n20261228093015\n0\n\ndbinstance\nbkinst1\n\n"
                             "instanceVersion\n6.0\n\nplatform\nlinux\n\n";
    const std::string files = "configfile\norvslapd.conf\norvslapd.conf\n\n";
    const std::vector<ReadCase> cases = {
        {"the file as written", std::string(kHeader) + good + files, 0, ""},
        {"any order, no blank lines, unknown lines",
         "something else\nplatform\nLINUX\nconfigfile\norvslapd.conf\norvslapd.conf\nrandom words\n"
         "dbinstance\nbkinst1\ninstanceVersion\n6.0\ndatabase\nLDAPDB2\n20261228093015\n0\n",
         0, ""},
        {"repeated records replace", good + "database\nLDAPDB2\n20261228101500\n7\n\n" + files, 0, ""},
        {"an 8-digit stamp of an older release", "database\nLDAPDB2\n20261228\n0\n\ndbinstance\nbkinst1\n\n"
                                                 "instanceVersion\n6.0\n\nplatform\nlinux\n\n",
         0, ""},
        {"no database record", files + "dbinstance\nbkinst1\n\ninstanceVersion\n6.0\n\nplatform\nlinux\n\n",
         80, "QMZDBR011E The file '" + dat + "', is missing the database backup information.\n"},
        {"no version", "database\nLDAPDB2\n20261228093015\n0\n\ndbinstance\nbkinst1\n\nplatform\nlinux\n\n", 80,
         "QMZDBR029E The file '" + dat + "', is missing the backup directory server version information.\n"},
        {"another version", "database\nLDAPDB2\n20261228093015\n0\n\ndbinstance\nbkinst1\n\n"
                            "instanceVersion\n6.1\n\nplatform\nlinux\n\n",
         80,
         "QMZDBR031E The file '" + dat + "', contains information on a backed up directory server instance that "
                                         "does not match the version of directory server instance 'bkinst1'.\n"},
        {"no platform", "database\nLDAPDB2\n20261228093015\n0\n\ndbinstance\nbkinst1\n\ninstanceVersion\n6.0\n\n",
         80, "QMZDBR030E The file '" + dat + "', is missing the backup operating system information.\n"},
        {"another platform", "database\nLDAPDB2\n20261228093015\n0\n\ndbinstance\nbkinst1\n\n"
                             "instanceVersion\n6.0\n\nplatform\nsolaris\n\n",
         80,
         "QMZDBR032E The file '" + dat + "', was backed up from a different operating system. The dbreload "
                                         "utility can only restore backup information that was backed up on the "
                                         "same operating system.\n"},
    };
    for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      ASSERT_NO_FATAL_FAILURE(writeFile(dat, c.text));
      dirBackRestoreInfo *info = createDirBackRestoreInfo();
      StderrCapture err;
      EXPECT_EQ(readDBSaveInfo(kName, info, kDir), c.rc);
      const std::string out = err.text();
      if (c.rc == 0) {
        EXPECT_EQ(out, "QMZDBR005I Loading backup information from a file.\n"
                       "QMZDBR006I Loaded backup information from a file.\n");
        EXPECT_STREQ(info->backupDbName, "LDAPDB2");
        EXPECT_STREQ(info->backupDbInstance, "bkinst1");
        EXPECT_STREQ(info->backupVersion, "6.0");
        EXPECT_EQ(info->backupReportValue, 0) << "not read back";
      } else {
        EXPECT_EQ(out, "QMZDBR005I Loading backup information from a file.\n" + c.message +
                           "QMZDBR007E Failed to load the backup information from a file.\n");
      }
      deleteDirBackRestoreInfo(&info);
    }
    // A copy deleted from the backup directory.
    ASSERT_EQ(unlink((std::string(kDir) + "/orvslapd.conf").c_str()), 0);
    {
      ASSERT_NO_FATAL_FAILURE(writeFile(dat, good + files));
      dirBackRestoreInfo *info = createDirBackRestoreInfo();
      StderrCapture err;
      EXPECT_EQ(readDBSaveInfo(kName, info, kDir), 80);
      EXPECT_EQ(err.text(), "QMZDBR005I Loading backup information from a file.\n"
                            "QMZDBR010E The file '/var/wevtest/backup/orvslapd.conf', located in the backup file '" +
                                dat +
                                "', does not exist, was not accessible, or cannot be written to.\n"
                                "QMZDBR007E Failed to load the backup information from a file.\n");
      deleteDirBackRestoreInfo(&info);
    }
    ASSERT_NO_FATAL_FAILURE(makeCopies());
    // The stamps: the last record's, and the older release's day alone.
    auto stampOf = [&](const std::string &text) {
      writeFile(dat, text);
      dirBackRestoreInfo *info = createDirBackRestoreInfo();
      StderrCapture err;
      EXPECT_EQ(readDBSaveInfo(kName, info, kDir), 0) << err.text();
      std::string s = info->backupTimestamp ? info->backupTimestamp : "<null>";
      deleteDirBackRestoreInfo(&info);
      return s;
    };
    EXPECT_EQ(stampOf(cases[2].text), "20261228101500");
    EXPECT_EQ(stampOf(cases[3].text), "20261228");
  });
}

TEST(BackupInfo, PathsComeFromTheirLastComponent) {
  withInstance([] {
    ASSERT_NO_FATAL_FAILURE(makeCopies());
    const std::string dat = std::string(kDir) + "/dbsave.dat";
    ASSERT_NO_FATAL_FAILURE(writeFile(
        dat, "database\nLDAPDB2\n20261228093015\n0\n\ndbinstance\nbkinst1\n\ninstanceVersion\n6.0\n\n"
             "platform\nLinux\n\n"
             "configfile\n/old/place/orvslapd.conf\n/a/b/orvslapd.conf\n\n"
             "cfgstashfile\norvslapdcfg.ksf\norvslapdcfg.ksf\n\n"
             "dirstashfile\n/x/orvslapddir.ksf\n/y/orvslapddir.ksf\n\n"
             "schemafile\nschemafile0.bak\n/a/b/V3.user.at\n\n"
             "schemafile\nschemafile1.bak\nV3.user.oc\n\n"
             "additionalschema\n/moved/schemafile2.bak\n/home/u/own.at"));
    dirBackRestoreInfo *info = createDirBackRestoreInfo();
    StderrCapture err;
    ASSERT_EQ(readDBSaveInfo(kName, info, kDir), 0) << err.text();
    const std::string etc = kEtc, dir = kDir;
    EXPECT_EQ(info->cfgFileBackup, dir + "/orvslapd.conf");
    EXPECT_EQ(info->cfgFile, etc + "/orvslapd.conf");
    EXPECT_EQ(info->cfgStashBackup, dir + "/orvslapdcfg.ksf");
    EXPECT_EQ(info->cfgStashFile, etc + "/orvslapdcfg.ksf");
    EXPECT_EQ(info->dirStashBackup, dir + "/orvslapddir.ksf");
    EXPECT_EQ(info->dirStashFile, etc + "/orvslapddir.ksf");
    EXPECT_EQ(info->schemaBackups[0], dir + "/schemafile0.bak");
    EXPECT_EQ(info->schemaFiles[0], etc + "/V3.user.at");
    EXPECT_EQ(info->schemaFiles[1], etc + "/V3.user.oc");
    EXPECT_EQ(info->schemaBackups[2], nullptr);
    EXPECT_EQ(info->addSchemaBackups[0], dir + "/schemafile2.bak");
    EXPECT_EQ(info->addSchemaFiles[0], etc + "/own.a") << "a last line without its line feed loses a character";
    EXPECT_STREQ(info->backupPlatform, "Linux");
    deleteDirBackRestoreInfo(&info);
    // An instance the repository does not know; no file at all.
    info = createDirBackRestoreInfo();
    {
      StderrCapture err2;
      EXPECT_NE(readDBSaveInfo("nosuch", info, kDir), 0);
      EXPECT_NE(err2.text().find("QMZDBR009E The location of directory server instance 'nosuch' cannot be "
                                 "found.\n"),
                std::string::npos)
          << err2.text();
    }
    {
      StderrCapture err2;
      EXPECT_EQ(readDBSaveInfo(kName, info, "/var/wevtest"), 50);
      EXPECT_NE(err2.text().find("QMZDBR008E The backup file /var/wevtest/dbsave.dat does not exist or cannot "
                                 "be read.\n"),
                std::string::npos)
          << err2.text();
    }
    EXPECT_EQ(readDBSaveInfo(kName, nullptr, kDir), 89);
    deleteDirBackRestoreInfo(&info);
  });
}

} // namespace
