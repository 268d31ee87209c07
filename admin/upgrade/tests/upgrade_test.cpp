// Tests of libupgrade on generated backups: release detection and backup
// checks, the destination check, the schema and configuration release
// steps with installation and clean-up, the getters and the driver's
// argument and instance checks.
#include "admin/upgrade/include/upgrade.h"
#include "admin/upgrade/tests/backups.h"

#include "admin/confmigrate/tests/cm_test.h"
#include "admin/confutil/include/cfgutils.h"

#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using cmtest::writeText;

namespace {

::testing::Environment *const kEnv = ::testing::AddGlobalTestEnvironment(new cmtest::Environment);

// The tests name the current user as the instance's owner, so that handing files to the owner
// needs no special rights.
std::string me() { return getpwuid(getuid())->pw_name; }

std::string slurp(const std::string &path) { return wevtest::readFile(path); }

// Ties a directory to a scope: it is made with the object and removed with it, also when a failed
// ASSERT returns early.
struct Tmp {
  std::string dir = wevtest::makeTempDir("upgrade");
  ~Tmp() { wevtest::removeTree(dir); }
};

// The whole string has to match. A blank before or after, a shorter "3.2" and a longer "5.2.1" are
// all unknown, so nothing is trimmed or matched by its beginning.
TEST(VersionEnum, ExactReleaseStrings) {
  const std::pair<const char *, int> cases[] = {
      {"3.2.2", VERSION_322}, {"4.1", VERSION_41},        {"5.1", VERSION_51},       {"5.2", VERSION_52},
      {"6.0", VERSION_60},    {"3.2", VERSION_UNKNOWN},   {"5.2 ", VERSION_UNKNOWN}, {"5.2.1", VERSION_UNKNOWN},
      {"", VERSION_UNKNOWN},  {" 4.1", VERSION_UNKNOWN}};
  for (auto [s, v] : cases)
    EXPECT_EQ(getVersionEnum(const_cast<char *>(s)), v) << "'" << s << "'";
}

TEST(VerifyBackup, MissingFilesInOrder) {
  Tmp t;
  uptest::makeBackup(t.dir, "5.2");
  char *missing = nullptr;
  // On success the pointer stays null and there is nothing to free.
  EXPECT_TRUE(verifyBackupDir(t.dir.c_str(), &missing, true));
  EXPECT_EQ(missing, nullptr);
  const std::string etc = t.dir + "/etc";
  // No configuration file and no V3.user.oc: the schema file comes first.
  fs::rename(etc + "/orvslapd.conf", t.dir + "/saved.conf");
  // With two files gone at once, the one reported shows the order of the search.
  fs::rename(etc + "/V3.user.oc", t.dir + "/saved.oc");
  testing::internal::CaptureStderr();
  // The last argument turns the message on or off. The path is returned either way, and the caller
  // owns it, hence the free and the reset before the next call.
  EXPECT_FALSE(verifyBackupDir(t.dir.c_str(), &missing, false));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(std::string(missing), etc + "/V3.user.oc");
  free(missing);
  missing = nullptr;
  fs::rename(t.dir + "/saved.oc", etc + "/V3.user.oc");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(verifyBackupDir(t.dir.c_str(), &missing, true));
  std::string err = testing::internal::GetCapturedStderr();
  // The message speaks of a 'configuration file' because either of two names would do, while the
  // returned path names orvslapd.conf.
  EXPECT_NE(err.find("QMZMIG020E Unable to locate file, 'configuration file', in directory, '" + t.dir + "'"),
            std::string::npos)
      << err;
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(std::string(missing), etc + "/orvslapd.conf");
  free(missing);
  missing = nullptr;
  // Either configuration file satisfies the check; a link to one does not.
  writeText(etc + "/slapd32.conf", "");
  // The slapd32.conf put there is empty, so this check is about presence and does not look at the
  // contents.
  EXPECT_TRUE(verifyBackupDir(t.dir.c_str(), &missing, false));
  fs::remove(etc + "/slapd32.conf");
  fs::create_symlink(t.dir + "/saved.conf", etc + "/orvslapd.conf");
  // The link points to the genuine configuration file saved earlier, and slapd32.conf is gone
  // again, so being a link is the one reason left to refuse it.
  EXPECT_FALSE(verifyBackupDir(t.dir.c_str(), &missing, false));
  free(missing);
  EXPECT_FALSE(verifyBackupDir(nullptr, &missing, false));
  EXPECT_FALSE(verifyBackupDir(t.dir.c_str(), nullptr, false));
}

TEST(ValidateVersion, RecordedRelease) {
  for (const char *release : {"3.2.2", "4.1", "5.1", "5.2"}) {
    Tmp t;
    uptest::makeBackup(t.dir, release);
    char *v = nullptr;
    EXPECT_EQ(validateMigVersion(t.dir.c_str(), &v), 0) << release;
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, release);
    free(v);
  }
  Tmp t;
  uptest::makeBackup(t.dir, "5.2");
  const std::string conf = t.dir + "/etc/orvslapd.conf";
  char *v = nullptr;
  // The values are a release that is known but is not one to migrate from, a trailing letter, a
  // longer number and a leading letter. Each must be refused with 92.
  for (const char *recorded : {"6.0", "5.2a", "5.2.1", "V5.2"}) {
    {
      // The inner braces end the object that changes the file before validateMigVersion reads it.
      WEVConfigUtils::CfgUtils cu(conf.c_str(), nullptr);
      ASSERT_EQ(cu.setValue("cn=Configuration", "orv-slapdVersion", recorded), 0);
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(validateMigVersion(t.dir.c_str(), &v), 92) << recorded;
    EXPECT_NE(testing::internal::GetCapturedStderr().find("QMZMIG019E"), std::string::npos);
    ASSERT_NE(v, nullptr);
    // The recorded text is returned even when it is refused, so the caller has to free it after a
    // 92 as well.
    EXPECT_STREQ(v, recorded);
    free(v);
    v = nullptr;
  }
  // With both files, slapd32.conf holds the release.
  fs::copy_file(std::string(WEV_ETC_DIR) + "/SchemaV4.1/slapd32.conf", t.dir + "/etc/slapd32.conf");
  // The loop left "V5.2" in orvslapd.conf, which alone would give 92. Getting 0 and "4.1" shows
  // that slapd32.conf was the file consulted.
  EXPECT_EQ(validateMigVersion(t.dir.c_str(), &v), 0);
  EXPECT_STREQ(v, "4.1");
  free(v);
  v = nullptr;
  EXPECT_EQ(validateMigVersion(nullptr, &v), 89);
  EXPECT_EQ(validateMigVersion(t.dir.c_str(), nullptr), 89);
}

// A configuration file that cannot be read, or that is not whole, is
// refused with the reason before anything is migrated; the reader alone
// passes over a damaged line, so a file cut off with other data after it
// would migrate as if whole.
TEST(ValidateVersion, ADamagedOrUnreadableConfigurationSaysWhy) {
  // One way to spoil a good configuration file. In damage, $F is a shell variable; in message, it
  // is a mark that the test itself replaces with the path.
  struct Case {
    const char *what;
    const char *damage; // shell, on the file $F
    const char *message;
    int rc;
  };
  const Case cases[] = {
      {"a directory", "rm $F && mkdir $F", "QMZMIG053E The configuration file '$F' cannot be read: it is not a "
                                          "regular file.", 89},
      {"empty", ": > $F", "QMZMIG053E The configuration file '$F' cannot be read: its entries cannot be read", 1},
      {"cut off with control characters after it",
       "head -n 30 $F > $F.x && printf '\\001\\002\\003 garbage\\n' >> $F.x && mv $F.x $F",
       "QMZMIG052E The configuration file '$F' is damaged at line 31:", 89},
      {"cut off with a line of text after it", "head -n 30 $F > $F.x && echo 'garbage here' >> $F.x && mv $F.x $F",
       "QMZMIG052E The configuration file '$F' is damaged at line 31:", 89},
      {"binary data", "head -c 300 /bin/sh > $F", "QMZMIG052E The configuration file '$F' is damaged at line 1:",
       89},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Tmp t;
    uptest::makeBackup(t.dir, "5.2");
    const std::string conf = t.dir + "/etc/orvslapd.conf";
    const std::string before = wevtest::readFile(conf);
    // The variable is set in the same shell that runs the damage. The status must be 0, or a
    // command that failed would leave a good file and the case would test nothing.
    ASSERT_EQ(system(("F=" + conf + "; " + c.damage).c_str()), 0);
    std::string message = c.message;
    // replace changes the first $F, which is enough because each message holds one. A message
    // without it would make find return npos and replace throw.
    message.replace(message.find("$F"), 2, conf);
    char *v = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(validateMigVersion(t.dir.c_str(), &v), c.rc);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(message), std::string::npos) << err;
    EXPECT_EQ(err.find("QMZMIG035I"), std::string::npos) << err;
    free(v);
  }
}

// Files that a later step will fill may be absent and are created empty. The two configuration
// schema files may not be, and without both of them nothing is created.
TEST(DestDir, CompletesOnlyWithTheConfigurationSchema) {
  Tmp t;
  std::string user = me();
  writeText(t.dir + "/V3.config.oc", "");
  EXPECT_FALSE(checkDestDir(t.dir, user.data()));
  // A refusal leaves the directory as it was: the required files are checked before the first
  // absent one is created.
  EXPECT_FALSE(fs::exists(t.dir + "/V3.user.oc"));
  writeText(t.dir + "/V3.config.at", "");
  EXPECT_FALSE(checkDestDir(t.dir, nullptr));
  EXPECT_TRUE(checkDestDir(t.dir, user.data()));
  for (const char *f : {"V3.user.oc", "V3.user.at", "V3.orv.oc", "V3.orv.at", "V3.system.oc", "V3.system.at",
                        "orvslapd.conf"}) {
    struct stat st;
    // The files are empty and open to their owner alone, so later steps find every name in place
    // with the right mode.
    ASSERT_EQ(stat((t.dir + "/" + f).c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
    EXPECT_EQ(st.st_size, 0) << f;
  }
}

// A new instance's directory as the instance tools leave it: etc with the
// shipped files of this release, an empty tmp.
struct Instance {
  Tmp t;
  // Members are initialised in the order of their declaration, and each path here is built from
  // the one before it, so they must stay in this order.
  std::string inst = t.dir + "/wevslapd-x";
  std::string etc = inst + "/etc", tmp = inst + "/tmp";
  Instance() {
    fs::create_directories(etc);
    fs::create_directories(tmp);
    for (auto &e : fs::directory_iterator(WEV_SCHEMA_DIR))
      fs::copy_file(e.path(), etc + "/" + e.path().filename().string());
  }
};

// The step compares the backup's schema with the shipped schema of its own release and carries
// over the differences. The test marks definitions with distinctive texts and looks for them in
// the files written to tmp.
TEST(SchemaStep, CarriesOnlyTheInstancesOwnDefinitions) {
  Tmp b;
  uptest::makeBackup(b.dir, "5.2");
  Instance in;
  ASSERT_TRUE(migrateSchemaVersion("5.2", "6.0", b.dir + "/etc", in.tmp));
  // Added type, changed class (in the maker's file where 6.0 has it), and
  // none of the old release's own shipped forms.
  EXPECT_NE(slurp(in.tmp + "/V3.user.at").find(uptest::kAddedAttrOid), std::string::npos);
  std::string oc = slurp(in.tmp + "/V3.orv.oc");
  EXPECT_NE(oc.find(uptest::kChangedDesc), std::string::npos);
  // The first and the last place of the text are the same, so it occurs no more than once. A
  // second occurrence would mean that the old release's shipped class had been added beside the
  // new one.
  EXPECT_EQ(oc.find("a group whose members may assume"), oc.rfind("a group whose members may assume"));
  EXPECT_NE(oc.find("orv-proxyGroup"), std::string::npos) << "a 6.0 class the old release lacked";

  // Into 5.1 from 4.1: 4.1's own form of orv-staticGroup is equal to the
  // old base and stays behind; the excluded OID of 5.1 is not carried.
  Tmp b41;
  // The class is appended to the backup's own file, and its text 'site form' appears nowhere else
  // in this test's additions, so its absence later shows that the excluded definition was dropped.
  // The changed description must still come through, so the file as a whole was not skipped.
  uptest::makeBackup(b41.dir, "4.1");
  std::string v = slurp(b41.dir + "/etc/V3.orv.oc");
  writeText(b41.dir + "/etc/V3.orv.oc",
            v + "objectclasses=( 1.3.6.1.4.1.32473.1.6.606 NAME 'orv-staticGroup' DESC 'site form' SUP top "
                "STRUCTURAL MUST cn )\n");
  Instance in2;
  ASSERT_TRUE(migrateSchemaVersion("4.1", "5.1", b41.dir + "/etc", in2.tmp));
  std::string oc51 = slurp(in2.tmp + "/V3.orv.oc");
  EXPECT_EQ(oc51.find("site form"), std::string::npos);
  EXPECT_NE(oc51.find(uptest::kChangedDesc), std::string::npos);
  // 4.1's shipped orv-oldReplicaSetting is not carried as an own type.
  EXPECT_EQ(slurp(in2.tmp + "/V3.user.at").find("orv-oldReplicaSetting"), std::string::npos);
}

TEST(SchemaStep, WritesSystemUserMakerInThatOrder) {
  Tmp b;
  uptest::makeBackup(b.dir, "5.2");
  Instance in;
  // V3.orv.at cannot be written: the system and user files are written
  // before it, the object-class files are not.
  fs::create_directories(in.tmp + "/V3.orv.at/x");
  // A directory with something in it stands where the file should go. It can be neither opened for
  // writing nor unlinked, which holds for root too, unlike a missing permission.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(migrateSchemaVersion("5.2", "6.0", b.dir + "/etc", in.tmp));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("QMZMIG013E Unable to write file, 'V3.orv.at', to directory, '" + in.tmp + "'"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("QMZMIG015E"), std::string::npos);
  // The files left behind show the order: both attribute files ahead of V3.orv.at are there, and
  // V3.system.oc is not, so writing stopped at the failure before any object-class file.
  EXPECT_TRUE(fs::exists(in.tmp + "/V3.system.at"));
  EXPECT_TRUE(fs::exists(in.tmp + "/V3.user.at"));
  EXPECT_FALSE(fs::exists(in.tmp + "/V3.system.oc"));
}

TEST(SchemaStep, FailsWithoutExclusionListOrOnALink) {
  // The exclusion list is removed from a private copy of the etc tree, so the build's own files
  // stay whole for the other tests. WEV_LDAP_HOME points the library at that copy.
  Tmp home;
  fs::create_directories(home.dir + "/etc");
  for (auto &e : fs::directory_iterator(WEV_ETC_DIR))
    fs::copy(e.path(), home.dir + "/etc/" + e.path().filename().string(), fs::copy_options::recursive);
  fs::remove(home.dir + "/etc/SchemaV6.0/migexclude.oid");
  // The value is copied into a string because setenv may invalidate the pointer from getenv. It is
  // put back before the second half, which then fails because of the link and not because of the
  // missing list.
  std::string saved = getenv("WEV_LDAP_HOME");
  setenv("WEV_LDAP_HOME", home.dir.c_str(), 1);
  Tmp b;
  uptest::makeBackup(b.dir, "5.2");
  Instance in;
  EXPECT_FALSE(migrateSchemaVersion("5.2", "6.0", b.dir + "/etc", in.tmp));
  // The list is needed before the first schema file is written, so a failure leaves tmp without
  // V3.system.at.
  EXPECT_FALSE(fs::exists(in.tmp + "/V3.system.at"));
  setenv("WEV_LDAP_HOME", saved.c_str(), 1);
  fs::remove(b.dir + "/etc/V3.user.at");
  fs::create_symlink("/etc/passwd", b.dir + "/etc/V3.user.at");
  testing::internal::CaptureStderr();
  // The target of the link is readable by everyone, so the refusal comes from its being a link and
  // not from a lack of permission.
  EXPECT_FALSE(migrateSchemaVersion("5.2", "6.0", b.dir + "/etc", in.tmp));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("QMZMIG014E"), std::string::npos);
}

// The check reports and does not refuse: it returns true for an empty file, for a definition
// without a collision and for one with a collision. The difference lies in the messages.
TEST(ModifiedSchema, CollisionReportAndClean) {
  Instance in;
  std::string user = me();
  // Empty: nothing read, nothing written, no message.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(checkModifiedSchema(in.etc));
  EXPECT_TRUE(cleanModifiedSchema(in.etc, in.inst, user.data()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(fs::exists(in.tmp + "/V3.modifiedschema"));

  writeText(in.etc + "/V3.modifiedschema",
            "attributetypes=( 1.3.6.1.4.1.32473.99.4.9 NAME 'orv-testFree' DESC 'x' EQUALITY caseIgnoreMatch "
            "SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )\n");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(checkModifiedSchema(in.etc));
  std::string err = testing::internal::GetCapturedStderr();
  // The warning appears whenever the file holds a definition, even if the report that follows
  // finds no collision.
  EXPECT_NE(err.find("QMZMIG023W"), std::string::npos);
  EXPECT_NE(err.find("No attributeTypes definition collisions found."), std::string::npos) << err;

  // This definition uses a name that is already taken, under a different number from the first
  // one, and the report is expected to show that number.
  writeText(in.etc + "/V3.modifiedschema",
            std::string("attributetypes=( 1.3.6.1.4.1.32473.99.4.2 NAME '") + uptest::kCollidingName +
                "' DESC 'x' EQUALITY caseIgnoreMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )\n");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(checkModifiedSchema(in.etc));
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("The following attributeTypes collisions found:"), std::string::npos) << err;
  EXPECT_NE(err.find("1.3.6.1.4.1.32473.99.4.2"), std::string::npos);

  // Cleaning keeps the pre-clean file in tmp.
  EXPECT_TRUE(cleanModifiedSchema(in.etc, in.inst, user.data()));
  EXPECT_NE(slurp(in.tmp + "/V3.modifiedschema").find("32473.99.4.2"), std::string::npos);
  // The colliding definition stays in the installed file as well; cleaning does not drop what
  // still needs a decision.
  EXPECT_NE(slurp(in.etc + "/V3.modifiedschema").find("32473.99.4.2"), std::string::npos);
}

// Files go from tmp to the destination and are then deleted from tmp. The test covers which names
// are required, which are optional and which are working files that must not be installed.
TEST(InstallFiles, CopyAndDelete) {
  Instance in;
  std::string user = me();
  Tmp dst;
  // Each file contains its own name, so a copy under the wrong name would show. There is no
  // orvslapd.conf in tmp, and the copy succeeds without it.
  for (const char *f : {"V3.orv.at", "V3.orv.oc", "V3.system.at", "V3.system.oc", "V3.user.at", "V3.user.oc",
                        "slapd32.conf", "config.copy"})
    writeText(in.tmp + "/" + f, f);
  EXPECT_TRUE(copySchCfgFiles(in.tmp, dst.dir, user.data()));
  EXPECT_EQ(slurp(dst.dir + "/V3.user.oc"), "V3.user.oc");
  EXPECT_FALSE(fs::exists(dst.dir + "/slapd32.conf"));
  EXPECT_FALSE(fs::exists(dst.dir + "/config.copy"));
  EXPECT_FALSE(fs::exists(dst.dir + "/orvslapd.conf"));
  // A missing required file stops the deletion there.
  fs::remove(in.tmp + "/V3.system.oc");
  testing::internal::CaptureStderr();
  // The deletion goes through a fixed list and stops at the first required file that is absent:
  // V3.system.at, listed before V3.system.oc, is gone, and V3.user.at, listed after it, is still
  // there.
  EXPECT_FALSE(deleteSchCfgFiles(in.tmp));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("QMZMIG012E"), std::string::npos);
  EXPECT_FALSE(fs::exists(in.tmp + "/V3.system.at"));
  EXPECT_TRUE(fs::exists(in.tmp + "/V3.user.at"));
  writeText(in.tmp + "/V3.system.oc", "");
  // The names ahead of the stopping point went in the failed attempt, so they are put back to let
  // the second attempt run to its end.
  for (const char *f : {"V3.orv.at", "V3.orv.oc", "V3.system.at"})
    writeText(in.tmp + "/" + f, "");
  EXPECT_TRUE(deleteSchCfgFiles(in.tmp));
  EXPECT_TRUE(fs::is_empty(in.tmp));
  // With tmp empty the required schema files are missing, so the copy fails, unlike the case of a
  // missing configuration file.
  EXPECT_FALSE(copySchCfgFiles(in.tmp, dst.dir, user.data()));
}

// A port of -1 asks for the value from the backup; any port already set is the caller's choice and
// stays. This getter returns 1 on success and 0 on failure, the reverse of the functions here that
// return 0 on success.
TEST(Ports, FillsOnlyNegativePorts) {
  Tmp b;
  uptest::makeBackup(b.dir, "5.2");
  int p = -1, sp = 7000, ap = -1, asp = -1;
  EXPECT_EQ(getPreviousPorts(b.dir.c_str(), "5.2", &p, &sp, &ap, &asp), 1);
  EXPECT_EQ(p, 1389);
  // The secure port came in as 7000 and remains so, while the three negative ones take the
  // backup's values.
  EXPECT_EQ(sp, 7000);
  EXPECT_EQ(ap, 13538);
  EXPECT_EQ(asp, 13539);
  Tmp b41;
  uptest::makeBackup(b41.dir, "4.1");
  p = sp = ap = asp = -1;
  EXPECT_EQ(getPreviousPorts(b41.dir.c_str(), "4.1", &p, &sp, &ap, &asp), 1);
  EXPECT_EQ(p, 1389);
  EXPECT_EQ(sp, 1636);
  // A 4.1 configuration yields no administration ports. They stay at -1 and the call still
  // succeeds, so a caller has to be ready for negative values.
  EXPECT_EQ(ap, -1);
  EXPECT_EQ(asp, -1);
  EXPECT_EQ(getPreviousPorts(b41.dir.c_str(), nullptr, &p, &sp, &ap, &asp), 0);
  // The reset gives the call a port to fill, so that it has to look for the absent configuration.
  p = -1;
  EXPECT_EQ(getPreviousPorts((b41.dir + "/none").c_str(), "4.1", &p, &sp, &ap, &asp), 0);
}

TEST(DbInfo, GettersAndThreeTwoTwo) {
  Tmp b;
  uptest::makeBackup(b.dir, "4.1");
  const std::string conf = b.dir + "/etc/slapd32.conf";
  char *v = nullptr;
  // The release passed in selects where in the configuration the value is looked up, so it has to
  // match the file. The string returned belongs to the caller.
  ASSERT_EQ(getDBInstance(conf.c_str(), nullptr, &v, VERSION_41), 0);
  EXPECT_STREQ(v, "dbinst1");
  free(v);
  ASSERT_EQ(getDBAlias(conf.c_str(), nullptr, &v, VERSION_41), 0);
  EXPECT_STREQ(v, "ldapqx7b");
  free(v);
  EXPECT_NE(getDBName(conf.c_str(), nullptr, &v, VERSION_51), 0) << "4.1 keeps its back end under the old node";
  char *inst = nullptr;
  // The flags start as true, so finding them false afterwards proves that the call has set them.
  bool pi = true, pd = true, pc = true;
  testing::internal::CaptureStderr();
  // The release passed in decides the outcome here: as "3.2.2", even a backup with database
  // settings gives a warning, no database to keep, and 0.
  EXPECT_EQ(checkMigDBInfo(b.dir.c_str(), true, &inst, "3.2.2", false, &pi, &pd, &pc), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("QMZMIG030W"), std::string::npos);
  EXPECT_FALSE(pi || pd || pc);
  EXPECT_EQ(checkMigDBInfo(b.dir.c_str(), true, nullptr, "4.1", false, &pi, &pd, &pc), 89);
  EXPECT_EQ(checkMigDBInfo(b.dir.c_str(), true, &inst, "4.1", false, &pi, &pd, nullptr), 89);
}

// Names and paths from a backup are checked before they are used. The first half covers the check
// ahead of the migration, the second the one made when the catalog is changed.
TEST(DbInfo, RefusesUnsafeBackupValues) {
  uptest::BackupOptions opt;
  opt.dbInstance = "x/../y";
  Tmp b;
  uptest::makeBackup(b.dir, "5.2", opt);
  char *inst = nullptr;
  bool pi, pd, pc;
  testing::internal::CaptureStderr();
  EXPECT_EQ(checkMigDBInfo(b.dir.c_str(), true, &inst, "5.2", false, &pi, &pd, &pc), 89);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("QMZMIG049E"), std::string::npos);
  // The refused name is not handed to the caller, so there is nothing to free.
  EXPECT_EQ(inst, nullptr);
  EXPECT_FALSE(pi);
  // Values read after the step into 5.1 are checked before any catalog
  // command: a relative location fails the call.
  Instance in;
  uptest::BackupOptions rel;
  rel.dbLocation = "relative/dir";
  Tmp b2;
  uptest::makeBackup(b2.dir, "5.1", rel);
  fs::copy_file(b2.dir + "/etc/orvslapd.conf", in.tmp + "/orvslapd.conf");
  testing::internal::CaptureStderr();
  // The configuration is placed in tmp by hand, so this function can be tested without running a
  // migration; it reads the location from there.
  EXPECT_EQ(catalogDbServerAuth(true, true, in.tmp, const_cast<char *>("dbinst1")), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("QMZMIG049E"), std::string::npos);
  // With neither database to catalog there is nothing to do, so even a null instance name is
  // accepted.
  EXPECT_EQ(catalogDbServerAuth(false, false, in.tmp, nullptr), 0);
}

// The release steps as the driver runs them, from each release into a new
// instance's etc directory, without database settings kept.
TEST(ReleaseSteps, EveryReleaseIntoANewInstance) {
  static const char *const releases[] = {"3.2.2", "4.1", "5.1", "5.2", "6.0"};
  // The enumerators serve as indexes into the list above, which needs them to count up from 0 in
  // the order of the releases.
  for (int start = VERSION_322; start <= VERSION_52; ++start) {
    SCOPED_TRACE(releases[start]);
    Tmp b;
    uptest::makeBackup(b.dir, releases[start]);
    Instance in;
    std::string user = me();
    const bool old = start <= VERSION_41;
    // The two oldest releases keep their configuration in slapd32.conf, the others in
    // orvslapd.conf. Both are copied to the one name config.copy, and V3.modifiedschema goes
    // beside it, before the first step runs.
    fs::copy_file(b.dir + "/etc/" + (old ? "slapd32.conf" : "orvslapd.conf"), in.tmp + "/config.copy");
    fs::copy_file(b.dir + "/etc/V3.modifiedschema", in.tmp + "/V3.modifiedschema");
    std::string source = b.dir + "/etc";
    testing::internal::CaptureStderr();
    // The first step reads the backup, and the later ones read what the step before left in tmp.
    // From 4.1, the run is 4.1 to 5.1 out of the backup, then 5.1 to 5.2 and 5.2 to 6.0 out of
    // tmp.
    for (int step = start; step <= VERSION_52; ++step) {
      ASSERT_EQ(doSchCfgMigration(releases[step], releases[step + 1], source, in.tmp, user.data(), in.etc, false,
                                  false, false, nullptr, b.dir),
                0)
          << releases[step] << testing::internal::GetCapturedStderr();
      source = in.tmp;
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("QMZMIG036W"), std::string::npos);
    EXPECT_NE(err.find("QMZMIG045I The schema file, 'site.at'"), std::string::npos) << err;
    // The order matters: the copy needs the files in tmp, and cleaning writes the earlier
    // V3.modifiedschema there, so the deletion has to come last for tmp to end up empty.
    ASSERT_TRUE(copySchCfgFiles(in.tmp, in.etc, user.data()));
    ASSERT_TRUE(cleanModifiedSchema(in.etc, in.inst, user.data()));
    ASSERT_TRUE(checkModifiedSchema(in.etc));
    ASSERT_TRUE(deleteSchCfgFiles(in.tmp));
    EXPECT_TRUE(fs::is_empty(in.tmp));
    EXPECT_NE(slurp(in.etc + "/V3.user.at").find(uptest::kAddedAttrOid), std::string::npos);
    EXPECT_NE(slurp(in.etc + "/V3.orv.oc").find(uptest::kChangedDesc), std::string::npos);
    // The server reads only its own schema file names: the site's file is
    // folded into V3.user.at in place of the copy and its include value.
    EXPECT_FALSE(fs::exists(in.etc + "/site.at"));
    EXPECT_NE(err.find("QMZMIG050I The definitions of the schema file, 'site.at'"), std::string::npos) << err;
    EXPECT_NE(slurp(in.etc + "/V3.user.at").find("orv-testSiteAttr"), std::string::npos);
    EXPECT_EQ(slurp(in.etc + "/orvslapd.conf").find("site.at"), std::string::npos);
    int p = -1, sp = -1, ap = -1, asp = -1;
    Tmp view;
    // getPreviousPorts expects a directory with etc below it. This one has that shape and holds
    // nothing but the migrated configuration, so the ports can come from no other file.
    fs::create_directories(view.dir + "/etc");
    fs::copy_file(in.etc + "/orvslapd.conf", view.dir + "/etc/orvslapd.conf");
    EXPECT_EQ(getPreviousPorts(view.dir.c_str(), "6.0", &p, &sp, &ap, &asp), 1);
    char *v = nullptr;
    // The steps ran with all three database flags false, so the migrated configuration must not
    // name a database instance.
    EXPECT_NE(getDBInstance((in.etc + "/orvslapd.conf").c_str(), nullptr, &v, VERSION_60), 0)
        << "database instance not kept: " << (v ? v : "");
    free(v);
  }
}

TEST(Driver, ArgumentsAndUnknownInstance) {
  Tmp b;
  uptest::makeBackup(b.dir, "5.2");
  char v[] = "5.2", name[] = "nosuchin";
  // Each argument is null in turn while the other two are good, so each of the three checks is
  // exercised by itself.
  EXPECT_EQ(migrateInstance(nullptr, name, b.dir.data(), false, false, false), 89);
  EXPECT_EQ(migrateInstance(v, nullptr, b.dir.data(), false, false, false), 89);
  EXPECT_EQ(migrateInstance(v, name, nullptr, false, false, false), 89);
  testing::internal::CaptureStderr();
  // The arguments are complete and the backup is good, so what remains to refuse is the name,
  // which is not registered; that gives 32 and not 89.
  EXPECT_EQ(migrateInstance(v, name, b.dir.data(), false, false, false), 32);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("QMZMIG016E"), std::string::npos);
}

} // namespace
