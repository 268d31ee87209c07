// driver_test.cpp - migrateInstance in a sandbox with an installation of
// the build's files: a backup of every earlier release into an instance
// made with addInstance, and the refusals before anything is migrated.
#include "admin/upgrade/include/upgrade.h"
#include "admin/upgrade/tests/backups.h"
#include "admin/upgrade/tests/install_env.h"

#include "admin/cmdtools/include/instsetup.h"
#include "admin/cmdtools/tests/instance_env.h"
#include "admin/cmdtools/tests/instsetup_env.h"
#include "tests/support/read_file.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

using setuptest::withInstall;

char *kAddresses[] = {const_cast<char *>("127.0.0.1"), nullptr};
// The installed files are checked in etc; tmp is the migration's working directory and must hold
// none of its files once it has finished.
const std::string kEtc = "/home/inst1/wevslapd-inst1/etc";
const std::string kTmp = "/home/inst1/wevslapd-inst1/tmp";

// Creates the same instance for both tests. Name, directory and ports are fixed, so the instance
// has to be removed before this can run again; the code of addInstance is returned for the caller
// to check.
int create() {
  return addInstance("inst1", "/home/inst1", 1389, 1390, 1391, 1392, kAddresses, "migrated by the test",
                     "seed-of-inst1-0123456789");
}

// Each round follows the order of a real migration: make the backup, create the instance, check
// the backup, read its release, and migrate. The instance is then removed so that the next round
// starts from nothing.
TEST(MigrateInstance, EveryReleaseIntoANewInstance) {
  withInstall([] {
    ASSERT_NO_FATAL_FAILURE(uptest::installEarlierReleases());
    // The number is copied out at once because getpwnam returns a pointer to storage that a later
    // lookup may overwrite.
    const uid_t owner = getpwnam("inst1")->pw_uid;
    for (const char *release : {"3.2.2", "4.1", "5.1", "5.2"}) {
      SCOPED_TRACE(release);
      const std::string backup = std::string("/home/backup-") + release;
      uptest::BackupOptions opt;
      // Without database settings in the backup there is nothing to keep, which matches the three
      // false flags passed to migrateInstance below.
      opt.database = false;
      uptest::makeBackup(backup, release, opt);
      ASSERT_EQ(create(), 0);
      char *missing = nullptr;
      ASSERT_TRUE(verifyBackupDir(backup.c_str(), &missing, true));
      char *v = nullptr;
      // validateMigVersion allocates the string. It is handed on as the starting release, so
      // detection and migration are tested together, and it is freed before the ASSERT that could
      // leave the function.
      ASSERT_EQ(validateMigVersion(backup.c_str(), &v), 0);
      char name[] = "inst1";
      testing::internal::CaptureStderr();
      int rc = migrateInstance(v, name, const_cast<char *>(backup.c_str()), false, false, false);
      std::string err = testing::internal::GetCapturedStderr();
      free(v);
      ASSERT_EQ(rc, 0) << err;
      EXPECT_NE(err.find("QMZMIG027I Successfully migrated the directory server instance, 'inst1' , to version "
                         "'6.0'."),
                std::string::npos)
          << err;
      for (const char *f : {"V3.orv.at", "V3.orv.oc", "V3.system.at", "V3.system.oc", "V3.user.at",
                            "V3.user.oc", "orvslapd.conf", "V3.modifiedschema"}) {
        struct stat st;
        // lstat does not follow links, so a symbolic link in place of an installed file fails the
        // regular-file check.
        ASSERT_EQ(lstat((kEtc + "/" + f).c_str(), &st), 0) << f;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << f;
        // Owner and mode belong together: with 0600, a file left to another user could not be
        // opened by the instance's owner.
        EXPECT_EQ(st.st_uid, owner) << f;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
      }
      // Both kinds of site additions end up in V3.user.at: the type added to the backup's own
      // schema and the one from site.at, which therefore does not appear as a file in etc.
      EXPECT_NE(wevtest::readFile(kEtc + "/V3.user.at").find(uptest::kAddedAttrOid), std::string::npos);
      EXPECT_NE(wevtest::readFile(kEtc + "/V3.user.at").find("orv-testSiteAttr"), std::string::npos);
      EXPECT_FALSE(setuptest::exists(kEtc + "/site.at"));
      // The list holds the names of both the older and the newer configuration file as well as
      // config.copy, since which of them is used on the way depends on the starting release.
      for (const char *f : {"V3.orv.at", "V3.user.oc", "orvslapd.conf", "slapd32.conf", "config.copy",
                            "V3.modifiedschema"})
        EXPECT_FALSE(setuptest::exists(kTmp + "/" + f)) << f;
      ASSERT_EQ(removeInstance("inst1"), 0);
    }
  });
}

// The cases follow the order of the driver's checks, each failing at a later point than the one
// before, and they share one backup. The link is undone before the next case, and the damage to
// the instance comes last.
TEST(MigrateInstance, RefusalsBeforeAnythingIsMigrated) {
  withInstall([] {
    ASSERT_NO_FATAL_FAILURE(uptest::installEarlierReleases());
    const std::string backup = "/home/backup";
    uptest::makeBackup(backup, "5.2");
    char name[] = "inst1", v52[] = "5.2", v60[] = "6.0", other[] = "nobody1";
    // Not registered: 32 with message 16, nothing copied.
    testing::internal::CaptureStderr();
    // This runs before create(), and "nobody1" is not registered at any time in the test.
    EXPECT_EQ(migrateInstance(v52, other, const_cast<char *>(backup.c_str()), false, false, false), 32);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("QMZMIG016E"), std::string::npos);
    ASSERT_EQ(create(), 0);
    // A link in the backup is refused, not followed.
    const std::string mod = backup + "/etc/V3.modifiedschema";
    fs::rename(mod, backup + "/saved");
    fs::create_symlink("/etc/shadow", mod);
    testing::internal::CaptureStderr();
    // The real file was moved out of the way and a link put in its place, so the link is the one
    // thing that differs from a good backup. Nothing of its target may turn up in tmp.
    EXPECT_EQ(migrateInstance(v52, name, const_cast<char *>(backup.c_str()), false, false, false), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("QMZMIG010E"), std::string::npos);
    EXPECT_FALSE(setuptest::exists(kTmp + "/V3.modifiedschema"));
    fs::remove(mod);
    fs::rename(backup + "/saved", mod);
    // A 6.0 backup: message 19 and 92 after the two copies.
    testing::internal::CaptureStderr();
    EXPECT_EQ(migrateInstance(v60, name, const_cast<char *>(backup.c_str()), false, false, false), 92);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("QMZMIG019E"), std::string::npos);
    // The destination without its configuration schema: 22 and 32.
    fs::remove(kEtc + "/V3.config.oc");
    // V3.config.oc is not among the files that checkDestDir creates when they are absent, so its
    // loss stops the migration with 32 even though the backup is good.
    testing::internal::CaptureStderr();
    EXPECT_EQ(migrateInstance(v52, name, const_cast<char *>(backup.c_str()), false, false, false), 32);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("QMZMIG022E All necessary files for directory server instance, 'inst1', cannot be found in "
                       "directory, '" + kEtc + "'"),
              std::string::npos)
        << err;
    EXPECT_EQ(removeInstance("inst1"), 0);
  });
}

} // namespace
