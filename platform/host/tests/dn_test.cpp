// DN normal forms, errors, parents and suffixes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/host/include/slap_backend.h"
#include "platform/host/include/srvutil.h"

namespace {

// Runs tables of DN strings through the functions that normalise, parse, split and compare them,
// and checks the texts, error codes and element chains that come back. Parsing gives a record that
// holds the error code, the normal forms and the RDNs, and it is released with free_ldap_escDN,
// which also clears the caller's pointer. The parent functions and slapi_dn_normalize_v3 give
// plain strings that the caller frees. Suffix and equality functions answer with zero or nonzero,
// so the tests compare truth and not exact numbers.
TEST(DnNormalize, NormalFormsAndErrors) {
  struct Case {
    const char* in;
    const char* full;   // null: invalid
    // The light form upper-cases attribute types but keeps the case of values: "cn=\41bc" becomes
    // "CN=Abc" here and "CN=ABC" in the full form, as the hex escape is resolved to A first.
    const char* light;
  } cases[] = {
      {"cn=AdminGroup, cn=Configuration", "CN=ADMINGROUP,CN=CONFIGURATION",
       "CN=AdminGroup,CN=Configuration"},
      {"  cn = Babs  Jensen ;o=Acme ", "CN=BABS  JENSEN,O=ACME", "CN=Babs  Jensen,O=Acme"},
      {"", "", ""},
      {"cn=a+sn=b,o=c", "CN=A+SN=B,O=C", "CN=a+SN=b,O=c"},
      {"cn=Smith\\, John,o=x", "CN=SMITH\\, JOHN,O=X", "CN=Smith\\, John,O=x"},
      {"cn=a\\2cb", "CN=A\\,B", "CN=a\\,b"},
      {"cn=\\41bc", "CN=ABC", "CN=Abc"},
      {"cn=\"quoted, value\"", "CN=QUOTED\\, VALUE", "CN=quoted\\, value"},
      {"cn=\\ lead", "CN=\\ LEAD", "CN=\\ lead"},
      {"cn=trail\\ ", "CN=TRAIL\\ ", "CN=trail\\ "},
      {"cn=\\#hash", "CN=\\#HASH", "CN=\\#hash"},
      {"cn=a\\0db", "CN=A\\0DB", "CN=a\\0Db"},
      {"cn=\xc3\xa9t\xc3\xa9", "CN=\xc3\x89T\xc3\x89", "CN=\xc3\xa9t\xc3\xa9"},
      {"2.5.4.3=x", "2.5.4.3=X", "2.5.4.3=x"},
      {"OID.2.5.4.3=x", "2.5.4.3=X", "2.5.4.3=x"},
      {"cn=#04024869", "CN=#04024869", "CN=#04024869"},
      {"cn=", "CN=", "CN="},
      {"cn=a=b", "CN=A=B", "CN=a=b"},
      {"cn=a\\00b", nullptr, nullptr},   // escaped zero byte
      {"cn=a\\", nullptr, nullptr},
      {"cn=a\\zz", nullptr, nullptr},
      {"cn", nullptr, nullptr},
      {"=a", nullptr, nullptr},
      {"cn=a,", nullptr, nullptr},
      {",cn=a", nullptr, nullptr},
      {"cn=a,,o=b", nullptr, nullptr},
      {"c n=a", nullptr, nullptr},
      {"1.=a", nullptr, nullptr},
      {"cn=\"open", nullptr, nullptr},
      {"cn=a\"b", nullptr, nullptr},
      {"cn=#0g", nullptr, nullptr},
      {"cn=#123", nullptr, nullptr},
      {"cn=a+", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    ldap_escDN* full = dn_normalize_esc(c.in);
    ldap_escDN* light = dn_normalize_light_esc(c.in);
    // A record is expected even for a DN that does not parse, so callers must look at errcode and
    // not at the pointer.
    ASSERT_NE(full, nullptr);
    ASSERT_NE(light, nullptr);
    EXPECT_STREQ(full->dn, c.in);
    if (c.full) {
      EXPECT_EQ(full->errcode, 0) << c.in;
      EXPECT_STREQ(full->ndn, c.full) << c.in;
      EXPECT_STREQ(light->ndn, c.light) << c.in;
      // The normal form is its own normal form.
      ldap_escDN* again = dn_normalize_esc(full->ndn);
      EXPECT_STREQ(again->ndn, full->ndn) << c.in;
      free_ldap_escDN(&again);
    } else {
      // 34 is the LDAP result code for invalid DN syntax. The normal form is then an empty string,
      // which is also the valid form of the empty DN, so only errcode tells the two apart.
      EXPECT_EQ(full->errcode, 34) << c.in;
      EXPECT_STREQ(full->ndn, "") << c.in;
      EXPECT_EQ(light->errcode, 34) << c.in;
    }
    free_ldap_escDN(&full);
    free_ldap_escDN(&light);
    EXPECT_EQ(full, nullptr);
    // The normal form alone, as the entry parse takes it: the same text.
    char* v3 = slapi_dn_normalize_v3(c.in);
    // This function has no error code, so null means invalid, while the valid empty DN gives an
    // empty string.
    if (c.full) EXPECT_STREQ(v3, c.full) << c.in;
    else EXPECT_EQ(v3, nullptr) << c.in;
    free(v3);
  }
}

TEST(DnNormalize, RdnsAndUpperForm) {
  ldap_escDN* d = dn_normalize_light_esc("cn=Smith\\, J,ou=People,o=Acme");
  ASSERT_NE(d, nullptr);
  // The light record also carries the upper-cased text in udn. That text keeps its escapes,
  // whereas the values in rdns have them resolved: "Smith\, J" there reads "Smith, J". The escaped
  // comma does not split the DN, which is why the count is 3 and not 4.
  EXPECT_STREQ(d->udn, "CN=SMITH\\, J,OU=PEOPLE,O=ACME");
  ASSERT_EQ(d->rdn_count, 3);
  EXPECT_STREQ(d->rdns[0].type, "CN");
  EXPECT_STREQ(d->rdns[0].value, "Smith, J");
  EXPECT_STREQ(d->rdns[2].value, "Acme");
  free_ldap_escDN(&d);
  char* n = slapi_dn_normalize_v3("cn=a\\00");
  EXPECT_EQ(n, nullptr);
  free_ldap_escDN(&d);  // a null pointer is accepted
}

TEST(DnParent, SkipsEscapedSeparators) {
  struct Case {
    const char* ndn;
    const char* parent;
  } cases[] = {{"CN=A\\,B,O=C", "O=C"}, {"O=C", nullptr}, {"CN=A\\\\,O=C", "O=C"}, {"", nullptr}};
  for (const Case& c : cases) {
    char* p = dn_parent_norm(nullptr, c.ndn);
    if (c.parent)
      EXPECT_STREQ(p, c.parent) << c.ndn;
    else
      EXPECT_EQ(p, nullptr) << c.ndn;
    free(p);
  }
  char* p = nullptr;
  EXPECT_EQ(dn_get_parent(nullptr, "cn=x, o=Acme", &p), 0);
  EXPECT_STREQ(p, "O=ACME");
  free(p);
  // p still holds the address freed above, so the null check below shows that a failing call
  // overwrites the output pointer.
  EXPECT_EQ(dn_get_parent(nullptr, "cn=x\\00", &p), 34);
  EXPECT_EQ(p, nullptr);
}

// Within a back end a suffix is the top: no parent above it is looked up,
// however many RDNs it has.
TEST(DnParent, ASuffixHasNoneWithinItsBackEnd) {
  // The suffixes are written as an administrator might type them, while the DNs in the cases are
  // normalised, so a match requires the suffix to be normalised too. The list ends with a null
  // pointer.
  char s1[] = "dc=Example, dc=com", s2[] = "o=x";
  char* suffixes[] = {s1, s2, nullptr};
  _Backend be{};
  be.be_suffix = suffixes;
  struct Case {
    const char* ndn;
    const char* parent;  // within be
    // The two columns differ only for a suffix of more than one RDN: "DC=EXAMPLE,DC=COM" has no
    // parent within be but "DC=COM" outside it. "DC=OTHER,DC=COM" is under neither suffix and
    // keeps its ordinary parent.
    const char* outside; // with no back end
  } cases[] = {
      {"DC=EXAMPLE,DC=COM", nullptr, "DC=COM"},
      {"OU=PEOPLE,DC=EXAMPLE,DC=COM", "DC=EXAMPLE,DC=COM", "DC=EXAMPLE,DC=COM"},
      {"O=X", nullptr, nullptr},
      {"CN=A,O=X", "O=X", "O=X"},
      {"DC=OTHER,DC=COM", "DC=COM", "DC=COM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ndn);
    char* p = nullptr;
    // Having no parent is not an error: the call returns 0 and leaves null in p.
    EXPECT_EQ(dn_get_parent_norm(&be, c.ndn, &p, 0), 0);
    if (c.parent)
      EXPECT_STREQ(p, c.parent);
    else
      EXPECT_EQ(p, nullptr);
    free(p);
    p = dn_parent_norm(nullptr, c.ndn);
    if (c.outside)
      EXPECT_STREQ(p, c.outside);
    else
      EXPECT_EQ(p, nullptr);
    free(p);
  }
}

// A match must start at an unescaped separator, so "XO=ABC" is not below "O=ABC" although the text
// ends with it. The empty suffix matches, and the suffix may differ in case.
TEST(DnSuffix, AtOrBelowOnSeparatorsOnly) {
  struct Case {
    const char *dn, *suffix;
    int expected;
  } cases[] = {
      {"CN=X,O=ABC", "O=ABC", 1}, {"O=ABC", "o=abc", 1},     {"XO=ABC", "O=ABC", 0},
      {"O=AB", "O=ABC", 0},       {"CN=A\\,O=ABC", "O=ABC", 0}, {"CN=A\\\\,O=ABC", "O=ABC", 1},
      {"CN=X", "", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(dn_issuffix_norm(c.dn, c.suffix) != 0, c.expected != 0) << c.dn;
  EXPECT_NE(dn_issuffix("cn=x, o=Acme", "O=acme"), 0);
  EXPECT_EQ(dn_issuffix("cn=x, o=Acme", "o=other"), 0);
}

// A configured suffix in any form, its normal form kept from call to call.
TEST(DnSuffix, ConfiguredSuffixesMatchByTheirNormalForm) {
  struct Case {
    const char *ndn, *suffix;
    int expected;
    // The expected length of the normalised suffix: " o = Acme " becomes "O=ACME", which is 6. It
    // is set even when the DN does not match.
    size_t depth;
  } cases[] = {
      {"CN=X,O=ACME", " o = Acme ", 1, 6}, {"O=ACME", "o=acme", 1, 6}, {"CN=X,O=OTHER", "o=Acme", 0, 6},
      {"CN=X", "", 1, 0},                  {"CN=X", "o==bad,", 0, 99},
  };
  // The second round repeats the same calls to check that a kept normal form, or a kept failure,
  // gives the same answers as the first.
  for (int round = 0; round < 2; ++round)
    for (const Case& c : cases) {
      // 99 is a marker that no valid case yields; it must survive the call when the suffix does
      // not parse.
      size_t depth = 99;
      EXPECT_EQ(dn_issuffix_configured(c.ndn, c.suffix, &depth) != 0, c.expected != 0) << c.suffix;
      EXPECT_EQ(depth, c.depth) << c.suffix;
    }
}

TEST(ExpandRdn, LeftmostRdnValuesUnescaped) {
  // Only the leftmost RDN is expanded, one string for each assertion joined by a plus sign, with
  // the type upper-cased and the value's case kept. The array ends with null and belongs to the
  // caller.
  char** r = expand_rdn_esc("cn=Smith\\, J+uid=js,o=Acme");
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r[0], "CN=Smith, J");
  EXPECT_STREQ(r[1], "UID=js");
  EXPECT_EQ(r[2], nullptr);
  charray_free(r);
  EXPECT_EQ(expand_rdn_esc("bad"), nullptr);
}

TEST(DnElements, ChainOfRdnsLeftmostFirst) {
  ldap_escDN* d = parse_escDN("cn=Smith\\, J+uid=js,ou=People,o=Acme", 0x62, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->errcode, 0);
  EXPECT_EQ(d->rdn_count, 3);
  // The chain belongs to the record, so e must not be used once d is freed. Within an element,
  // avas holds values with escapes resolved and nrdn holds the upper-cased text with escapes kept.
  ldapDN_elem33* e = d->elems;
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->ava_count, 2);
  EXPECT_STREQ(e->avas[0].type, "CN");
  EXPECT_STREQ(e->avas[0].value, "Smith, J");
  EXPECT_STREQ(e->avas[1].type, "UID");
  EXPECT_STREQ(e->nrdn, "CN=SMITH\\, J+UID=JS");
  ASSERT_NE(e->next, nullptr);
  EXPECT_STREQ(e->next->nrdn, "OU=PEOPLE");
  ASSERT_NE(e->next->next, nullptr);
  EXPECT_EQ(e->next->next->next, nullptr);
  free_ldap_escDN(&d);

  // A DN that does not parse: the record reports it and has no chain.
  d = parse_escDN("cn=a\\00,o=x", 98, 1);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->errcode, 34);
  EXPECT_EQ(d->elems, nullptr);
  free_ldap_escDN(&d);
  // The empty DN also yields a record, with no RDNs and a null chain.
  d = parse_escDN("", 0, 1);
  EXPECT_EQ(d->rdn_count, 0);
  EXPECT_EQ(d->elems, nullptr);
  free_ldap_escDN(&d);
}

TEST(DnElements, RdnEquality) {
  struct Case {
    const char *a, *b;
    int equal;
  } cases[] = {
      {"cn=Admin", "CN=admin", 1},
      {"cn=a+sn=b", "sn=B+cn=A", 1},     // the order of the assertions does not count
      {"cn=a+sn=b", "cn=a", 0},
      {"cn=a", "sn=a", 0},
      {"cn=a\\2cb", "cn=a\\,b", 1},     // escapes resolved before comparing
      {"cn= a  b ", "cn=a  b", 1},        // blanks around the value only
      {"cn=#0401", "cn=#0401", 1},
      {"2.5.4.3=x", "cn=x", 0},           // names and OIDs are not mapped
  };
  for (const Case& c : cases) {
    ldapDN_elem33* a = parse_escRDN(c.a);
    ldapDN_elem33* b = parse_escRDN(c.b);
    ASSERT_NE(a, nullptr) << c.a;
    ASSERT_NE(b, nullptr) << c.b;
    // Nonzero means equal, the reverse of strcmp.
    EXPECT_EQ(compare_ldapDN_elem33(a, b) != 0, c.equal != 0) << c.a << " / " << c.b;
    free_ldapDN_elem33(a);
    free_ldapDN_elem33(b);
  }
  EXPECT_EQ(parse_escRDN("bad"), nullptr);
  EXPECT_EQ(parse_escRDN(""), nullptr);
  // Two null pointers do not compare equal, nor does an element without assertions equal itself
  // below, so missing data cannot pass for a match.
  EXPECT_EQ(compare_ldapDN_elem33(nullptr, nullptr), 0);
  ldapDN_elem33* empty = new_ldapDN_elem33();
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(compare_ldapDN_elem33(empty, empty), 0);
  free_ldapDN_elem33(empty);
}

}  // namespace
