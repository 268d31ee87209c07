// Tests of DN parsing: a table of RFC 4514 names whose explosion,
// canonical text and user-friendly form must agree with python3-ldap, and
// the places where this parser keeps its own rules, each by name.
#include "client/include/ldap_dn.h"

#include "tests/support/python_agreement.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The cases feed DN text to the public calls and compare plain C++ values, so the helpers here
// also settle ownership: take copies a returned array and frees its strings and the array itself.
// It gives an empty vector for a null array, which is why refusals are checked through isNull
// instead. For the comparison with Python, ours packs all results for one name into a line of hex
// fields that must match the output of kScript field by field. The remaining tests call the
// library directly and free each parsed DN themselves.
std::vector<std::string> take(char **a) {
  std::vector<std::string> out;
  if (!a)
    return out;
  for (char **p = a; *p; ++p) {
    out.emplace_back(*p);
    std::free(*p);
  }
  std::free(a);
  return out;
}

// take frees the array first; afterwards only the pointer's value is compared, never what it
// pointed to. This tells a refusal from an array with no entries.
bool isNull(char **a) {
  take(a);
  return a == nullptr;
}

// The separator is a control character, so commas and plus signs inside the items cannot blur
// where one ends: {"a", "b"} becomes "a\x1fb". The script's j must use the same one.
std::string join(const std::vector<std::string> &v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i)
    out += (i ? "\x1f" : "") + v[i];
  return out;
}

// The same fields as the script below prints, from this library.
std::string ours(const std::string &dn) {
  char **types = ldap_explode_dn(dn.c_str(), 0);
  // A refused name gives the same single word as the script's except branch. Later steps read
  // dn_first without a check, so a name added to the table must parse to at least one RDN whenever
  // it explodes.
  if (!types)
    return "ERR";
  std::string line = "OK " + wevtest::hexOf(join(take(types)));
  line += " " + wevtest::hexOf(join(take(ldap_explode_dn(dn.c_str(), 1))));
  std::vector<std::string> first;
  int rc = 0;
  ldap_escDN *parsed = parseDN_esc(dn.c_str(), LDAP_DN_KEEP_ORDER, nullptr, &rc);
  // Only the first RDN is listed, as type and value in turn, to match parsed[0] in the script.
  // "OU=Sales+CN=J. Smith,O=Widget Inc.,C=US" gives OU, Sales, CN, J. Smith.
  for (ldapRDN_elem *n = parsed->dn_first->rdn_first; n; n = n->next) {
    first.emplace_back(n->pair->type);
    first.emplace_back(n->pair->value);
  }
  line += " " + wevtest::hexOf(join(first)) + " " + wevtest::hexOf(parsed->dn_canonical);
  free_ldapDN_esc(&parsed);
  char *ufn = ldap_dn2ufn(dn.c_str());
  // A null result becomes text, so it shows up as a disagreement with the script instead of being
  // passed on as a null string.
  line += " " + wevtest::hexOf(ufn ? ufn : "(null)");
  std::free(ufn);
  return line;
}

// Reads a file with one hex-encoded name per line and answers each with one line, either ERR or OK
// and five hex fields separated by single spaces. Fields and their order must change together with
// ours. In the raw string the backslash of '\x1f' reaches Python untouched, and an empty parse
// result is turned into a refusal.
const char kScript[] = R"PY(
import sys, ldap.dn
def h(s): return s.encode('utf-8').hex()
def j(v): return '\x1f'.join(v)
for line in open(sys.argv[1]):
    dn = bytes.fromhex(line.strip()).decode('utf-8')
    try:
        parsed = ldap.dn.str2dn(dn)
        if not parsed: raise ValueError
        first = [x for t, v, _ in parsed[0] for x in (t, v)]
        print('OK', h(j(ldap.dn.explode_dn(dn, 0))), h(j(ldap.dn.explode_dn(dn, 1))),
              h(j(first)), h(ldap.dn.dn2str(parsed)), h(','.join(ldap.dn.explode_dn(dn, 1))))
    except Exception:
        print('ERR')
)PY";

// RFC 4514 names on which both parsers follow the same rules.
const std::vector<std::string> kAgreed = {
    "CN=Steve Kille,O=Isode Limited,C=GB",
    "OU=Sales+CN=J. Smith,O=Widget Inc.,C=US",
    "CN=L. Eagle,O=Sue\\, Grabbit and Runn,C=GB",
    "CN=Before\\0DAfter,O=Test,C=GB",
    "SN=Lu\\C4\\8Di\\C4\\87",
    "cn=a, o=b ; c=x",
    "cn=a+sn=b,o=c",
    "cn=a+cn=b+sn=c,dc=x,dc=y",
    "cn=\\41",
    "cn=a\\2Cb",
    "cn=\\23x",
    "cn=a\\#b",
    "cn=  a  ",
    "cn=\\ a",
    "cn=a\\ ",
    "cn=\\ ",
    "cn=a\\,b\\+c\\\"d\\<e\\>f\\;g\\=h\\\\i",
    "cn=\\C3\\A9t\\C3\\A9,o=caf\xc3\xa9",
    "cn=\"a,b\"",
    "2.5.4.3=x,dc=example",
    "uid=j\\2bsmith,ou=People",
    "c n=x",
    "cn_x=y",
    "cn=a\\xz",
    "cn=a\\4",
    "cn=\\ff",
    "cn=a\\c3\\28",
    "cn=\\e2\\82\\ac",
    "=a",
    "cn=a,,o=b",
    "cn=a+",
};

// The table holds refused names as well: "c n=x" fails in scanType at the n after the space, so
// ours answers ERR for it.
TEST(DnParse, AgreesWithPythonLdapOnRfc4514Names) {
  wevtest::expectAgreementWithPython("ldap.dn", kScript, kAgreed, ours);
}

TEST(DnParse, ExplodesAndRebuildsTheDocumentedCases) {
  EXPECT_EQ(take(ldap_explode_dn("cn=a, o=b ; c=x", 1)), (std::vector<std::string>{"a", "b", "x"}));
  // The quoted form is decoded and then written in plain form, so the quotes go and the comma
  // gains a backslash.
  EXPECT_EQ(take(ldap_explode_dn("cn=\"a,b\"", 0)), std::vector<std::string>{"cn=a\\,b"});
  // This type is written under a shorter name, and the next case shows that its match ignores
  // case.
  EXPECT_EQ(take(ldap_explode_dn("orv-kerberosname=u,o=x", 0)), (std::vector<std::string>{"orv-kn=u", "o=x"}));
  EXPECT_EQ(take(ldap_explode_dn("ORV-KerberosName=u", 0)), std::vector<std::string>{"orv-kn=u"});
  char *ufn = ldap_dn2ufn("cn=a+sn=b,o=c");
  EXPECT_STREQ(ufn, "a+b,c");
  std::free(ufn);
  // Only the pairs of the first RDN come back; "o=c" is left out.
  EXPECT_EQ(take(ldap_explode_rdn("cn=a+sn=b,o=c", 0)), (std::vector<std::string>{"cn=a", "sn=b"}));
  // Without types this call returns the decoded value "a,b", whereas ldap_explode_dn keeps the
  // escapes, as "a\;b" in a later test shows.
  EXPECT_EQ(take(ldap_explode_rdn("cn=a\\,b+sn=c", 1)), (std::vector<std::string>{"a,b", "c"}));
  int rc = 0;
  ldap_escDN *dn = parseDN_esc("cn=A\\2c b+sn=c,o=x", LDAP_DN_KEEP_ORDER, nullptr, &rc);
  EXPECT_EQ(rc, 0);
  // Counts RDNs, not pairs: there are three pairs here but two RDNs.
  EXPECT_EQ(dn->dn_count, 2);
  // The hex escape is decoded to a comma and written back as a backslash and the comma, so both
  // spellings share one canonical text.
  EXPECT_STREQ(dn->dn_canonical, "cn=A\\, b+sn=c,o=x");
  EXPECT_STREQ(dn->dn_upper, "CN=A\\, B+SN=C,O=X");
  free_ldapDN_esc(&dn);
  EXPECT_EQ(dn, nullptr);
}

// Where this parser keeps rules of its own, unlike RFC 4514 or python3-ldap.
TEST(DnParse, HexValuesAreBerOctetStrings) {
  // After the "04" tag, 02 is the length and 41 42 are the two bytes "AB". In the next case 82
  // says that two length bytes follow, 00 01, so one byte of content remains.
  EXPECT_EQ(take(ldap_explode_dn("cn=#04024142", 0)), std::vector<std::string>{"cn=AB"});
  EXPECT_EQ(take(ldap_explode_dn("cn=#0482000141", 0)), std::vector<std::string>{"cn=A"});
  EXPECT_TRUE(isNull(ldap_explode_dn("cn=#4142", 0)));    // not an OCTET STRING
  EXPECT_TRUE(isNull(ldap_explode_dn("cn=#", 0)));
  EXPECT_TRUE(isNull(ldap_explode_dn("cn=#04zz", 0)));
  // The length must be the number of bytes that follow, in whole bytes.
  for (const char *dn : {"cn=#040241", "cn=#0402414243", "cn=#0402414", "cn=#0482000241", "cn=#048141",
                         "cn=#0480", "cn=#04854142434445"})
    EXPECT_TRUE(isNull(ldap_explode_dn(dn, 0))) << dn;
}

// Every name the parser accepts gives a canonical text that it accepts
// again, unchanged; empty values are refused in every written form, as
// "cn=" is, and escapes must decode to UTF-8 (python3-ldap refuses the
// same escapes).
TEST(DnParse, CanonicalTextParsesAgain) {
  const char *names[] = {"cn=#04024142", "cn=\"a,b\"", "cn=\\ ", "cn=\\23x", "cn=\\c3\\bc+sn=\\e2\\82\\ac",
                         "cn=\\f0\\9f\\98\\80", "cn=\\ a\\ ", "cn=a\\+b;o=x", "cn=#0400", "cn=\"\"",
                         "cn=\"\" ", "cn=#048100", "cn=", "cn=\\ff", "cn=\\c3", "cn=a\\c3\\28", "cn=\\ed\\a0\\80",
                         "cn=\\c0\\af", "cn=\\f4\\90\\80\\80", "cn=\\e2\\82"};
  for (const char *name : names) {
    int rc = 0;
    ldap_escDN *dn = parseDN_esc(name, LDAP_DN_KEEP_ORDER, nullptr, &rc);
    // A refused name still yields an object with an empty canonical text, and it has to be freed
    // like a parsed one.
    if (rc != 0) {
      EXPECT_STREQ(dn->dn_canonical, "") << name;
      free_ldapDN_esc(&dn);
      continue;
    }
    // Copied because the text belongs to dn, which is freed before the second parse.
    std::string canonical = dn->dn_canonical;
    free_ldapDN_esc(&dn);
    dn = parseDN_esc(canonical.c_str(), LDAP_DN_KEEP_ORDER, nullptr, &rc);
    EXPECT_EQ(rc, 0) << name << " gave " << canonical;
    EXPECT_EQ(canonical, dn->dn_canonical) << name;
    free_ldapDN_esc(&dn);
  }
  // The loop above accepts a refusal of any name, so these are checked again by themselves. The
  // UTF-8 cases fail in isUtf8 for different reasons: after ed the second byte may be at most 9f,
  // so a0 is out of range, and "\e2\82" lacks its third byte.
  for (const char *bad : {"cn=#0400", "cn=\"\"", "cn=#048100", "cn=\\ff", "cn=\\c3", "cn=a\\c3\\28",
                          "cn=\\ed\\a0\\80", "cn=\\c0\\af", "cn=\\f4\\90\\80\\80", "cn=\\e2\\82"})
    EXPECT_TRUE(isNull(ldap_explode_dn(bad, 0))) << bad;
}

// Covers both ways to write the byte: an escape, and a hex string whose length 03 is right but
// whose second content byte is 00.
TEST(DnParse, EscapedZeroByteIsRefused) {
  // A value ending at the zero would make cn=admin\00x equal to cn=admin.
  for (const char *dn : {"cn=admin\\00x", "cn=\\00", "cn=#0403610062"}) {
    int rc = 0;
    ldap_escDN *parsed = parseDN_esc(dn, LDAP_DN_KEEP_ORDER, nullptr, &rc);
    EXPECT_NE(rc, 0) << dn;
    EXPECT_STREQ(parsed->dn_canonical, "") << dn;
    free_ldapDN_esc(&parsed);
    EXPECT_TRUE(isNull(ldap_explode_dn(dn, 0))) << dn;
  }
}

TEST(DnParse, OwnRulesOnSpacesTypesAndSeparators) {
  // scanValue lets this escape through; decodeEscapes refuses it because the space is neither
  // first nor last in the value.
  EXPECT_TRUE(isNull(ldap_explode_dn("cn=a\\ b", 0)));  // escaped space inside
  // The prefix is kept as written, in its own case, and is not reduced to the bare number.
  EXPECT_EQ(take(ldap_explode_dn("OID.2.5.4.3=x", 0)), std::vector<std::string>{"OID.2.5.4.3=x"});
  EXPECT_TRUE(isNull(ldap_explode_dn("2..5=x", 0)));
  EXPECT_TRUE(isNull(ldap_explode_dn("2.=x", 0)));
  EXPECT_TRUE(isNull(ldap_explode_dn("cn=", 0)));       // empty value
  EXPECT_TRUE(isNull(ldap_explode_dn("cn=a=b", 0)));    // unescaped "="
  // A separator at the very end adds no further RDN and is no error.
  EXPECT_EQ(take(ldap_explode_dn("cn=a,", 0)), std::vector<std::string>{"cn=a"});
  EXPECT_EQ(take(ldap_explode_dn(" cn = a ", 0)), std::vector<std::string>{"cn=a"});
  EXPECT_EQ(take(ldap_explode_dn("cn=\"a;b\" ,o=x", 1)), (std::vector<std::string>{"a\\;b", "x"}));
  EXPECT_TRUE(isNull(ldap_explode_dn("cn=\"a\" x", 0)));  // text after the quote
  EXPECT_TRUE(isNull(ldap_explode_dn("cn=\"a", 0)));
  EXPECT_TRUE(isNull(ldap_explode_dn("", 0)));
  EXPECT_TRUE(isNull(ldap_explode_dn(nullptr, 0)));
  EXPECT_TRUE(isNull(ldap_explode_rdn("", 0)));
}

TEST(DnParse, SortModeOrdersPairsByTypeThenValue) {
  int rc = 0;
  ldap_escDN *dn = parseDN_esc("sn=b+cn=z+CN=a+cn=a,o=x", LDAP_DN_SORT_PAIRS, nullptr, &rc);
  EXPECT_EQ(rc, 0);
  // CN=a and cn=a both stay, so sorting does not merge pairs that differ only in case.
  EXPECT_STREQ(dn->dn_canonical, "CN=a+cn=a+cn=z+sn=b,o=x");
  EXPECT_EQ(dn->dn_first->rdn_count, 4);
  free_ldapDN_esc(&dn);
  // Null text gives an object with no RDNs, not a null pointer, so it can be read and freed as
  // usual.
  dn = parseDN_esc(nullptr, LDAP_DN_KEEP_ORDER, nullptr, &rc);
  EXPECT_EQ(dn->dn_count, 0);
  EXPECT_STREQ(dn->dn_canonical, "");
  free_ldapDN_esc(&dn);
}

TEST(DnParse, DnsStyleNames) {
  EXPECT_EQ(ldap_is_dns_dn("user@example.com"), 1);
  EXPECT_EQ(ldap_is_dns_dn("cn=a"), 0);
  EXPECT_EQ(ldap_is_dns_dn("a,b"), 0);
  EXPECT_EQ(ldap_is_dns_dn(""), 0);
  EXPECT_EQ(ldap_is_dns_dn(nullptr), 0);
  // Both "@" and "." split the name, while ldap_dn2ufn below returns it whole.
  EXPECT_EQ(take(ldap_explode_dn("user@example.com", 0)), (std::vector<std::string>{"user", "example", "com"}));
  char *ufn = ldap_dn2ufn("user@example.com");
  EXPECT_STREQ(ufn, "user@example.com");
  std::free(ufn);
  // Empty parts between, before and after separators are dropped.
  EXPECT_EQ(take(ldap_explode_dns("..a@@b.")), (std::vector<std::string>{"a", "b"}));
  // Past the first eight slots the array grows.
  std::vector<std::string> many = take(ldap_explode_dns2("1:2:3:4:5:6:7:8:9:10:11:12:13:14:15:16:17", ':', ':'));
  // Stops the test on a wrong size, since back() on an empty vector is undefined.
  ASSERT_EQ(many.size(), 17u);
  EXPECT_EQ(many.back(), "17");
}

} // namespace
