// Tests of LDAP URL parsing: a table of RFC 4516 URLs whose parts must
// agree with python3-ldap's URL class, then the rules of this parser that
// differ from RFC 4516, each by name.
#include "client/include/ldap_url.h"

#include "tests/support/python_agreement.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

std::string text(const char *s) { return s ? s : "None"; }

// The same fields as the script below prints, from this library.
std::string ours(const std::string &url) {
  LDAPURLDesc *d = nullptr;
  if (ldap_url_parse_internal(url.c_str(), &d) != 0)
    return "ERR";
  std::string scheme = d->lud_scheme;
  for (char &c : scheme)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string host = d->lud_host ? d->lud_host : "";
  if (host.find(':') != std::string::npos)
    host = "[" + host + "]";
  if (d->lud_port >= 0)
    host += ":" + std::to_string(d->lud_port);
  std::string attrs = "None";
  if (d->lud_attrs) {
    attrs.clear();
    for (char **a = d->lud_attrs; *a; ++a)
      attrs += (a == d->lud_attrs ? "" : ",") + std::string(*a);
  }
  std::string line = "OK";
  for (const std::string &f : {scheme, host, std::string(d->lud_dn ? d->lud_dn : ""), attrs,
                               d->lud_scope < 0 ? std::string("None") : std::to_string(d->lud_scope),
                               text(d->lud_filter)})
    line += " " + wevtest::hexOf(f);
  ldap_free_urldesc(d);
  return line;
}

const char kScript[] = R"PY(
import sys, ldapurl
def h(s): return str(s).encode('utf-8').hex()
for line in open(sys.argv[1]):
    url = bytes.fromhex(line.strip()).decode('utf-8')
    try:
        u = ldapurl.LDAPUrl(url)
        attrs = 'None' if u.attrs is None else ','.join(u.attrs)
        print('OK', h(u.urlscheme), h(u.hostport), h(u.dn), h(attrs), h(u.scope), h(u.filterstr))
    except Exception:
        print('ERR')
)PY";

const std::vector<std::string> kAgreed = {
    "ldap://h:1389/o=x?cn,sn?sub?(cn=a)",
    "ldap:///",
    "ldap://",
    "ldaps://h/",
    "LDAP://H/o=x",
    "ldap://[::1]:389/",
    "ldap://h/o=x??one",
    "ldap://h/o=x??base",
    "ldap://h/o%2Cx",
    "ldap://h/o=x?a,,b",
    "ldap://h/o=x???",
    "ldap://h",
    "ldap://h%41/",
    "ldap://ldap1.example.net/o=University%20of%20Michigan,c=US",
    "ldap://h/o=x?cn%2Csn?sub?(cn=a%3Fb)",
    "ldap://h/cn=a%20b?mail?sub?(&(objectClass=person)(cn=a*))",
    "ldap://198.51.100.7:65535/dc=example,dc=com??sub",
    "ldap://h/o=x?cn?base?(a=b)?e-bindname=cn%3Dm",
    "ldap://h/o=x?cn?base??x-a,x-b=1",
    "http://h/",
};

TEST(UrlParse, AgreesWithPythonLdapOnRfc4516Urls) {
  wevtest::expectAgreementWithPython("ldapurl", kScript, kAgreed, ours);
}

struct Parsed {
  int rc;
  LDAPURLDesc *d;
  Parsed(const char *url, bool defaults) : d(nullptr) {
    rc = defaults ? ldap_url_parse(url, &d) : ldap_url_parse_internal(url, &d);
  }
  ~Parsed() { ldap_free_urldesc(d); }
};

TEST(UrlParse, DefaultsAndAbsentParts) {
  {
    Parsed p("ldap://h:1389/o=x?cn,sn?sub?(cn=a)", true);
    ASSERT_EQ(p.rc, 0);
    EXPECT_STREQ(p.d->lud_host, "h");
    EXPECT_EQ(p.d->lud_port, 1389);
    EXPECT_STREQ(p.d->lud_dn, "o=x");
    EXPECT_STREQ(p.d->lud_attrs[0], "cn");
    EXPECT_STREQ(p.d->lud_attrs[1], "sn");
    EXPECT_EQ(p.d->lud_attrs[2], nullptr);
    EXPECT_EQ(p.d->lud_scope, 2);
    EXPECT_STREQ(p.d->lud_filter, "(cn=a)");
    EXPECT_EQ(p.d->lud_string, nullptr);
  }
  Parsed secure("ldaps://h/", true), secureRaw("ldaps://h/", false);
  EXPECT_EQ(secure.d->lud_port, 636);
  EXPECT_EQ(secureRaw.d->lud_port, -2);
  Parsed bare("ldap:///", true), bareRaw("ldap:///", false);
  EXPECT_EQ(bare.d->lud_host, nullptr);
  EXPECT_EQ(bare.d->lud_port, 389);
  EXPECT_EQ(bare.d->lud_scope, 0);
  EXPECT_STREQ(bare.d->lud_filter, "(objectClass=*)");
  EXPECT_EQ(bareRaw.d->lud_port, -1);
  EXPECT_EQ(bareRaw.d->lud_scope, -1);
  EXPECT_EQ(bareRaw.d->lud_filter, nullptr);
  EXPECT_EQ(bareRaw.d->lud_dn, nullptr);
  Parsed upper("LDAP://H/o=x", true);
  EXPECT_STREQ(upper.d->lud_scheme, "LDAP");
  Parsed v6("ldap://[::1]:389/", true);
  EXPECT_STREQ(v6.d->lud_host, "::1");
  EXPECT_EQ(v6.d->lud_port, 389);
}

TEST(UrlParse, EnclosedFormGivesTheSameRecord) {
  for (const char *url : {"<URL:ldap://h:1389/o=x?cn?one?(a=b)>", "<ldap://h:1389/o=x?cn?one?(a=b)>",
                          "url:ldap://h:1389/o=x?cn?one?(a=b)"}) {
    EXPECT_EQ(ldap_is_ldap_url(url), 1) << url;
    EXPECT_EQ(ours(url), ours("ldap://h:1389/o=x?cn?one?(a=b)")) << url;
  }
}

TEST(UrlParse, ErrorsLeaveNoRecord) {
  struct Case {
    const char *url;
    int rc;
  } cases[] = {
      {"http://h/", 96},         {"ldap://h:x1/", 21},       {"ldap://h1:389 h2:389/", 21},
      {"ldap://h/o=x??bad", 98}, {"ldap://h:65536/", 21},    {"ldap://h:99999999999999999999/", 21},
      {nullptr, 96},             {"ldap:/h", 96},            {"ldapi://h/", 96},
  };
  for (const Case &c : cases) {
    LDAPURLDesc *d = reinterpret_cast<LDAPURLDesc *>(1);
    EXPECT_EQ(ldap_url_parse(c.url, &d), c.rc) << (c.url ? c.url : "null");
    EXPECT_EQ(d, nullptr);
  }
  EXPECT_EQ(ldap_is_ldap_url("http://h/"), 0);
  EXPECT_EQ(ldap_is_ldap_url(nullptr), 0);
  ldap_free_urldesc(nullptr);
}

// Where this parser differs from RFC 4516.
TEST(UrlParse, OwnRules) {
  // An empty port is port 0; the highest port is accepted.
  Parsed empty("ldap://h:/", true), top("ldap://h:65535/", true);
  EXPECT_EQ(empty.d->lud_port, 0);
  EXPECT_EQ(top.d->lud_port, 65535);
  // The scope is not %-decoded.
  Parsed scope("ldap://h/o=x??%73ub", true);
  EXPECT_EQ(scope.rc, 98);
}

TEST(UrlParse, ExtensionsAreReadAndCriticalOnesRefused) {
  // Extensions never reach the filter; those not critical are ignored.
  Parsed ext("ldap://h/o=x?cn?base?(a=b)?e-bindname=cn%3Dm,,x-y", true);
  ASSERT_EQ(ext.rc, 0);
  EXPECT_STREQ(ext.d->lud_filter, "(a=b)");
  Parsed noFilter("ldap://h/o=x????x-a", true);
  ASSERT_EQ(noFilter.rc, 0);
  EXPECT_STREQ(noFilter.d->lud_filter, "(objectClass=*)");
  struct Case {
    const char *url;
    int rc;
  } cases[] = {
      {"ldap://h/o=x?cn?base?(a=b)?!e-bindname=cn%3Dm", 12},
      {"ldap://h/o=x????x-a,!bindname", 12},
      {"ldap://h/o=x????!", 21},
      {"ldap://h/o=x????=v", 21},
      {"ldap://h/o=x????x-a?b", 21},
      {"ldap://h/o=x????x-a%zz", 21},
  };
  for (const Case &c : cases) {
    LDAPURLDesc *d = reinterpret_cast<LDAPURLDesc *>(1);
    EXPECT_EQ(ldap_url_parse(c.url, &d), c.rc) << c.url;
    EXPECT_EQ(d, nullptr) << c.url;
  }
}

TEST(UrlParse, RefusesMalformedEscapes) {
  // Each part: host, DN, attributes, filter; a zero byte would cut the text.
  for (const char *url : {"ldap://h%zz/", "ldap://h/o=x%zz", "ldap://h/o=x%g0,c=us", "ldap://h/o=x%00y",
                          "ldap://h/o=x%", "ldap://h/o=x%4", "ldap://h/o=x?c%n", "ldap://h/o=x??sub?(cn=%0)",
                          "ldap://h/o=x??sub?(cn=a%00)"}) {
    LDAPURLDesc *d = reinterpret_cast<LDAPURLDesc *>(1);
    EXPECT_EQ(ldap_url_parse(url, &d), 21) << url;
    EXPECT_EQ(d, nullptr) << url;
  }
  Parsed ok("ldap://h/o=%c3%bc%2c%5C", true);
  ASSERT_EQ(ok.rc, 0);
  EXPECT_STREQ(ok.d->lud_dn, "o=\xc3\xbc,\\");
}

} // namespace
