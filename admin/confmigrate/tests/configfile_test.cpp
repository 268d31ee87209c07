// configfile_test.cpp - ConfigFile on small configuration files: loading
// and the comparison that strips a working copy (equality by the
// attribute's rule, positions, plug-in blanks, the DN list), the entry
// primitives, the master-server entry of a 4.1 replica or peer, the
// database and change-log clean-ups, and the copies of included schema
// files.
#include "admin/confmigrate/tests/cm_test.h"

#include <algorithm>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>

namespace {

using cmtest::Strings;
using cmtest::values;

// The initializer runs before main, so the environment is registered by the time the tests start,
// and its SetUp runs ahead of the first fixture. GoogleTest takes ownership of the object, so
// nothing here deletes it.
const auto *gEnv = ::testing::AddGlobalTestEnvironment(new cmtest::Environment);

// These names are in the form that getCfgDns lists: upper case, no blank after a comma. The files
// below write "cn=Front End, cn=Configuration", which is listed as "CN=FRONT
// END,CN=CONFIGURATION". The list checks compare whole strings exactly, so another spelling would
// not be found there.
const char kTop[] = "CN=CONFIGURATION";
const char kFront[] = "CN=FRONT END,CN=CONFIGURATION";
const char kRdbm[] = "CN=DIRECTORY,CN=RDBM BACKENDS,CN=ORV DIRECTORY,CN=SCHEMAS,CN=CONFIGURATION";
const char kSchemaDb[] = "CN=SCHEMADB,CN=LDCF BACKENDS,CN=ORV DIRECTORY,CN=SCHEMAS,CN=CONFIGURATION";
const char kClog[] = "CN=CHANGE LOG,CN=RDBM BACKENDS,CN=ORV DIRECTORY,CN=SCHEMAS,CN=CONFIGURATION";
const char kNode[] = "CN=ORV DIRECTORY,CN=SCHEMAS,CN=CONFIGURATION";
const char kMaster[] = "CN=MASTER SERVER,CN=CONFIGURATION";
const char kPlugin[] = "orv-slapdPlugin";

// The entries above the back ends, current layout.
const char kFrame[] = "dn: cn=Configuration\ncn: Configuration\nobjectclass: top\nobjectclass: orv-slapdTop\n\n"
                      "dn: cn=Schemas, cn=Configuration\ncn: Schemas\nobjectclass: top\nobjectclass: container\n\n"
                      "dn: cn=ORV Directory, cn=Schemas, cn=Configuration\ncn: ORV Directory\nobjectclass: top\n"
                      "objectclass: container\n\n"
                      "dn: cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration\ncn: RDBM Backends\n"
                      "objectclass: top\nobjectclass: container\n\n"
                      "dn: cn=LDCF Backends, cn=ORV Directory, cn=Schemas, cn=Configuration\ncn: LDCF Backends\n"
                      "objectclass: top\nobjectclass: container\n\n";

// Gives each test a fresh directory of its own, so a test may modify its configuration files in
// place without affecting another. Nothing is loaded here; a test writes its text with file() and
// passes the returned path to cmtest::load or to a ConfigFile.
class ConfigFileTest : public ::testing::Test {
protected:
  void SetUp() override { dir = wevtest::makeTempDir("confmigrate"); }
  void TearDown() override { wevtest::removeTree(dir); }
  // Writing a name a second time truncates the earlier file, which the loops over cases rely on
  // when they reuse names such as w.conf. The text must therefore be written before the ConfigFile
  // on that path is loaded.
  std::string file(const std::string &name, const std::string &text) {
    const std::string path = dir + "/" + name;
    cmtest::writeText(path, text);
    return path;
  }
  // Set by SetUp, so file() gives a usable path only after that has run; a derived fixture has to
  // call the base SetUp first.
  std::string dir;
};

// A working copy and the defaults its release shipped: what the comparison
// leaves is what the administrator changed.
TEST_F(ConfigFileTest, ComparisonStripsWhatTheDefaultsHold) {
  // Each entry isolates one rule of the comparison and is named after it: Same for case that is
  // ignored, Path, Pw and Unknown for case that counts, Multi and Shift for positions, Order for
  // an extra attribute. Gone exists only on this side, and its presence must not disturb the
  // result.
  const std::string defaults = file("defaults.conf", std::string(kFrame) +
      "dn: cn=Front End, cn=Configuration\ncn: Front End\nobjectclass: top\nobjectclass: orv-slapdFrontEnd\n"
      "orv-slapdSetenv: A=1\norv-slapdSetenv: B=2\n\n"
      "dn: cn=Same, cn=Configuration\ncn: Same\nobjectclass: top\norv-slapdLanguageTagsEnabled: true\n\n"
      "dn: cn=Path, cn=Configuration\ncn: Path\nobjectclass: top\norv-slapdErrorLog: /var/Log/slapd.err\n\n"
      "dn: cn=Pw, cn=Configuration\ncn: Pw\nobjectclass: top\norv-slapdDbUserPW: Secret1\n\n"
      "dn: cn=Unknown, cn=Configuration\ncn: Unknown\nobjectclass: top\norv-xUnknown: Value\n\n"
      "dn: cn=Multi, cn=Configuration\ncn: Multi\nobjectclass: top\norv-slapdSuffix: o=a\norv-slapdSuffix: o=b\n\n"
      "dn: cn=Shift, cn=Configuration\ncn: Shift\nobjectclass: top\norv-slapdCachedAttribute: uid\n"
      "orv-slapdCachedAttribute: mail\norv-slapdCachedAttribute: sn\n\n"
      "dn: cn=Order, cn=Configuration\ncn: Order\nobjectclass: top\norv-slapdSizeLimit: 500\n"
      "orv-slapdTimeLimit: 900\n\n"
      "dn: cn=Directory, cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration\ncn: Directory\n"
      "objectclass: top\norv-slapdPlugin: database libsqlstore.so rdbm_backend_init\n"
      "orv-slapdPlugin: preoperation libx.so xInit\n\n"
      "dn: cn=SchemaDB, cn=LDCF Backends, cn=ORV Directory, cn=Schemas, cn=Configuration\ncn: SchemaDB\n"
      "objectclass: top\norv-slapdPlugin: database libldcf.so ldcf_backend_init\n\n"
      "dn: cn=Gone, cn=Configuration\ncn: Gone\nobjectclass: top\n\n");
  // The same entries with one deliberate difference apiece, plus Added, which the defaults lack.
  // SchemaDB is textually identical to its default, so that whatever happens to it comes from the
  // handling of the Directory entry.
  const std::string working = file("working.conf", std::string(kFrame) +
      "dn: cn=Front End, cn=Configuration\ncn: Front End\nobjectclass: top\nobjectclass: orv-slapdFrontEnd\n"
      "orv-slapdSetenv: A=1\norv-slapdSetenv: C=3\n\n"
      "dn: cn=Same, cn=Configuration\ncn: SAME\nobjectclass: TOP\norv-slapdLanguageTagsEnabled: TRUE\n\n"
      "dn: cn=Path, cn=Configuration\ncn: Path\nobjectclass: top\norv-slapdErrorLog: /var/log/slapd.err\n\n"
      "dn: cn=Pw, cn=Configuration\ncn: Pw\nobjectclass: top\norv-slapdDbUserPW: SECRET1\n\n"
      "dn: cn=Unknown, cn=Configuration\ncn: Unknown\nobjectclass: top\norv-xUnknown: value\n\n"
      "dn: cn=Multi, cn=Configuration\ncn: Multi\nobjectclass: top\norv-slapdSuffix: o=a\norv-slapdSuffix: o=b\n"
      "orv-slapdSuffix: o=c\n\n"
      "dn: cn=Shift, cn=Configuration\ncn: Shift\nobjectclass: top\norv-slapdCachedAttribute: uid\n"
      "orv-slapdCachedAttribute: cn\norv-slapdCachedAttribute: mail\n\n"
      "dn: cn=Order, cn=Configuration\ncn: Order\nobjectclass: top\norv-slapdPort: 1389\n"
      "orv-slapdSizeLimit: 500\norv-slapdTimeLimit: 900\n\n"
      "dn: cn=Directory, cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration\ncn: Directory\n"
      "objectclass: top\norv-slapdPlugin: database   libsqlstore.so  rdbm_backend_init\n"
      "orv-slapdPlugin: preoperation libx.so xInit\norv-slapdPlugin: preoperation liby.so yInit\n\n"
      "dn: cn=SchemaDB, cn=LDCF Backends, cn=ORV Directory, cn=Schemas, cn=Configuration\ncn: SchemaDB\n"
      "objectclass: top\norv-slapdPlugin: database libldcf.so ldcf_backend_init\n\n"
      "dn: cn=Added, cn=Configuration\ncn: Added\nobjectclass: top\norv-slapdPort: 7\n\n");
  // Both sides have to be loaded before they are compared; a ConfigFile whose getDns never ran is
  // refused.
  auto w = cmtest::load(working);
  auto d = cmtest::load(defaults);
  // Taken before the comparison because that call shortens the list. It is 16 here: five entries
  // from kFrame and eleven from the working text.
  const int before = w->getDnNum();
  // Strips the working copy itself, both its file and its DN list, so the checks from here on
  // describe what is left over. An assertion is used since they mean nothing if the comparison was
  // refused.
  ASSERT_TRUE(w->compareConfigFiles(d.get()));

  // An identical leaf (values differing only in case where the attribute's
  // rule ignores it) is gone from the file and the list; the container
  // entries that are identical stay in the file, out of the list.
  EXPECT_FALSE(cmtest::hasEntry(*w, "CN=SAME,CN=CONFIGURATION"));
  // The container has to survive although it equals its default, since changed entries such as the
  // Directory back end still sit below it.
  EXPECT_TRUE(cmtest::hasEntry(*w, kNode));
  // The list is copied into strings so that it can be searched by content; std::find on the raw
  // array would compare pointers.
  Strings listed(w->getCfgDns(), w->getCfgDns() + w->getDnNum());
  // The six that leave the list are the five kFrame entries and Same. SchemaDB is not among them:
  // its plug-in line has already gone when its turn comes, so it differs from the default and
  // stays listed. That leaves 16 - 6 = 10.
  EXPECT_EQ(w->getDnNum(), before - 6);
  for (const char *kept : {kFront, kRdbm, "CN=PATH,CN=CONFIGURATION", "CN=PW,CN=CONFIGURATION",
                           "CN=UNKNOWN,CN=CONFIGURATION", "CN=ADDED,CN=CONFIGURATION"})
    EXPECT_NE(std::find(listed.begin(), listed.end(), kept), listed.end()) << kept;
  // The root and one container stand for the identical entries that are kept in the file but are
  // no longer listed as changes.
  for (const char *out : {kTop, kNode})
    EXPECT_EQ(std::find(listed.begin(), listed.end(), out), listed.end()) << out;

  // One row is one attribute after the single comparison above. The expected list holds the
  // remaining values in order, or "<rc 16>" when the attribute has no value left. For Shift, the
  // defaults uid, mail, sn meet uid, cn, mail: uid matches at the first position and goes, while
  // mail at the third meets sn and stays.
  struct Case {
    const char *dn, *attr;
    Strings left;
  } cases[] = {
      // Equal counts: the values before the first difference go.
      {kFront, "orv-slapdSetenv", {"C=3"}},
      // A case-only change of a path, a password or an attribute the schema
      // does not know is a change: the entry and the value stay.
      {"CN=PATH,CN=CONFIGURATION", "orv-slapdErrorLog", {"/var/log/slapd.err"}},
      {"CN=PW,CN=CONFIGURATION", "orv-slapdDbUserPW", {"SECRET1"}},
      {"CN=UNKNOWN,CN=CONFIGURATION", "orv-xUnknown", {"value"}},
      {"CN=PATH,CN=CONFIGURATION", "cn", {"<rc 16>"}},
      // More values in the working copy: the ones equal by position go.
      {"CN=MULTI,CN=CONFIGURATION", "orv-slapdSuffix", {"o=c"}},
      // Inserted value: the following ones no longer match by position.
      {"CN=SHIFT,CN=CONFIGURATION", "orv-slapdCachedAttribute", {"cn", "mail"}},
      // An attribute only the working copy has ends the walk: nothing of it
      // or after it is stripped; the object classes stay wherever the walk
      // went.
      {"CN=ORDER,CN=CONFIGURATION", "orv-slapdPort", {"1389"}},
      {"CN=ORDER,CN=CONFIGURATION", "orv-slapdSizeLimit", {"500"}},
      {"CN=ORDER,CN=CONFIGURATION", "objectclass", {"top"}},
      // Plug-in lines equal but for blanks go; the added one stays. The
      // schema back end's lines go with the directory's, before its own
      // comparison, which then finds it changed.
      {kRdbm, kPlugin, {"preoperation liby.so yInit"}},
      {kSchemaDb, kPlugin, {"<rc 16>"}},
      {"CN=ADDED,CN=CONFIGURATION", "orv-slapdPort", {"7"}},
  };
  // The rows are independent reads of the same stripped file, so a wrong one is reported with its
  // DN and attribute and the others are still checked.
  for (const Case &c : cases)
    EXPECT_EQ(values(*w, c.dn, c.attr), c.left) << c.dn << " " << c.attr;
}

// Separates three states that are easy to confuse: a ConfigFile that was never loaded, one loaded
// from an empty file, and one whose file does not exist.
TEST_F(ConfigFileTest, LoadingAndComparingWithoutEntries) {
  const std::string empty = file("empty.conf", "");
  const std::string working = file("w.conf", kFrame);
  // Built directly because cmtest::load would call getDns, and this object has to stay in the
  // state before loading.
  ConfigFile unloaded(empty, nullptr);
  EXPECT_EQ(unloaded.getDnNum(), 0);
  // A null list together with a count of 0 is the state before loading. After loading an empty
  // file the count is still 0 but the list is not null, so the count alone cannot tell the two
  // apart.
  EXPECT_EQ(unloaded.getCfgDns(), nullptr);
  auto w = cmtest::load(working);
  // The file's whole text is kept because a refused comparison must leave no trace on disk, which
  // a check of the DN count would not show.
  const std::string before = wevtest::readFile(working);
  // Never loaded: refused, nothing changes.
  EXPECT_FALSE(w->compareConfigFiles(&unloaded));
  EXPECT_EQ(wevtest::readFile(working), before);
  // Loaded but empty: nothing in common.
  auto e = cmtest::load(empty);
  EXPECT_EQ(e->getDnNum(), 0);
  EXPECT_NE(e->getCfgDns(), nullptr);
  // Having no entries to compare with is a success, not a refusal, and the five kFrame entries
  // then all remain listed.
  EXPECT_TRUE(w->compareConfigFiles(e.get()));
  EXPECT_EQ(w->getDnNum(), 5);
  EXPECT_EQ(w->getFileName(), working);
  // A missing file shows up as a nonzero result of getDns, not at construction. It is called
  // directly here since cmtest::load expects 0.
  ConfigFile missing(dir + "/none.conf", nullptr);
  EXPECT_EQ(missing.getDns(), 1);
}

// Removal does not keep the order of the list: from Configuration, B, C, dropping the first puts C
// into its slot and gives C, B. Code that walks the list by index while removing must therefore
// look at the same index again, or it skips the entry that was moved there.
TEST_F(ConfigFileTest, RemoveDnMovesTheLastIntoTheGap) {
  auto w = cmtest::load(file("w.conf", "dn: cn=Configuration\ncn: Configuration\nobjectclass: top\n\n"
                                       "dn: cn=B, cn=Configuration\ncn: B\nobjectclass: top\n\n"
                                       "dn: cn=C, cn=Configuration\ncn: C\nobjectclass: top\n\n"));
  ASSERT_EQ(w->getDnNum(), 3);
  // The pointer is taken from the list itself, as a caller in the middle of a walk would hold it,
  // and is passed back to remove that very entry.
  char *first = w->getCfgDns()[0];
  EXPECT_STREQ(first, "CN=CONFIGURATION");
  w->removeDn(first);
  // The dropped text stays valid for callers that hold it.
  EXPECT_STREQ(first, "CN=CONFIGURATION");
  EXPECT_EQ(Strings(w->getCfgDns(), w->getCfgDns() + w->getDnNum()),
            (Strings{"CN=C,CN=CONFIGURATION", "CN=B,CN=CONFIGURATION"}));
  // A name that is not listed is ignored: the count stays at 2 and no entry is moved.
  char other[] = "CN=NOWHERE";
  w->removeDn(other);
  EXPECT_EQ(w->getDnNum(), 2);
}

TEST_F(ConfigFileTest, NamePredicatesAndValueLists) {
  // The file does not exist and nothing is loaded, so these helpers have to work from their
  // arguments alone.
  ConfigFile f(dir + "/x.conf", nullptr);
  // Names match without regard to case and as a whole: ORV-SLAPDSUFFIX counts as multi-valued,
  // while orv-slapdSuffixes does not merely because it begins with a known name. The empty name
  // and null give false.
  struct {
    const char *name;
    bool multi;
  } names[] = {{"objectclass", true},     {"ORV-SLAPDSUFFIX", true}, {"orv-slapdplugin", true},
               {"orv-slapdSetenv", true}, {"cn", false},             {"", false},
               {"orv-slapdSuffixes", false}};
  for (auto &n : names) {
    // The string is copied because data() on a non-const std::string yields the writable char
    // pointer that is passed on, which the literal could not provide.
    std::string copy = n.name;
    EXPECT_EQ(f.isMultiVal(copy.data()), n.multi) << n.name;
  }
  EXPECT_FALSE(f.isMultiVal(nullptr));
  // Unlike attribute names, file names are matched with case, so v3.system.at is not a product
  // file. A trailing suffix such as .bak does not change the answer, and paths with either kind of
  // separator are recognised.
  struct {
    const char *name;
    bool own;
  } files[] = {{"/opt/ORV/ldap/V6.0/etc/V3.system.at", true},
               {"C:\\ldap\\etc\\V3.matchingrules", true},
               {"V3.user.at.bak", true},
               {"/home/x/v3.system.at", false},
               {"/home/x/my.at", false}};
  for (auto &n : files)
    EXPECT_EQ(f.isWEVFile(n.name), n.own) << n.name;
  EXPECT_FALSE(f.isWEVFile(nullptr));

  // Null is answered with a code of its own, whereas a list that holds nothing but its terminator
  // is a valid empty list and gives 0.
  EXPECT_EQ(f.freeParamVals(nullptr), 56);
  char **emptyList = static_cast<char **>(calloc(1, sizeof(char *)));
  EXPECT_EQ(f.freeParamVals(emptyList), 0);
  // Three slots for two strings: calloc leaves the last one null, and that ends the list, as no
  // count is passed. The strings and the array come from the malloc family to suit being freed
  // with free, and they are not touched after the call.
  char **list = static_cast<char **>(calloc(3, sizeof(char *)));
  list[0] = strdup("a");
  list[1] = strdup("b");
  EXPECT_EQ(f.freeParamVals(list), 0);

  // True means equal, the reverse of strcmp. A run of blanks between words counts as one, but the
  // case of a word matters, and so does a blank in front of the first word.
  EXPECT_TRUE(f.pluginCmp("preoperation  libchangelog.so CLInit cn=changelog",
                          "preoperation libchangelog.so CLInit cn=changelog"));
  EXPECT_FALSE(f.pluginCmp("preoperation libX.so xInit", "preoperation libx.so xInit"));
  EXPECT_FALSE(f.pluginCmp(" database lib.so init", "database lib.so init"));
}

// The back-end entries of the earlier releases are named with blanks and
// lower-case types; their plug-in lines are compared all the same.
TEST_F(ConfigFileTest, LegacyBackEndPluginLinesAreCompared) {
  // Shared by both files, so the SchemaDB entry is identical on the two sides and the differences
  // are confined to the Directory entry that each file appends.
  const std::string frame =
      "dn: cn=Configuration\ncn: Configuration\nobjectclass: top\n\n"
      "dn: cn=Schemas, cn=Configuration\ncn: Schemas\nobjectclass: top\n\n"
      "dn: cn=ORV Kestrumar, cn=Schemas, cn=Configuration\ncn: ORV Kestrumar\nobjectclass: top\n\n"
      "dn: cn=RDBM Backends, cn=ORV Kestrumar, cn=Schemas, cn=Configuration\ncn: RDBM Backends\n"
      "objectclass: top\n\n"
      "dn: cn=LDCF Backends, cn=ORV Kestrumar, cn=Schemas, cn=Configuration\ncn: LDCF Backends\n"
      "objectclass: top\n\n"
      "dn: cn=SchemaDB, cn=LDCF Backends, cn=ORV Kestrumar, cn=Schemas, cn=Configuration\ncn: SchemaDB\n"
      "objectclass: top\norv-slapdPlugin: database libldcf.so ldcf_backend_init\n\n";
  const std::string d = file("d.conf", frame + "dn: cn=Directory, cn=RDBM Backends, cn=ORV Kestrumar, cn=Schemas, "
                                               "cn=Configuration\ncn: Directory\nobjectclass: top\n"
                                               "orv-slapdPlugin: database librdbm.so rdbm_backend_init\n\n");
  // Two changes against the default: a doubled blank in the plug-in line, which must not count,
  // and a suffix, which must. The suffix also keeps the entry from being equal as a whole, so that
  // the plug-in attribute can be looked up in it afterwards.
  const std::string w = file("w.conf", frame + "dn: cn=Directory, cn=RDBM Backends, cn=ORV Kestrumar, cn=Schemas, "
                                               "cn=Configuration\ncn: Directory\nobjectclass: top\n"
                                               "orv-slapdPlugin: database  librdbm.so rdbm_backend_init\n"
                                               "orv-slapdSuffix: o=sample\n\n");
  auto wc = cmtest::load(w);
  auto dc = cmtest::load(d);
  ASSERT_TRUE(wc->compareConfigFiles(dc.get()));
  // Spelled in mixed case, unlike the listed form; reading the suffix below succeeds with it, so
  // the lookup itself does not depend on the upper-case spelling.
  const char *old = "cn=Directory,cn=RDBM Backends,cn=ORV Kestrumar,cn=Schemas,cn=Configuration";
  // If the blanks were compared literally, the old line would remain here as though the
  // administrator had changed it, and would be carried into the new release.
  EXPECT_EQ(values(*wc, old, kPlugin), Strings{"<rc 16>"});
  EXPECT_EQ(values(*wc, old, "orv-slapdSuffix"), Strings{"o=sample"});
}

// --- entry primitives -----------------------------------------------------

class MergeTest : public ConfigFileTest {
protected:
  // Prepares the two sides of a merge: a target in the new layout with version 6.0, and a working
  // copy with version 4.1 that holds the administrator's settings. The base SetUp goes first
  // because file() needs the directory it creates.
  void SetUp() override {
    ConfigFileTest::SetUp();
    target = cmtest::load(file("target.conf",
        std::string(kFrame) +
        "dn: cn=Front End, cn=Configuration\ncn: Front End\nobjectclass: top\nobjectclass: orv-slapdFrontEnd\n"
        "orv-slapdLanguageTagsEnabled: TRUE\norv-slapdSuffix: o=a\norv-slapdSuffix: o=b\norv-slapdVersion: 6.0\n\n"
        "dn: cn=New Name, cn=Configuration\ncn: New Name\nobjectclass: top\norv-slapdSizeLimit: 10\n"
        "orv-slapdVersion: 6.0\n\n"));
    // The extra entries serve the creation tests: One has a single object class, Four has four and
    // no further settings, and Nameless lacks cn. Old Name is the source whose counterpart in the
    // target is called New Name.
    working = cmtest::load(file("working.conf",
        std::string(kFrame) +
        "dn: cn=Front End, cn=Configuration\ncn: Front End\nobjectclass: top\nobjectclass: extraClass\n"
        "orv-slapdCachedAttribute: uid\norv-slapdCachedAttribute: mail\norv-slapdLanguageTagsEnabled: true\n"
        "orv-slapdPort: 1389\norv-slapdPort: 1390\n"
        "orv-slapdSuffix: o=b\norv-slapdSuffix: o=c\norv-slapdVersion: 4.1\n\n"
        "dn: cn=Old Name, cn=Configuration\ncn: Old Name\nobjectclass: top\nobjectclass: oldClass\n"
        "orv-slapdCachedAttribute: sn\norv-slapdSizeLimit: 20\norv-slapdVersion: 4.1\n\n"
        "dn: cn=One, cn=Configuration\ncn: One\nobjectclass: onlyClass\norv-slapdPort: 5\n\n"
        "dn: cn=Four, cn=Configuration\ncn: Four\nobjectclass: A\nobjectclass: B\nobjectclass: C\n"
        "objectclass: D\n\n"
        "dn: cn=Nameless, cn=Configuration\nobjectclass: top\norv-slapdPort: 6\n\n"));
  }
  // Being members, they are destroyed after TearDown has removed the directory, so destroying a
  // ConfigFile must not depend on its file still being there.
  std::unique_ptr<ConfigFile> target, working;
};

TEST_F(MergeTest, MergeCfgEntryCarriesValuesByTheRules) {
  // The parameter is a plain char pointer, so the cast is needed to pass the constant. kFront is a
  // const array, which means the merge may read the DN but must not write into it.
  ASSERT_TRUE(target->mergeCfgEntry(const_cast<char *>(kFront), working.get()));
  // The suffix row traces the union: the target's o=a, o=b come first, the source's o=b is already
  // there, and o=c is appended. For a single-valued attribute the source replaces the target, even
  // when TRUE and true differ only in case.
  struct Case {
    const char *attr;
    Strings merged;
  } cases[] = {
      {"orv-slapdLanguageTagsEnabled", {"true"}},       // single-valued: case counts
      {"orv-slapdSuffix", {"o=a", "o=b", "o=c"}},       // multi-valued: the union
      {"orv-slapdCachedAttribute", {"uid", "mail"}},    // only in the source
      {"orv-slapdPort", {"1389", "1390"}},              // only in the source, every value
      {"objectclass", {"top", "orv-slapdFrontEnd"}},    // not carried
      {"orv-slapdVersion", {"6.0"}},                    // not carried
  };
  for (const Case &c : cases)
    EXPECT_EQ(values(*target, kFront, c.attr), c.merged) << c.attr;
  // Neither side has this entry, and the merge reports that with false instead of creating one.
  char missing[] = "CN=NOWHERE,CN=CONFIGURATION";
  EXPECT_FALSE(target->mergeCfgEntry(missing, working.get()));
  // Nothing but the attributes that are not carried: nothing changes.
  const std::string before = wevtest::readFile(target->getFileName());
  // Despite the variable's name this is the Four entry, chosen because it holds nothing but cn and
  // object classes. Once it has been added, a merge from the same source has nothing to carry and
  // must succeed without altering the file.
  char one[] = "CN=FOUR,CN=CONFIGURATION";
  ASSERT_TRUE(target->addCfgEntry(one, working.get()));
  const std::string added = wevtest::readFile(target->getFileName());
  EXPECT_TRUE(target->mergeCfgEntry(one, working.get()));
  EXPECT_EQ(wevtest::readFile(target->getFileName()), added);
  // Guards the check above it: without proof that adding the entry did write to the file, two
  // equal snapshots would say little.
  EXPECT_NE(before, added);
}

// An entry whose DN changed between releases: an attribute the new entry
// lacks is added and the walk goes on (stopping there would lose every
// setting after it); cn, the object classes and the version stay the
// target's.
TEST_F(MergeTest, MergeChangeDnEntryAddsWhatTheNewEntryLacks) {
  // The old name is looked up in the source and the new one in the target. The cached attribute,
  // which the target lacks, precedes the size limit in the source, so a limit of 20 instead of 10
  // shows that the walk continued past the addition.
  char oldDn[] = "CN=OLD NAME,CN=CONFIGURATION";
  char newDn[] = "CN=NEW NAME,CN=CONFIGURATION";
  ASSERT_TRUE(target->mergeChangeDnEntry(oldDn, newDn, working.get()));
  EXPECT_EQ(values(*target, newDn, "orv-slapdCachedAttribute"), Strings{"sn"});
  EXPECT_EQ(values(*target, newDn, "orv-slapdSizeLimit"), Strings{"20"});
  EXPECT_EQ(values(*target, newDn, "cn"), Strings{"New Name"});
  EXPECT_EQ(values(*target, newDn, "objectclass"), Strings{"top"});
  EXPECT_EQ(values(*target, newDn, "orv-slapdVersion"), Strings{"6.0"});
  // Tried once on each side: a DN missing from the target and one missing from the source are both
  // refused.
  char absent[] = "CN=ABSENT,CN=CONFIGURATION";
  EXPECT_FALSE(target->mergeChangeDnEntry(oldDn, absent, working.get()));
  EXPECT_FALSE(target->mergeChangeDnEntry(absent, newDn, working.get()));
}

// Creation takes the object classes from the source, unlike a merge, which leaves the target's
// classes alone.
TEST_F(MergeTest, AddCfgEntryCreatesWithTheObjectClasses) {
  char one[] = "CN=ONE,CN=CONFIGURATION";
  char four[] = "CN=FOUR,CN=CONFIGURATION";
  char nameless[] = "CN=NAMELESS,CN=CONFIGURATION";
  ASSERT_TRUE(target->addCfgEntry(one, working.get()));
  // An entry with a single class is given TOP as a second one. Four, with several classes, is
  // copied as it stands although top is not among them.
  EXPECT_EQ(values(*target, one, "objectclass"), (Strings{"onlyClass", "TOP"}));
  EXPECT_EQ(values(*target, one, "orv-slapdPort"), Strings{"5"});
  EXPECT_EQ(values(*target, one, "cn"), Strings{"One"});
  ASSERT_TRUE(target->addCfgEntry(four, working.get()));
  EXPECT_EQ(values(*target, four, "objectclass"), (Strings{"A", "B", "C", "D"}));
  // An entry without cn cannot be created, and the refusal must leave no partial entry behind,
  // which the next check confirms.
  EXPECT_FALSE(target->addCfgEntry(nameless, working.get()));
  EXPECT_FALSE(cmtest::hasEntry(*target, nameless));
  // Already there: refused at the creation.
  EXPECT_FALSE(target->addCfgEntry(one, working.get()));
}

// --- the master-server entry of a 4.1 server --------------------------------

TEST_F(ConfigFileTest, MasterServerEntryOfAReplicaOrAPeer) {
  // The working copy carries either replica settings or peer settings, and in both cases the
  // target receives them under the orv-slapdMaster names, with a value that records which kind it
  // was. Only a DN together with its password counts as a usable pair.
  const std::string top = "dn: cn=Configuration\ncn: Configuration\nobjectclass: top\n\n";
  const std::string entry = "dn: cn=Master Server, cn=Configuration\ncn: Master Server\nobjectclass: top\n";
  // The result and the entry are independent. In the rows that return false the target still ends
  // up with the new entry and its classes, but without any settings. When the target already has
  // the entry, its own classes are kept, so the pending-migration class is not added, yet the
  // peer's DN and password are filled in.
  struct Case {
    const char *name, *attrs;
    bool preexisting, result;
    Strings classes, info, dn, pw, referral;
  } cases[] = {
      {"replica", "orv-slapdMasterDN: cn=repl\norv-slapdMasterPW: mPw\n"
                  "orv-slapdMasterReferral: ldap://master:389\n",
       false, true, {"TOP", "orv-slapdReplication", "orv-slapdConfigEntry", "ORV-SLAPDPENDINGMIGRATION"},
       {"4.1 REPLICA"}, {"cn=repl"}, {"mPw"}, {"ldap://master:389"}},
      {"replica without referral", "orv-slapdMasterDN: cn=repl\norv-slapdMasterPW: mPw\n", false, true,
       {"TOP", "orv-slapdReplication", "orv-slapdConfigEntry", "ORV-SLAPDPENDINGMIGRATION"},
       {"4.1 REPLICA"}, {"cn=repl"}, {"mPw"}, {"<rc 16>"}},
      {"peer", "orv-slapdPeerDN: cn=peer\norv-slapdPeerPW: pPw\n", false, true,
       {"TOP", "orv-slapdReplication", "orv-slapdConfigEntry", "ORV-SLAPDPENDINGMIGRATION"},
       {"4.1 PEER"}, {"cn=peer"}, {"pPw"}, {"<rc 16>"}},
      {"both: the replica wins", "orv-slapdMasterDN: cn=repl\norv-slapdMasterPW: mPw\n"
                                 "orv-slapdPeerDN: cn=peer\norv-slapdPeerPW: pPw\n",
       false, true, {"TOP", "orv-slapdReplication", "orv-slapdConfigEntry", "ORV-SLAPDPENDINGMIGRATION"},
       {"4.1 REPLICA"}, {"cn=repl"}, {"mPw"}, {"<rc 16>"}},
      {"master DN without password", "orv-slapdMasterDN: cn=repl\n", false, false,
       {"TOP", "orv-slapdReplication", "orv-slapdConfigEntry", "ORV-SLAPDPENDINGMIGRATION"},
       {"<rc 16>"}, {"<rc 16>"}, {"<rc 16>"}, {"<rc 16>"}},
      {"neither", "orv-slapdReferral: ldap://x\n", false, false,
       {"TOP", "orv-slapdReplication", "orv-slapdConfigEntry", "ORV-SLAPDPENDINGMIGRATION"},
       {"<rc 16>"}, {"<rc 16>"}, {"<rc 16>"}, {"<rc 16>"}},
      {"target has the entry", "orv-slapdPeerDN: cn=peer\norv-slapdPeerPW: pPw\n", true, true,
       {"top", "orv-slapdReplication"}, {"4.1 PEER"}, {"cn=peer"}, {"pPw"}, {"<rc 16>"}},
  };
  // Both files are rewritten and loaded again for each row, so no row sees what the one before it
  // left in the target.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string w = file("w.conf", top + entry + c.attrs + "\n");
    const std::string t = file("t.conf", top + (c.preexisting ? "dn: cn=Master Server, cn=Configuration\n"
                                                                "cn: Master Server\nobjectclass: top\n"
                                                                "objectclass: orv-slapdReplication\n\n"
                                                              : ""));
    auto wc = cmtest::load(w);
    auto tc = cmtest::load(t);
    EXPECT_EQ(tc->replAddEntry(wc.get()), c.result);
    EXPECT_EQ(values(*tc, kMaster, "objectclass"), c.classes);
    EXPECT_EQ(values(*tc, kMaster, "ORV-SLAPDMIGRATIONINFO"), c.info);
    EXPECT_EQ(values(*tc, kMaster, "orv-slapdMasterDN"), c.dn);
    EXPECT_EQ(values(*tc, kMaster, "orv-slapdMasterPW"), c.pw);
    EXPECT_EQ(values(*tc, kMaster, "orv-slapdMasterReferral"), c.referral);
    // Holds for the peer rows as well: the peer's DN must have been moved to the master attribute,
    // not copied beside it.
    EXPECT_EQ(values(*tc, kMaster, "orv-slapdPeerDN"), Strings{"<rc 16>"});
  }
}

// --- database and change-log clean-ups --------------------------------------

const char kClogFile[] =
    "dn: cn=Front End, cn=Configuration\ncn: Front End\nobjectclass: top\n"
    "orv-slapdSetenv: MYVAR=1\norv-slapdSetenv: QX7CODEPAGE=1208\norv-slapdSetenv: OTHER=2\n\n"
    "dn: cn=Directory, cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration\ncn: Directory\n"
    "objectclass: top\norv-slapdDbName: olddb\norv-slapdDbAlias: oldalias\norv-slapdDbUserID: olduser\n"
    "orv-slapdDbUserPW: OldPass1\norv-slapdDbLocation: /home/old\norv-slapdDbInstance: oldinst\n"
    "orv-slapdPlugin: database libsqlstore.so rdbm_backend_init\n"
    "orv-slapdPlugin: preoperation /old/lib/libchangelog.so CLInit cn=changelog\n"
    "orv-slapdPlugin: preoperation libclog2.so CLInit cn=changelog\n\n"
    "dn: cn=SchemaDB, cn=LDCF Backends, cn=ORV Directory, cn=Schemas, cn=Configuration\ncn: SchemaDB\n"
    "objectclass: top\norv-slapdPlugin: preoperation old.so CLInit cn=changelog\n"
    "orv-slapdPlugin: preoperation older.so CLInit cn=changelog\norv-slapdSuffix: cn=schema\n\n";
// Kept apart from kClogFile so that the same back ends can be tested with and without a change-log
// entry of their own.
const char kClogEntry[] =
    "dn: cn=Change Log, cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration\ncn: Change Log\n"
    "objectclass: top\norv-slapdPlugin: preoperation /old/libchangelog.so CLInit cn=changelog\n"
    "orv-slapdPlugin: database /old/librdbm.so rdbm_backend_init\norv-slapdSuffix: cn=changelog\n\n";

// Clean-up comes in two steps: removeDBInfo drops the database's name, alias, user, password and
// location but leaves the instance, which goes only with removeDBInstInfo.
TEST_F(ConfigFileTest, DatabaseSettingsLeaveButTheAdministratorsEnvironmentStays) {
  auto w = cmtest::load(file("w.conf", std::string(kFrame) + kClogFile));
  EXPECT_EQ(w->removeDBInfo(), 0);
  for (const char *attr :
       {"orv-slapdDbName", "orv-slapdDbAlias", "orv-slapdDbUserID", "orv-slapdDbUserPW", "orv-slapdDbLocation"})
    EXPECT_EQ(values(*w, kRdbm, attr), Strings{"<rc 16>"}) << attr;
  // Only the database's code page goes, not the first setting whatever it is.
  EXPECT_EQ(values(*w, kFront, "orv-slapdSetenv"), (Strings{"MYVAR=1", "OTHER=2"}));
  EXPECT_EQ(values(*w, kRdbm, "orv-slapdDbInstance"), Strings{"oldinst"});
  EXPECT_EQ(w->removeDBInstInfo(), 0);
  EXPECT_EQ(values(*w, kRdbm, "orv-slapdDbInstance"), Strings{"<rc 16>"});
  // Nothing left to remove: the code of the absent value, nothing changes.
  const std::string before = wevtest::readFile(w->getFileName());
  // Repeating the removal is harmless but not silent: a caller has to expect 16 here and not treat
  // it as damage to the file.
  EXPECT_EQ(w->removeDBInstInfo(), 16);
  EXPECT_EQ(wevtest::readFile(w->getFileName()), before);
}

TEST_F(ConfigFileTest, ChangeLogRemovedOrRepointed) {
  // The two blanks after the first word matter in these checks, since values are compared as exact
  // strings; pluginCmp would treat one blank the same.
  const std::string current = "preoperation  libchangelog.so CLInit cn=changelog";
  {
    SCOPED_TRACE("no change-log entry: removeCLInfo changes nothing");
    auto w = cmtest::load(file("a.conf", std::string(kFrame) + kClogFile));
    const std::string before = wevtest::readFile(w->getFileName());
    // Without the entry the call stops before it touches the back ends, so their change-log lines
    // remain even though removal was asked for. The nonzero result is how a caller learns this.
    EXPECT_EQ(w->removeCLInfo(), 32);
    EXPECT_EQ(wevtest::readFile(w->getFileName()), before);
    // editCLInfo still re-points the lines of the two back ends, all of them.
    EXPECT_EQ(w->editCLInfo(), 0);
    // The two old lines of this back end collapse into one current line; replacing them one for
    // one would produce a duplicate value.
    EXPECT_EQ(values(*w, kSchemaDb, kPlugin), Strings{current});
    // The directory also had two change-log lines, and both give way to a single one, while its
    // database line is untouched and stays first.
    EXPECT_EQ(values(*w, kRdbm, kPlugin), (Strings{"database libsqlstore.so rdbm_backend_init", current}));
  }
  {
    SCOPED_TRACE("removeCLInfo: the entry and every change-log line");
    auto w = cmtest::load(file("b.conf", std::string(kFrame) + kClogFile + kClogEntry));
    EXPECT_EQ(w->removeCLInfo(), 0);
    EXPECT_FALSE(cmtest::hasEntry(*w, kClog));
    // Here nothing is put in place of the old lines, so a back end that had no other plug-in is
    // left without the attribute.
    EXPECT_EQ(values(*w, kSchemaDb, kPlugin), Strings{"<rc 16>"});
    EXPECT_EQ(values(*w, kRdbm, kPlugin), Strings{"database libsqlstore.so rdbm_backend_init"});
  }
  {
    SCOPED_TRACE("editCLInfo: the change-log entry gets the current lines");
    auto w = cmtest::load(file("c.conf", std::string(kFrame) + kClogFile + kClogEntry));
    EXPECT_EQ(w->editCLInfo(), 0);
    // Both lines of the entry are renewed, the database line too: /old/librdbm.so gives way to
    // libsqlstore.so. The suffix, checked next, is not part of the change.
    EXPECT_EQ(values(*w, kClog, kPlugin), (Strings{current, "database libsqlstore.so rdbm_backend_init"}));
    EXPECT_EQ(values(*w, kClog, "orv-slapdSuffix"), Strings{"cn=changelog"});
  }
}

// --- included schema files ---------------------------------------------------

TEST_F(ConfigFileTest, IncludedSchemaFilesAreCopiedFromTheBackup) {
  // Included files are looked for by name in the etc of the backup, whatever directory the include
  // value mentions, and are copied straight into the target. For example, /old/etc/my.at is read
  // from backup/etc/my.at and becomes target/my.at.
  const std::string backup = dir + "/backup", target = dir + "/target";
  ASSERT_EQ(mkdir(backup.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((backup + "/etc").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
  cmtest::writeText(backup + "/etc/my.at", "attributetypes=( 1.2.3 NAME 'my' )\n");
  cmtest::writeText(backup + "/etc/bare.oc", "x\n");
  cmtest::writeText(backup + "/etc/win.at", "y\n");
  // Lies outside the backup and is reachable only through the link made next, so a copy of it
  // would show that the link had been followed.
  cmtest::writeText(dir + "/elsewhere.at", "secret\n");
  ASSERT_EQ(symlink((dir + "/elsewhere.at").c_str(), (backup + "/etc/link.at").c_str()), 0);
  // The user running the tests may have no entry in the password database, in which case getpwuid
  // returns null and the owner is passed as null.
  const char *owner = getpwuid(getuid()) ? getpwuid(getuid())->pw_name : nullptr;

  // Missing and copied hold bare file names, while after holds the full include values. A copied
  // file's value is rewritten to its new path; that of a missing file stays as it was and makes
  // the result 32. Product files are neither copied nor reported, and their values do not change.
  struct Case {
    const char *name;
    Strings include;
    int result;
    Strings missing, copied, after;
  } cases[] = {
      {"product file and a found file", {"/opt/ORV/ldap/V5.2/etc/V3.system.at", "/old/etc/my.at"}, 0, {},
       {"my.at"}, {"/opt/ORV/ldap/V5.2/etc/V3.system.at", target + "/my.at"}},
      {"missing file", {"/opt/ORV/ldap/V5.2/etc/V3.system.at", "/old/etc/gone.at"}, 32, {"gone.at"}, {},
       {"/opt/ORV/ldap/V5.2/etc/V3.system.at", "/old/etc/gone.at"}},
      {"Windows path", {"C:\\old\\etc\\win.at"}, 0, {}, {"win.at"}, {target + "/win.at"}},
      {"bare file name", {"bare.oc"}, 0, {}, {"bare.oc"}, {target + "/bare.oc"}},
      {"product file with a suffix", {"/x/V3.user.at.old"}, 0, {}, {}, {"/x/V3.user.at.old"}},
      {"a link in the backup is not followed", {"/old/etc/link.at"}, 32, {"link.at"}, {}, {"/old/etc/link.at"}},
      {"every file missing", {"/a/one.at", "/b/two.oc"}, 32, {"one.at", "two.oc"}, {}, {"/a/one.at", "/b/two.oc"}},
  };
  // The configuration is written anew for each row, but the target directory is shared, so files
  // copied by earlier rows are still in it.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto w = cmtest::load(file("s.conf", kFrame));
    for (const std::string &v : c.include)
      ASSERT_EQ(w->getCfgUtils()->addValue(kNode, "orv-slapdIncludeSchema", v.c_str()), 0);
    char **missing = nullptr, **copied = nullptr;
    // A copy per row, because the source path is passed through a writable pointer and backup
    // itself is still needed for the comparisons below.
    std::string src = backup;
    EXPECT_EQ(w->checkSchemaFiles(src.data(), target.c_str(), owner, &missing, &copied), c.result);
    // Converts a handed-out list and releases it: the caller owns the strings as well as the
    // array, and a null entry marks the end. A null list yields an empty result, since the loop
    // tests the pointer first and free accepts null.
    auto take = [](char **list) {
      Strings out;
      for (char **p = list; p && *p; ++p) {
        out.push_back(*p);
        free(*p);
      }
      free(list);
      return out;
    };
    // Tested before take() releases the lists. Nothing to report is expressed by a null pointer,
    // not by an empty list, so callers have to check for null before walking it.
    EXPECT_EQ(c.missing.empty(), missing == nullptr);
    EXPECT_EQ(c.copied.empty(), copied == nullptr);
    EXPECT_EQ(take(missing), c.missing);
    EXPECT_EQ(take(copied), c.copied);
    EXPECT_EQ(values(*w, kNode, "orv-slapdIncludeSchema"), c.after);
    for (const std::string &name : c.copied)
      EXPECT_EQ(wevtest::readFile(target + "/" + name), wevtest::readFile(backup + "/etc/" + name));
  }
  struct stat st {};
  // lstat is used because stat would follow a link: a link copied as such, even a dangling one,
  // has to be noticed too.
  EXPECT_NE(lstat((target + "/link.at").c_str(), &st), 0);
  ASSERT_EQ(stat((target + "/my.at").c_str(), &st), 0);
  // The copy is readable and writable by its owner alone, whatever mode the file had in the
  // backup.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No include value at all: 0, nothing handed out.
  auto none = cmtest::load(file("n.conf", kFrame));
  // Initialised to null so that the checks afterwards hold whether the call clears the pointers or
  // leaves them alone.
  char **missing = nullptr, **copied = nullptr;
  std::string src = backup;
  EXPECT_EQ(none->checkSchemaFiles(src.data(), target.c_str(), owner, &missing, &copied), 0);
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(copied, nullptr);
}

} // namespace
