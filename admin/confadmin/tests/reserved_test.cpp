// reserved_test.cpp - whether schema files and suffixes are configured or
// reserved: the name tables, the suffix relations (equal, above, below,
// and near misses), and the DN cases checked against python3-ldap's
// ldap.dn.str2dn as well.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/confadmin/tests/confadmin_env.h"
#include "tests/support/python_agreement.h"

namespace {

using namespace catest;
using WEVConfigAdmin::CfgAdmin;

// Checks the yes-or-no questions CfgAdmin answers about schema files and suffixes. Each test
// writes a configuration file with the fixture's key data, opens a CfgAdmin on it and compares
// answers with a table. Where the answer depends on the configuration, the file is changed through
// ConfigFile while the CfgAdmin stays open or before a new one is made. The table of suffix
// relations serves two tests: one holds it against fixed answers, the other against python3-ldap.
class Reserved : public ::testing::Test {
 protected:
  // A fixture member, so it outlives the files and CfgAdmin objects in the test bodies, which hold
  // its pointer.
  KeyData kd;
};

// Only the part after the last slash or backslash counts, without regard to case, and it must
// match in full: a prefix (myV3.user.at) or a suffix (.bak) makes it an ordinary name.
TEST_F(Reserved, ReservedSchemaFileNames) {
  ConfigFile f(sampleEntries(), kd.get());
  auto a = adminOn(f, kd.get());
  struct Case {
    const char* path;
    bool reserved;
  };
  // Both long paths must outlive the table, which holds their c_str pointers. The first has a last
  // component of 310 characters and is not reserved; the second is 300 slashes before a reserved
  // name and is.
  const std::string longName = "/schema/" + std::string(300, 'a') + "V3.user.at";
  const std::string longReserved = std::string(300, '/') + "V3.user.at";
  const Case cases[] = {
      {"V3.user.at", true},
      {"/opt/ORV/ldap/etc/V3.system.oc", true},
      {"C:\\ldap\\etc\\V3.config.at", true},
      {"etc/schema\\V3.orv.oc", true},
      {"V3.MODIFIEDSCHEMA", true},
      {"v3.ldapsyntaxes", true},
      {"/x/V3.matchingrules", true},
      {"V3.user.at.bak", false},
      {"myV3.user.at", false},
      {"/opt/ORV/ldap/etc/", false},
      {"etc\\", false},
      {"", false},
      {"V3.other.at", false},
      {longName.c_str(), false},
      {longReserved.c_str(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(a->cfg_IsReservedSchemaFile(c.path), c.reserved);
  }
  EXPECT_FALSE(a->cfg_IsReservedSchemaFile(nullptr));
}

TEST_F(Reserved, ConfiguredSchemaFilesCompareWhole) {
  ConfigFile f(sampleEntries(), kd.get());
  auto a = adminOn(f, kd.get());
  EXPECT_TRUE(a->cfg_DoesSchemaFileExists("/schema/V3.system.at"));
  EXPECT_FALSE(a->cfg_DoesSchemaFileExists("V3.system.at"));           // the list holds the full path
  EXPECT_FALSE(a->cfg_DoesSchemaFileExists("/SCHEMA/V3.SYSTEM.AT"));   // case counts
  EXPECT_FALSE(a->cfg_DoesSchemaFileExists("/schema/V3.modifiedschema"));  // the additions are not asked
  EXPECT_FALSE(a->cfg_DoesSchemaFileExists(nullptr));
  // The file changes through another handle while the CfgAdmin stays open; its next answer must
  // follow the file.
  ASSERT_EQ(f.replace(kSchemas, "orv-slapdIncludeSchema", {}), 0);
  EXPECT_FALSE(a->cfg_DoesSchemaFileExists("/schema/V3.system.at"));
}

// The DN pairs of the suffix relation: equal, one above the other, or
// unrelated.
struct Relation {
  // Written to the file as a suffix of the database entry.
  const char* configured;
  // The DN passed to cfg_DoesSuffixExists.
  const char* asked;
  bool exists;
};

// Related means that the shorter DN's RDNs are the tail of the longer's, in either direction. So
// "o=example, c=us" matches "c=us" but not "o=example, c=de", which shares only its first RDN. The
// o=bigexample and o=example2 rows show that RDNs are compared whole.
const Relation kRelations[] = {
    {"o=example", "o=example", true},
    {"o=example", "O=Example", true},
    {"o=example", "ou=people, o=example", true},
    {"o=example", "ou=people,o=example", true},
    {"o=example", "cn=a, ou=people, o=example", true},
    {"ou=people,o=example", "o=example", true},
    {"o=example", "o=bigexample", false},
    {"o=example", "o=example2", false},
    {"o=bigexample", "o=example", false},
    {"ou=people,o=example", "ou=staff,o=example", false},
    {"o=example, c=us", "c=us", true},
    {"o=example, c=us", "o=example, c=de", false},
};

TEST_F(Reserved, SuffixRelations) {
  for (const Relation& r : kRelations) {
    SCOPED_TRACE(std::string(r.configured) + " / " + r.asked);
    Entries entries = sampleEntries();
    ConfigFile f(entries, kd.get());
    // The unrelated value comes first, so a match has to be found beyond the first suffix; in the
    // rows that expect false neither value may match.
    ASSERT_EQ(f.replace(kRdbm, "orv-slapdSuffix", {"cn=unrelated", r.configured}), 0);
    EXPECT_EQ(adminOn(f, kd.get())->cfg_DoesSuffixExists(r.asked), r.exists);
  }
}

TEST_F(Reserved, SuffixExistenceWithoutSuffixesOrNormalForms) {
  ConfigFile f(sampleEntries(), kd.get());
  auto a = adminOn(f, kd.get());
  EXPECT_FALSE(a->cfg_DoesSuffixExists(nullptr));
  EXPECT_FALSE(a->cfg_DoesSuffixExists(""));
  EXPECT_FALSE(a->cfg_DoesSuffixExists("   "));
  // A configured value of blanks has no normal form and is skipped.
  ASSERT_EQ(f.replace(kRdbm, "orv-slapdSuffix", {" ", "o=example"}), 0);
  EXPECT_FALSE(a->cfg_DoesSuffixExists("o=other,"));
  EXPECT_FALSE(a->cfg_DoesSuffixExists(" "));
  EXPECT_TRUE(a->cfg_DoesSuffixExists("ou=x, o=example"));
  // With no suffix configured, no DN is related to anything.
  ASSERT_EQ(f.replace(kRdbm, "orv-slapdSuffix", {}), 0);
  for (const char* dn : {"o=example", "cn=anything", "c=us"}) EXPECT_FALSE(a->cfg_DoesSuffixExists(dn)) << dn;
}

// Reserved suffixes match by equality, not by relation: cn=schema,cn=configuration lies below a
// reserved DN and is still free. Case and blanks around the name and the equals sign do not count.
TEST_F(Reserved, ReservedSuffixesAndDnEquality) {
  ConfigFile f(sampleEntries(), kd.get());
  auto a = adminOn(f, kd.get());
  struct Case {
    const char* dn;
    bool reserved;
  };
  for (const Case& c : {Case{"cn=configuration", true}, Case{" CN = Configuration ", true},
                        Case{"cN=cOnFiGuRaTiOn", true}, Case{"cn=localhost", true}, Case{"cn=ORVPolicies", true},
                        Case{"cn=pwdpolicy", true}, Case{"cn=schema,cn=configuration", false},
                        Case{"cn=pwdpolicy admin", false}, Case{"cn=localhost2", false}, Case{"", false}}) {
    SCOPED_TRACE(c.dn);
    EXPECT_EQ(a->cfg_IsReservedSuffix(c.dn), c.reserved);
  }
  EXPECT_FALSE(a->cfg_IsReservedSuffix(nullptr));
  EXPECT_TRUE(a->cfg_CompareDNs("ou=people, o=example", "ou=people, o=example"));
  // A DN without a normal form equals nothing, not even the same text.
  EXPECT_FALSE(a->cfg_CompareDNs("", ""));
  EXPECT_FALSE(a->cfg_CompareDNs(" ", "  "));
  EXPECT_FALSE(a->cfg_CompareDNs(nullptr, "o=example"));
  EXPECT_FALSE(a->cfg_CompareDNs("o=example", nullptr));
}

// python3-ldap's parser as the reference: two DNs are equal when their RDN
// lists are equal without regard to case, and related when the shorter
// list is the tail of the longer.
const char kDnScript[] = R"PY(
import sys, binascii, ldap.dn
def parse(s):
    try:
        return [[(t.lower(), v.lower()) for (t, v, _) in rdn] for rdn in ldap.dn.str2dn(s)]
    except Exception:
        return None
for line in open(sys.argv[1]):
    kind, a, b = binascii.unhexlify(line.strip()).decode().split('\t')
    x, y = parse(a), parse(b)
    if not x or not y:
        print('no')
    elif kind == 'equal':
        print('yes' if x == y else 'no')
    else:
        n = min(len(x), len(y))
        print('yes' if x[len(x) - n:] == y[len(y) - n:] else 'no')
)PY";

// Puts each case to both the class and the Python script, so the expected answers do not rest on
// the tables above alone.
TEST_F(Reserved, DnCasesAgreeWithPythonLdap) {
  ConfigFile f(sampleEntries(), kd.get());
  auto a = adminOn(f, kd.get());
  // Each case is one string of kind, first DN and second DN, separated by tabs; the script splits
  // it the same way.
  std::vector<std::string> cases;
  for (const char* dn : {"cn=configuration", " CN = Configuration ", "cN=cOnFiGuRaTiOn", "cn=localhost",
                         "cn=schema,cn=configuration", "cn=pwdpolicy admin", "cn=localhost2"})
    cases.push_back(std::string("equal\t") + dn + "\tCN=CONFIGURATION");
  cases.push_back("equal\tou=people, o=example\tOU=People,O=Example");
  // A semicolon between RDNs, the older separator: both parsers must give the same verdict on it.
  cases.push_back("equal\tcn=a;o=b\tcn=a,o=b");
  for (const Relation& r : kRelations) cases.push_back(std::string("related\t") + r.configured + "\t" + r.asked);
  auto ours = [&](const std::string& c) -> std::string {
    // For "related", "o=example" and "c=us" the tabs are at 7 and 17, so x is the 9 characters
    // from 8 and y starts at 18.
    const size_t t1 = c.find('\t'), t2 = c.find('\t', t1 + 1);
    const std::string kind = c.substr(0, t1), x = c.substr(t1 + 1, t2 - t1 - 1), y = c.substr(t2 + 1);
    bool yes = false;
    if (kind == "equal") {
      yes = a->cfg_CompareDNs(x.c_str(), y.c_str());
    } else {
      // Each related case overwrites the suffix list, so no case depends on the one before. EXPECT
      // is used because ASSERT cannot return from a lambda that yields a string.
      EXPECT_EQ(f.replace(kRdbm, "orv-slapdSuffix", {x}), 0);
      yes = a->cfg_DoesSuffixExists(y.c_str());
    }
    return yes ? "yes" : "no";
  };
  wevtest::expectAgreementWithPython("ldap.dn", kDnScript, cases, ours);
}

}  // namespace
