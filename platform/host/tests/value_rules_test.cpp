// The values of an entry against the shipped schema, as the host's schema
// check sees them: the syntax of each value (RFC 4517), two values equal
// under the type's equality rule, a second value of a SINGLE-VALUE type.
// The last column is slapd's answer to an add of the same attribute (core,
// cosine and inetorgperson schema; -1 where it does not know the type);
// where it and RFC 4517 part ways, the RFC holds.
#include <gtest/gtest.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srvutil.h"
#include "tests/support/peer_skip.h"
#include "tests/support/slapd_peer.h"

namespace {

void loadShipped() {
  ASSERT_EQ(0, ldcf_api_schema_init());
  for (const char* f : {"V3.config.at", "V3.config.oc", "V3.orv.at", "V3.orv.oc", "V3.system.at", "V3.system.oc",
                        "V3.user.at", "V3.user.oc", "V3.modifiedschema"})
    ASSERT_EQ(0, ldcf_api_schema_parse((std::string(WEV_SCHEMA_DIR) + "/" + f).c_str())) << f;
  ASSERT_EQ(0, ldcf_api_schema_complete());
}

struct Case {
  const char* type;
  std::vector<std::string> values;
  int rc;
  int slapd;
};

// The code of an entry holding the one attribute.
int check(const Case& c) {
  entry* e = slapi_entry_alloc();
  slapi_entry_set_dn(e, "cn=x");
  std::vector<berval> bvs(c.values.size());
  std::vector<berval*> ptrs;
  for (size_t i = 0; i < c.values.size(); ++i) {
    bvs[i] = {static_cast<ber_len_t>(c.values[i].size()), const_cast<char*>(c.values[i].data())};
    ptrs.push_back(&bvs[i]);
  }
  ptrs.push_back(nullptr);
  attr_merge(e, c.type, ptrs.data(), 0, 0, nullptr);
  int rc = ldcf_api_values_check(e);
  entry_free(e);
  return rc;
}

const std::vector<Case>& syntaxCases() {
  static const std::vector<Case> cases = {
      {"description", {""}, 21, 21},  // Directory String: at least one character
      {"description", {" "}, 0, 0},
      {"mail", {"\xc3\xa9@example.com"}, 21, 21},  // IA5 String
      {"mail", {""}, 0, 0},
      {"telephoneNumber", {"+1 555 0001"}, 0, 0},  // Telephone Number: PrintableString
      {"telephoneNumber", {"555#1"}, 21, 21},
      {"telephoneNumber", {""}, 21, 21},
      {"telephoneNumber", {"abc"}, 0, 0},
      {"seeAlso", {"not a dn"}, 21, 21},  // DN
      {"seeAlso", {""}, 0, 0},
      {"seeAlso", {"cn=a, o=x"}, 0, 0},
      {"member", {"cn=a,o=x"}, 0, 0},
      {"member", {"nobody"}, 21, 21},
      {"uidNumber", {"0"}, 0, 0},  // INTEGER
      {"uidNumber", {"-12"}, 0, 0},
      {"uidNumber", {"007"}, 21, 21},
      {"uidNumber", {"+5"}, 21, 21},
      {"uidNumber", {"-0"}, 21, 21},
      {"uidNumber", {" 5"}, 21, 21},
      {"uidNumber", {"x"}, 21, 21},
      {"x121Address", {"12 3"}, 0, 0},  // Numeric String
      {"x121Address", {"12a"}, 21, 21},
      {"internationaliSDNNumber", {""}, 21, 21},
      {"postalAddress", {"a$b"}, 0, 0},  // Postal Address
      {"postalAddress", {"a\\24b"}, 0, 0},
      {"postalAddress", {"a\\b"}, 21, 21},
      {"postalAddress", {"a$$b"}, 21, 0},  // an empty line
      {"c", {"us"}, 0, 0},                 // Country String
      {"c", {"USA"}, 21, 21},
      {"destinationIndicator", {"AB"}, 0, 0},  // Printable String
      {"destinationIndicator", {"AB_"}, 21, 21},
      {"preferredDeliveryMethod", {"telephone $ mhs"}, 0, 0},  // Delivery Method
      {"preferredDeliveryMethod", {"foo"}, 21, 21},
      {"facsimileTelephoneNumber", {"+1 555$fineResolution"}, 0, 0},  // Facsimile Telephone Number
      {"facsimileTelephoneNumber", {"+1 555$bad"}, 21, 0},
      {"telexNumber", {"1$2$3"}, 0, 0},  // Telex Number
      {"telexNumber", {"1"}, 21, 0},
      {"teletexTerminalIdentifier", {"t1"}, 0, 21},  // Teletex Terminal Identifier (slapd: no validator)
      {"teletexTerminalIdentifier", {""}, 21, 21},
      {"uniqueMember", {"cn=a,o=x#'01'B"}, 0, 0},  // Name And Optional UID
      {"uniqueMember", {"not a dn"}, 21, 21},
      {"x500UniqueIdentifier", {"'0101'B"}, 0, 0},  // Bit String
      {"x500UniqueIdentifier", {"'012'B"}, 21, 21},
      {"objectClass", {"top"}, 0, 0},  // OID
      {"objectClass", {"2.5.6.0"}, 0, 0},
      {"objectClass", {"2."}, 21, 21},
      {"objectClass", {"a b"}, 21, 21},
      {"pwdLockout", {"TRUE"}, 0, -1},  // Boolean
      {"pwdLockout", {"yes"}, 21, -1},
      {"pwdChangedTime", {"20240101000000Z"}, 0, -1},  // Generalized Time
      {"pwdChangedTime", {"2024"}, 21, -1},
      {"enhancedSearchGuide", {""}, 21, 21},  // Enhanced Guide (slapd: no validator)
      {"searchGuide", {""}, 21, 21},          // Guide (slapd: no validator)
      {"attributeTypes", {"( 1.2.3 NAME 'x' )"}, 0, -1},  // schema element descriptions
      {"attributeTypes", {"x"}, 21, -1},
      {"objectClasses", {"x"}, 21, -1},
      {"ldapSyntaxes", {"x"}, 21, -1},
      {"matchingRules", {"x"}, 21, -1},
      {"matchingRuleUse", {"x"}, 21, -1},
      {"dITContentRules", {"x"}, 21, -1},
      {"dITStructureRules", {"x"}, 21, -1},
      {"nameForms", {"x"}, 21, -1},
      {"authPassword", {""}, 21, -1},                 // RFC 3112
      {"userPassword", {std::string("\0\x01", 2)}, 0, 0},  // Octet String
      {"audio", {"x"}, 0, 0},                         // binary syntaxes
      {"photo", {"x"}, 0, 21},  // slapd: no validator
      {"jpegPhoto", {"x"}, 0, 0},
      {"userCertificate", {"x"}, 0, 17},  // slapd: only with ;binary
      {"supportedAlgorithms", {"x"}, 0, -1},
  };
  return cases;
}

TEST(ValueRules, EverySyntaxOfTheShippedSchemaIsChecked) {
  loadShipped();
  for (const Case& c : syntaxCases()) EXPECT_EQ(check(c), c.rc) << c.type << ": '" << c.values[0] << "'";
  // Each syntax the shipped types use has a case above.
  std::set<std::string> covered;
  for (const Case& c : syntaxCases()) {
    asyntaxinfo* i = ldcf_api_attr_get_info(c.type, 0);
    ASSERT_NE(i, nullptr) << c.type;
    if (i->asi_syntax_oid) covered.insert(i->asi_syntax_oid);
  }
  std::set<std::string> missing;
  ldcf_api_attrtype_apply(
      [](asyntaxinfo* i, void* arg) {
        auto* m = static_cast<std::set<std::string>*>(arg);
        if (i->asi_syntax_oid) m->insert(i->asi_syntax_oid);
        return 0;
      },
      &missing);
  for (const std::string& oid : covered) missing.erase(oid);
  for (const char* binary : {"1.3.6.1.4.1.1466.115.121.1.8", "1.3.6.1.4.1.1466.115.121.1.9",
                             "1.3.6.1.4.1.1466.115.121.1.10", "1.3.6.1.4.1.1466.115.121.1.5"})
    missing.erase(binary);
  std::string left;
  for (const std::string& oid : missing) left += oid + " ";
  EXPECT_TRUE(missing.empty()) << left;
}

const std::vector<Case>& equalityCases() {
  static const std::vector<Case> cases = {
      {"description", {"dup", "DUP"}, 20, 20},  // caseIgnoreMatch
      {"description", {"dup", "dup"}, 20, 20},
      {"description", {"a  b", " a b "}, 20, 20},  // insignificant spaces
      {"description", {"a b", "ab"}, 0, 0},
      {"seeAlso", {"cn=a,o=x", "CN=A,O=X"}, 20, 20},  // distinguishedNameMatch
      {"seeAlso", {"cn=a,o=x", "cn=a, o=x"}, 20, 20},
      {"seeAlso", {"cn=a,o=x", "cn=b,o=x"}, 0, 0},
      {"telephoneNumber", {"+1 555 0071", "+1-555-0071"}, 20, 20},  // telephoneNumberMatch
      {"telephoneNumber", {"+1 555 0071", "+1 555 0072"}, 0, 0},
      {"x121Address", {"1 2", "12"}, 20, 20},  // numericStringMatch
      {"mail", {"a@X", "a@x"}, 20, 20},        // caseIgnoreIA5Match
      {"carLicense", {"x", "X"}, 20, 20},
      {"labeledURI", {"http://x", "http://X"}, 0, 0},  // caseExactMatch
      {"labeledURI", {"http://x", " http://x"}, 20, 20},
      {"audio", {"x", "X"}, 0, 0},  // octetStringMatch
      {"audio", {"x", "x"}, 20, 20},
      {"displayName", {"a", "b"}, 19, 19},  // SINGLE-VALUE
      {"displayName", {"a"}, 0, 0},
      {"preferredLanguage", {"en", "fr"}, 19, 19},
  };
  return cases;
}

std::string describe(const Case& c) {
  std::string out = c.type;
  for (const std::string& v : c.values) out += " '" + v + "'";
  return out;
}

TEST(ValueRules, EqualValuesAndSingleValuedTypes) {
  loadShipped();
  for (const Case& c : equalityCases()) EXPECT_EQ(check(c), c.rc) << describe(c);
}

std::string base64(const std::string& in) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    unsigned n = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) n |= static_cast<unsigned char>(in[i + 1]) << 8;
    if (i + 2 < in.size()) n |= static_cast<unsigned char>(in[i + 2]);
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < in.size() ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < in.size() ? kDigits[n & 63] : '=';
  }
  return out;
}

// The slapd column of both tables is what a private slapd answers.
TEST(ValueRules, SlapdAnswersAsTheTablesSay) {
  wevtest::SlapdPeer slapd;
  WEV_REQUIRE_SLAPD(slapd);
  int n = 0;
  for (const auto* table : {&syntaxCases(), &equalityCases()})
    for (const Case& c : *table) {
      if (c.slapd < 0) continue;
      const std::string cn = "v" + std::to_string(++n);
      std::string ldif = "dn: cn=" + cn + ",dc=example,dc=com\nobjectclass: inetOrgPerson\n"
                         "objectclass: extensibleObject\ncn: " + cn + "\nsn: s\n";
      for (const std::string& v : c.values) ldif += std::string(c.type) + (v.empty() ? ":\n" : ":: " + base64(v) + "\n");
      std::string out;
      EXPECT_EQ(slapd.ldapAdd(ldif, &out), c.slapd) << describe(c) << "\n" << out;
    }
}

// The normal forms a value table holds and a search binds agree with the
// equality rule, so that a compare and a search find the same values.
TEST(ValueRules, TableFormsFollowTheEqualityRule) {
  loadShipped();
  struct Form {
    const char* type;
    const char* value;
    const char* normal;
  } forms[] = {
      {"telephoneNumber", "+1 555-0001", "+15550001"},
      {"x121Address", " 1 2 3 ", "123"},
      {"description", " a  b ", "A B"},
  };
  for (const Form& f : forms) {
    asyntaxinfo* i = ldcf_api_attr_get_info(f.type, 0);
    ASSERT_NE(i, nullptr) << f.type;
    char* out = nullptr;
    ASSERT_EQ(value_normalize_for_tables(f.value, &out, static_cast<int>(i->asi_syntax)), 0) << f.type;
    EXPECT_STREQ(out, f.normal) << f.type;
    free(out);
    int rc = 0;
    char* bound = static_cast<char*>(str2syntaxvalue(f.value, static_cast<int>(i->asi_syntax), &rc));
    EXPECT_STREQ(bound, f.normal) << f.type;
    free(bound);
  }
  // The host's own filter test (a base search) agrees.
  entry* e = str2entry("dn: cn=x\nobjectclass: person\ncn: x\nsn: y\nseeAlso: cn=a,o=x\n"
                       "telephoneNumber: +1 555 0001\n",
                       0, 0);
  ASSERT_NE(e, nullptr);
  for (const char* text : {"(seeAlso=CN=A, O=X)", "(telephoneNumber=+1-555-0001)", "(telephoneNumber=*5 0001)"}) {
    filter* f = slapi_str2filter(text);
    ASSERT_NE(f, nullptr) << text;
    EXPECT_EQ(test_filter(e, f), 0) << text;
    filter_free(f);
  }
  entry_free(e);
  asyntaxinfo* tel = ldcf_api_attr_get_info("telephoneNumber", 0);
  berval a = {11, const_cast<char*>("+1 555 0001")}, b = {9, const_cast<char*>("+15550001")};
  EXPECT_EQ(value_match(tel, &a, &b), 0);
}

}  // namespace
