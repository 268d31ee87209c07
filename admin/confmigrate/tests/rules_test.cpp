// rules_test.cpp - the merge driver and the rules of each to-release on
// small working copies and targets: new entries (copied, mapped to the new
// node, left behind), updated entries (settings dropped or moved first),
// the final checks, and the results of a step whose rule failed.
#include "admin/confmigrate/tests/cm_test.h"

namespace {

using cmtest::Strings;
using cmtest::values;

// The lookup names are written in capitals and without blanks after the commas, while the LDIF
// text spells them like "cn=Front End, cn=Configuration". The tests rely on both forms naming the
// same entry.
const char kTop[] = "CN=CONFIGURATION";
const char kFront[] = "CN=FRONT END,CN=CONFIGURATION";
const char kRdbm[] = "CN=DIRECTORY,CN=RDBM BACKENDS,CN=ORV DIRECTORY,CN=SCHEMAS,CN=CONFIGURATION";
const char kClog[] = "CN=CHANGE LOG,CN=RDBM BACKENDS,CN=ORV DIRECTORY,CN=SCHEMAS,CN=CONFIGURATION";
const char kNode[] = "CN=ORV DIRECTORY,CN=SCHEMAS,CN=CONFIGURATION";
const char kMaster[] = "CN=MASTER SERVER,CN=CONFIGURATION";
const char kRepl[] = "CN=REPLICATION,CN=CONFIGURATION";
const char kLogOptions[] = "CN=ORVSLAPD,CN=LOG MANAGEMENT,CN=CONFIGURATION";
// Attribute name of the plug-in lines. It holds several values, and the rules of the steps into
// 4.1 and 6.0 take out single lines of it, so the checks compare the whole list that is left.
const char kPlugin[] = "orv-slapdPlugin";

// Builds one LDIF entry. Every line in attrs must bring its own newline, because the newline added
// at the end is the blank line that separates this entry from the next one.
std::string entry(const std::string &dn, const std::string &attrs = "") {
  // The cn value is cut out between the first '=' and the first ',', so "cn=Front End,
  // cn=Configuration" gives "Front End". For "cn=Configuration" there is no comma: find returns
  // npos, the length becomes a huge number, and substr stops at the end of the text with
  // "Configuration".
  const std::string rdn = dn.substr(dn.find('=') + 1, dn.find(',') - dn.find('=') - 1);
  return "dn: " + dn + "\ncn: " + rdn + "\nobjectclass: top\nobjectclass: container\n" + attrs + "\n";
}

// Skeleton with the node under its present name, parents written before their children. Tests
// append the entries they need, so an entry that is not appended here is a new one for the merge.
const std::string kCurrentFrame = entry("cn=Configuration") + entry("cn=Schemas, cn=Configuration") +
                                  entry("cn=ORV Directory, cn=Schemas, cn=Configuration") +
                                  entry("cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration") +
                                  entry("cn=LDCF Backends, cn=ORV Directory, cn=Schemas, cn=Configuration");
// The same skeleton with the node under its former name. The 4.1 test uses it on both sides; the
// 5.1 test uses it for the working copy alone, so that the merge has to map the entries to the new
// node.
const std::string kOldFrame = entry("cn=Configuration") + entry("cn=Schemas, cn=Configuration") +
                              entry("cn=ORV Kestrumar, cn=Schemas, cn=Configuration") +
                              entry("cn=RDBM Backends, cn=ORV Kestrumar, cn=Schemas, cn=Configuration") +
                              entry("cn=LDCF Backends, cn=ORV Kestrumar, cn=Schemas, cn=Configuration");

// Gives each test its own directory with a working copy w and a target t. The merge is called on t
// with w as its argument, and the tests read the outcome back from t or from the bytes of t.conf.
class RulesTest : public ::testing::Test {
protected:
  // The two objects are members of the fixture and so outlive TearDown, which removes the
  // directory while they still exist.
  void SetUp() override { dir = wevtest::makeTempDir("confmigrate-rules"); }
  void TearDown() override { wevtest::removeTree(dir); }
  // Working copy and target from LDIF text, both loaded.
  void files(const std::string &working, const std::string &target) {
    // Both files are written anew before they are loaded, and the assignments below drop the
    // earlier objects. A test can therefore call files() repeatedly, as the table test does,
    // without results of one case reaching the next.
    cmtest::writeText(dir + "/w.conf", working);
    cmtest::writeText(dir + "/t.conf", target);
    w = cmtest::load(dir + "/w.conf");
    t = cmtest::load(dir + "/t.conf");
  }
  std::string dir;
  std::unique_ptr<ConfigFile> w, t;
};

// A release without rules is no error for the merge, but it is one for the functions that handle a
// single entry or the final checks. The front end exists in the working copy alone, so a merge
// that did run would have something to add to the target.
TEST_F(RulesTest, ReleasesWithoutRulesAndEmptyWorkingCopies) {
  files(kCurrentFrame + entry("cn=Front End, cn=Configuration", "orv-slapdSetenv: A=1\n"), kCurrentFrame);
  const std::string before = wevtest::readFile(dir + "/t.conf");
  // The last version carries a trailing blank. It must count as unknown although "5.1" has rules,
  // which pins down that the release name is matched exactly.
  for (const char *version : {"3.2.2", "6.1", "5.1 "}) {
    EXPECT_TRUE(t->mergeConfigFiles(w.get(), version)) << version;
    EXPECT_EQ(wevtest::readFile(dir + "/t.conf"), before) << version;
  }
  // Called directly, the three functions answer false for the same release that mergeConfigFiles
  // accepts with true. The casts are needed because the entry functions take a plain char pointer;
  // the names are constants.
  EXPECT_FALSE(t->processNewEntry(const_cast<char *>(kFront), w.get(), "3.2.2"));
  EXPECT_FALSE(t->processUpdatedEntry(const_cast<char *>(kFront), w.get(), "3.2.2"));
  EXPECT_FALSE(t->additionalChecks(w.get(), "3.2.2"));
  // This object is constructed directly and not through cmtest::load. The release has rules here,
  // so the false result comes from the state of the working copy and not from the version.
  ConfigFile unloaded(dir + "/w.conf", nullptr);
  EXPECT_FALSE(t->mergeConfigFiles(&unloaded, "5.1"));

  // Nothing to merge: the final check of 5.1 still marks a 4.1 master.
  cmtest::writeText(dir + "/empty.conf", "");
  auto empty = cmtest::load(dir + "/empty.conf");
  EXPECT_TRUE(t->mergeConfigFiles(empty.get(), "5.1"));
  // The target's skeleton has no master-server entry, so the final check has to create it. The
  // comparison covers the order and the letter case of the values as well.
  EXPECT_EQ(values(*t, kMaster, "objectclass"),
            (Strings{"TOP", "orv-slapdReplication", "orv-slapdConfigEntry", "ORV-SLAPDPENDINGMIGRATION"}));
  EXPECT_EQ(values(*t, kMaster, "ORV-SLAPDMIGRATIONINFO"), Strings{"4.1 MASTER"});
  // Once there, the entry is left alone.
  const std::string marked = wevtest::readFile(dir + "/t.conf");
  // Running the check a second time must return true and leave the file byte for byte as it was,
  // so the step can be repeated without adding the marks twice.
  EXPECT_TRUE(t->check51(empty.get()));
  EXPECT_EQ(wevtest::readFile(dir + "/t.conf"), marked);
}

// The step into 4.1: the old change log stays behind, other new entries
// are copied whole, the database settings of the directory back end and
// the first change-log line of each back end are dropped.
TEST_F(RulesTest, IntoRelease41) {
  // These names serve twice, in the LDIF text and as lookup names through c_str(), and the blanks
  // after the commas do no harm there.
  const std::string oldRdbm = "cn=Directory, cn=RDBM Backends, cn=ORV Kestrumar, cn=Schemas, cn=Configuration";
  const std::string oldSchemaDb = "cn=SchemaDB, cn=LDCF Backends, cn=ORV Kestrumar, cn=Schemas, cn=Configuration";
  // Two of the three lines belong to the change log. With a.so before b.so, dropping just the
  // first match leaves b.so and mine.so, the list expected in both back ends below.
  const std::string plugins = "orv-slapdPlugin: preoperation a.so CLInit cn=changelog\n"
                              "orv-slapdPlugin: preoperation b.so CLInit cn=changelog\n"
                              "orv-slapdPlugin: preoperation mine.so myInit\n";
  // Both back-end entries exist in the target and so go through the rules for updated entries. The
  // change log and the audit entry are missing there and go through the rules for new ones.
  files(kOldFrame +
            entry(oldRdbm, "orv-slapdDbName: olddb\norv-slapdDbInstance: inst\norv-slapdDbLocation: /old\n"
                           "orv-slapdDbUserID: user\norv-slapdDbUserPW: Pw1\norv-slapdSuffix: o=sample\n" +
                               plugins) +
            entry(oldSchemaDb, plugins) +
            entry("cn=Change Log, cn=RDBM Backends, cn=ORV Kestrumar, cn=Schemas, cn=Configuration",
                  "orv-slapdSuffix: cn=changelog\n") +
            entry("cn=Audit, cn=Configuration", "orv-audit: TRUE\n"),
        kOldFrame + entry(oldRdbm, "orv-slapdSuffix: cn=localhost\n") + entry(oldSchemaDb));
  ASSERT_TRUE(t->mergeConfigFiles(w.get(), "4.1"));
  EXPECT_FALSE(cmtest::hasEntry(*t, "cn=Change Log, cn=RDBM Backends, cn=ORV Kestrumar, cn=Schemas, "
                                    "cn=Configuration"));
  EXPECT_EQ(values(*t, "CN=AUDIT,CN=CONFIGURATION", "orv-audit"), Strings{"TRUE"});
  // A read that fails shows up as the text "<rc N>". 16 is LDAP's code for a missing attribute, so
  // the entry is there but the setting is gone; a missing entry gives 32.
  for (const char *attr :
       {"orv-slapdDbName", "orv-slapdDbInstance", "orv-slapdDbLocation", "orv-slapdDbUserID", "orv-slapdDbUserPW"})
    EXPECT_EQ(values(*t, oldRdbm.c_str(), attr), Strings{"<rc 16>"}) << attr;
  // An attribute present on both sides is joined: the target's own value stays first and the one
  // from the working copy follows.
  EXPECT_EQ(values(*t, oldRdbm.c_str(), "orv-slapdSuffix"), (Strings{"cn=localhost", "o=sample"}));
  const Strings rest{"preoperation b.so CLInit cn=changelog", "preoperation mine.so myInit"};
  EXPECT_EQ(values(*t, oldRdbm.c_str(), kPlugin), rest);
  EXPECT_EQ(values(*t, oldSchemaDb.c_str(), kPlugin), rest);
}

// The step into 5.1: the entries under the former node arrive in the new
// node's entries, the master-server entry of a replica is rebuilt, the
// settings 5.1 no longer has are dropped.
TEST_F(RulesTest, IntoRelease51) {
  files(kOldFrame +
            entry("cn=Directory, cn=RDBM Backends, cn=ORV Kestrumar, cn=Schemas, cn=Configuration",
                  "orv-slapdSuffix: o=sample\norv-slapdDbName: olddb\norv-xNew: 1\norv-slapdVersion: 4.1\n") +
            entry("cn=Change Log, cn=RDBM Backends, cn=ORV Kestrumar, cn=Schemas, cn=Configuration",
                  "orv-slapdChangeLogMaxEntries: 5000\n") +
            entry("cn=Master Server, cn=Configuration", "orv-slapdMasterDN: cn=repl\norv-slapdMasterPW: mPw\n") +
            entry("cn=front end,cn=configuration", "orv-slapdSetenv: ACLCACHE=NO\norv-slapdSetenv: MYVAR=1\n"
                                                   "orv-slapdSetenv: RDBM_FCACHE_SIZE=10\n"),
        kCurrentFrame + entry("cn=Directory, cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration",
                              "orv-slapdSuffix: cn=localhost\norv-slapdVersion: 5.1\n") +
            entry("cn=Front End, cn=Configuration"));
  // The configuration entry of both files holds settings 5.1 dropped.
  for (ConfigFile *f : {w.get()})
    for (const char *attr : {"orv-slapdSortKeyLimit", "orv-slapdIdleTimeOut", "orv-slapdErrorLog"})
      ASSERT_EQ(f->getCfgUtils()->addValue(kTop, attr, "1"), 0);
  // A setting that 5.1 keeps, placed beside the three dropped ones, so the test can tell dropping
  // single settings from dropping the whole entry.
  ASSERT_EQ(w->getCfgUtils()->addValue(kTop, "orv-slapdSizeLimit", "700"), 0);
  ASSERT_TRUE(t->mergeConfigFiles(w.get(), "5.1"));
  // 5.1 ships no change log: the old one arrives whole under the new node.
  EXPECT_EQ(values(*t, kClog, "orv-slapdChangeLogMaxEntries"), Strings{"5000"});
  EXPECT_EQ(values(*t, kClog, "cn"), Strings{"Change Log"});
  EXPECT_EQ(values(*t, kClog, "objectclass"), (Strings{"top", "container"}));
  EXPECT_EQ(values(*t, kRdbm, "orv-slapdSuffix"), (Strings{"cn=localhost", "o=sample"}));
  // The database name survives this step, while the step into 4.1 drops it from the same back end.
  // The rules belong to one release and do not add up.
  EXPECT_EQ(values(*t, kRdbm, "orv-slapdDbName"), Strings{"olddb"});
  EXPECT_EQ(values(*t, kRdbm, "orv-xNew"), Strings{"1"});
  // The version is not joined like the suffix: 4.1 from the working copy is left out and the
  // target's 5.1 remains the single value.
  EXPECT_EQ(values(*t, kRdbm, "orv-slapdVersion"), Strings{"5.1"});
  // The working copy has a master-server entry with a master DN, which makes this a replica.
  // Without such an entry the same check writes "4.1 MASTER", as the first test shows.
  EXPECT_EQ(values(*t, kMaster, "ORV-SLAPDMIGRATIONINFO"), Strings{"4.1 REPLICA"});
  EXPECT_EQ(values(*t, kMaster, "orv-slapdMasterDN"), Strings{"cn=repl"});
  // Only the first setting that 5.1 manages itself goes.
  EXPECT_EQ(values(*t, kFront, "orv-slapdSetenv"), (Strings{"MYVAR=1", "RDBM_FCACHE_SIZE=10"}));
  for (const char *attr : {"orv-slapdSortKeyLimit", "orv-slapdIdleTimeOut", "orv-slapdErrorLog"})
    EXPECT_EQ(values(*t, kTop, attr), Strings{"<rc 16>"}) << attr;
  EXPECT_EQ(values(*t, kTop, "orv-slapdSizeLimit"), Strings{"700"});
}

// The step into 5.2 adds as well as drops. The change log is new to the target and gains a maximum
// age of 0 beside its copied limit of 5000; the directory back end loses its page size limit but
// keeps its size limit, and the configuration entry loses the ACL access setting.
TEST_F(RulesTest, IntoRelease52) {
  files(kCurrentFrame +
            entry("cn=Change Log, cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration",
                  "orv-slapdChangeLogMaxEntries: 5000\n") +
            entry("cn=Directory, cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration",
                  "orv-slapdPageSizeLmt: 50\norv-slapdSizeLimit: 9\n"),
        kCurrentFrame + entry("cn=Directory, cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration"));
  // The skeleton's configuration entry has no settings of its own, so this one is added through
  // the configuration utilities after loading.
  ASSERT_EQ(w->getCfgUtils()->addValue(kTop, "orv-slapdACLAccess", "TRUE"), 0);
  ASSERT_TRUE(t->mergeConfigFiles(w.get(), "5.2"));
  EXPECT_EQ(values(*t, kClog, "orv-slapdChangeLogMaxAge"), Strings{"0"});
  EXPECT_EQ(values(*t, kClog, "orv-slapdChangeLogMaxEntries"), Strings{"5000"});
  EXPECT_EQ(values(*t, kRdbm, "orv-slapdPageSizeLmt"), Strings{"<rc 16>"});
  EXPECT_EQ(values(*t, kRdbm, "orv-slapdSizeLimit"), Strings{"9"});
  EXPECT_EQ(values(*t, kTop, "orv-slapdACLAccess"), Strings{"<rc 16>"});
}

// The step into the new instance's own file: ports, logs and settings 6.0
// keeps elsewhere are dropped or moved; the audit entries go where 6.0
// keeps them; the administrator's schema files come along.
TEST_F(RulesTest, IntoTheNewInstancesFile) {
  // The target brings values of its own that differ from those in the working copies, such as log
  // option "l", port 2636 and /new/audit.log. A check can thus tell a value that was kept from one
  // that was overwritten.
  const std::string target60 =
      kCurrentFrame + entry("cn=Directory, cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration") +
      entry("cn=Log Management, cn=Configuration") + entry("cn=Replication, cn=Configuration") +
      entry("cn=ORVSLAPD, cn=Log Management, cn=Configuration", "orv-slapdLogOptions: l\n") +
      entry("cn=Audit, cn=Log Management, cn=Configuration", "orv-audit: FALSE\norv-slapdLog: /new/audit.log\n") +
      entry("cn=Admin Audit, cn=Log Management, cn=Configuration", "orv-audit: FALSE\n") +
      entry("cn=SSL, cn=Configuration", "orv-slapdSecurePort: 2636\n");
  // One row holds a working copy, the expected result of the merge, and a list of entry, attribute
  // and values to find in the target afterwards. A setting that must be gone is expected as "<rc
  // 16>", an entry that must not arrive as "<rc 32>".
  struct Case {
    const char *name;
    std::string working;
    bool result;
    std::vector<std::tuple<const char *, const char *, Strings>> expect;
  } cases[] = {
      {"settings of the configuration entry",
       kCurrentFrame + entry("cn=SSL, cn=Configuration", "orv-slapdSecurePort: 636\norv-slapdSecurity: SSL\n"),
       true,
       {{kTop, "orv-slapdPort", {"<rc 16>"}},
        {kTop, "orv-slapdSysLogLevel", {"<rc 16>"}},
        {kLogOptions, "orv-slapdLogOptions", {"h"}},
        {kRepl, "orv-slapdMaxPendingChangesDisplayed", {"25"}},
        {kTop, "orv-slapdPwEncryption", {"<rc 16>"}},
        {kTop, "orv-slapdSizeLimit", {"800"}},
        {"CN=SSL,CN=CONFIGURATION", "orv-slapdSecurePort", {"2636"}},
        {"CN=SSL,CN=CONFIGURATION", "orv-slapdSecurity", {"SSL"}}}},
      {"replication error limit and import errors",
       kCurrentFrame + entry("cn=Directory, cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration",
                             "orv-slapdPlugin: replication libnb.so nbInit nonblocking maxskippedreplerrors=100\n"
                             "orv-slapdPlugin: replication libnb2.so nbInit nonblocking\n"
                             "orv-slapdMassimportErrors: 5\norv-slapdSuffix: o=sample\n"),
       true,
       {{kRepl, "orv-slapdReplMaxErrors", {"100"}},
        {kRdbm, kPlugin, {"replication libnb2.so nbInit nonblocking"}},
        {kRdbm, "orv-slapdMassimportErrors", {"<rc 16>"}},
        {kRdbm, "orv-slapdSuffix", {"o=sample"}}}},
      {"a nonblocking line without a limit",
       kCurrentFrame + entry("cn=Directory, cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration",
                             "orv-slapdPlugin: replication libnb.so nbInit nonblocking\n"),
       true,
       {{kRepl, "orv-slapdReplMaxErrors", {"<rc 16>"}}, {kRdbm, kPlugin, {"<rc 16>"}}}},
      // Without schema additions the node's other changes still arrive
      // (the included schema files of the administrator among them).
      {"schema node without additions",
       entry("cn=Configuration") + entry("cn=Schemas, cn=Configuration") +
           entry("cn=ORV Directory, cn=Schemas, cn=Configuration",
                 "orv-slapdIncludeSchema: /old/etc/V3.system.at\norv-slapdIncludeSchema: /old/etc/my.at\n"
                 "orv-slapdSchemaCheck: V3\n"),
       true,
       {{kNode, "orv-slapdIncludeSchema", {"/old/etc/my.at"}}, {kNode, "orv-slapdSchemaCheck", {"V3"}}}},
      {"schema additions naming the modified schema",
       entry("cn=Configuration") + entry("cn=Schemas, cn=Configuration") +
           entry("cn=ORV Directory, cn=Schemas, cn=Configuration",
                 "orv-slapdSchemaAdditions: V3.modifiedschema\n"
                 "orv-slapdSchemaAdditions: /old/etc/V3.modifiedschema\n"
                 "orv-slapdSchemaAdditions: /old/etc/more.at\n"),
       true,
       {{kNode, "orv-slapdSchemaAdditions", {"/old/etc/more.at"}}}},
      {"audit entries of the earlier release",
       kCurrentFrame +
           entry("cn=Audit, cn=Configuration", "orv-audit: TRUE\norv-auditBind: TRUE\norv-auditVersion: 2\n"
                                               "orv-slapdLog: /old/audit.log\n") +
           entry("cn=Admin Audit, cn=Configuration", "orv-audit: TRUE\n"),
       true,
       {{"CN=AUDIT,CN=LOG MANAGEMENT,CN=CONFIGURATION", "orv-audit", {"TRUE"}},
        {"CN=AUDIT,CN=LOG MANAGEMENT,CN=CONFIGURATION", "orv-auditBind", {"TRUE"}},
        {"CN=AUDIT,CN=LOG MANAGEMENT,CN=CONFIGURATION", "orv-slapdLog", {"/new/audit.log"}},
        {"CN=AUDIT,CN=LOG MANAGEMENT,CN=CONFIGURATION", "orv-auditVersion", {"<rc 16>"}},
        {"CN=ADMIN AUDIT,CN=LOG MANAGEMENT,CN=CONFIGURATION", "orv-audit", {"TRUE"}},
        {"CN=AUDIT,CN=CONFIGURATION", "cn", {"<rc 32>"}},
        {"CN=ADMIN AUDIT,CN=CONFIGURATION", "cn", {"<rc 32>"}}}},
      {"administration audit without a setting",
       kCurrentFrame + entry("cn=Admin Audit, cn=Configuration"), true,
       {{"CN=ADMIN AUDIT,CN=LOG MANAGEMENT,CN=CONFIGURATION", "orv-audit", {"FALSE"}},
        {"CN=ADMIN AUDIT,CN=CONFIGURATION", "cn", {"<rc 32>"}}}},
  };
  // The rows work in pairs. A nonblocking line with maxskippedreplerrors=100 is removed and its
  // 100 becomes the replication entry's limit; a sole nonblocking line without a number is removed
  // too, but sets no limit.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    files(c.working, target60);
    // The row is picked by its name, so a new name must be entered here too. Otherwise the
    // settings below would not be added and the expected size limit of 800 would be missing.
    if (std::string(c.name) == "settings of the configuration entry") {
      WEVConfigUtils::CfgUtils *cu = w->getCfgUtils();
      // Each value takes a different way: the port and the "imask" encryption are dropped, level
      // "h" replaces the target's log option "l", 25 moves to the replication entry, and 800 is
      // copied unchanged.
      for (auto [attr, value] : std::vector<std::pair<const char *, const char *>>{
               {"orv-slapdPort", "1389"}, {"orv-slapdSysLogLevel", "h"},
               {"orv-slapdMaxPendingChangesDisplayed", "25"}, {"orv-slapdPwEncryption", "imask"},
               {"orv-slapdSizeLimit", "800"}})
        ASSERT_EQ(cu->addValue(kTop, attr, value), 0) << attr;
    }
    EXPECT_EQ(t->mergeConfigFiles(w.get(), "6.0"), c.result);
    // EXPECT lets the loop run on after a mismatch, and the name and attribute in the message tell
    // which check of the row it was.
    for (const auto &[dn, attr, expected] : c.expect)
      EXPECT_EQ(values(*t, dn, attr), expected) << dn << " " << attr;
  }
}

// The level "m" and an encryption other than the old mask are not moved
// or dropped; a rule that fails on a write fails the step, yet every
// other entry is merged.
TEST_F(RulesTest, MovesThatKeepTheTargetsOwnSettings) {
  // Unlike the target of the table test, this one has no entries under the log management, so the
  // audit settings of the working copy have nowhere to go.
  const std::string target60 = kCurrentFrame + entry("cn=ORVSLAPD, cn=Configuration") +
                               entry("cn=Replication, cn=Configuration");
  files(kCurrentFrame + entry("cn=Front End, cn=Configuration", "orv-slapdSetenv: B=2\n") +
            entry("cn=Audit, cn=Configuration", "orv-audit: TRUE\n"),
        target60 + entry("cn=Front End, cn=Configuration"));
  WEVConfigUtils::CfgUtils *cu = w->getCfgUtils();
  ASSERT_EQ(cu->addValue(kTop, "orv-slapdSysLogLevel", "m"), 0);
  // "aes256" must come through to the target, whereas "imask" is dropped in the table test: the
  // rule looks at the value and not just at the attribute.
  ASSERT_EQ(cu->addValue(kTop, "orv-slapdPwEncryption", "aes256"), 0);
  // No audit entry under the log management in this target: that merge
  // fails, the front end is merged all the same.
  EXPECT_FALSE(t->mergeConfigFiles(w.get(), "6.0"));
  EXPECT_EQ(values(*t, kTop, "orv-slapdPwEncryption"), Strings{"aes256"});
  EXPECT_EQ(values(*t, kTop, "orv-slapdSysLogLevel"), Strings{"<rc 16>"});
  // The level is gone from the working copy itself, not just from the target. The rules change w
  // before the merge copies from it, so w is no longer the original input after a step.
  EXPECT_EQ(values(*w, kTop, "orv-slapdSysLogLevel"), Strings{"<rc 16>"});
  EXPECT_EQ(values(*t, kFront, "orv-slapdSetenv"), Strings{"B=2"});
}

} // namespace
