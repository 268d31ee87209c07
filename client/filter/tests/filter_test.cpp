// The string-filter encoder: a table of filter texts and the BER each
// gives (read back by the test's own BER reader), the malformed texts it
// refuses, and the same filters sent to a private slapd, whose answers
// must name the entries ldapsearch finds with the same filter text.
#include "client/include/ldap_search.h"
#include "client/filter/tests/ber_render.h"
#include "tests/support/slapd_session_suite.h"
#include "tests/support/shell_quote.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

namespace {

using wevtest::shellQuote;

// The filter's encoding, or "-1" when put_filter refuses it.
std::string encode(const std::string &filter) {
  // "-1" covers a refusal by put_filter and a failed flatten alike. It cannot be mistaken for an
  // encoding, because rendered text opens with a two-digit hex tag or "!".
  BerElement *ber = fber_alloc();
  std::string out = "-1";
  if (put_filter(ber, filter.c_str(), 0) == 0) {
    struct berval *flat = nullptr;
    // The flattened berval is released separately from the element; render has already built its
    // own string from the bytes by then.
    if (fber_flatten(ber, &flat) == 0) {
      out = bertest::render(flat->bv_val, flat->bv_len);
      ber_bvfree(flat);
    }
  }
  fber_free(ber);
  return out;
}

// One row of the table: the filter text and its encoding in the notation of bertest::render. In
// the expected text "\\ff" is the three characters \ff, which render prints for a single byte
// 0xFF.
struct Case {
  const char *filter;
  const char *ber;
};

// C++ doubles each backslash, so "(cn=a\\2ab)" is the filter (cn=a\2ab): the escape 2a gives a
// literal asterisk and the value a*b under A3. In "(cn=a\\2A*b)" the second asterisk is unescaped,
// so the item becomes a substring filter A4, with the initial part a* under 80 and the final part
// b under 82. In the A9 rows, element 84 holds ff when the text has the dn flag and 00 when it has
// not.
TEST(PutFilter, EncodesEveryFilterKind) {
  const Case cases[] = {
      {"(cn=Babs Jensen)", "A3{04:cn 04:Babs Jensen}"},
      {"cn=Babs Jensen", "A3{04:cn 04:Babs Jensen}"},
      {"  (cn=x)  ", "A3{04:cn 04:x}"},
      {"(cn=*)", "87:cn"},
      {"(cn=*abc*def*)", "A4{04:cn 30{81:abc 81:def}}"},
      {"(cn=a*)", "A4{04:cn 30{80:a}}"},
      {"(cn=*z)", "A4{04:cn 30{82:z}}"},
      {"(cn=a*b*c)", "A4{04:cn 30{80:a 81:b 82:c}}"},
      {"(cn=a**b)", "A4{04:cn 30{80:a 82:b}}"},
      {"(cn=a\\2ab)", "A3{04:cn 04:a*b}"},
      {"(cn=a\\2A*b)", "A4{04:cn 30{80:a* 82:b}}"},
      {"(cn=\\28x\\29)", "A3{04:cn 04:(x)}"},
      {"(cert=\\00\\ff\\5c)", "A3{04:cert 04:\\00\\ff\\5c}"},
      {"(cn=a=b)", "A3{04:cn 04:a=b}"},
      {"( cn=x )", "A3{04:cn 04:x}"},
      {"(cn;lang-de;binary=x)", "A3{04:cn;lang-de;binary 04:x}"},
      {"(2.5.4.3=x)", "A3{04:2.5.4.3 04:x}"},
      {"(cn=)", "A3{04:cn 04:}"},
      {"(cn=  x  )", "A3{04:cn 04:x}"},
      {"(age>=30)", "A5{04:age 04:30}"},
      {"(age<=30)", "A6{04:age 04:30}"},
      {"(sn~=Jensen)", "A8{04:sn 04:Jensen}"},
      {"(cn:dn:2.5.13.5:=Jo)", "A9{81:2.5.13.5 82:cn 83:Jo 84:\\ff}"},
      {"(cn:dn:=Jo)", "A9{82:cn 83:Jo 84:\\ff}"},
      {"(:1.2.3:=x)", "A9{81:1.2.3 83:x 84:\\00}"},
      {"(cn:caseExactMatch:=J\\2ao)", "A9{81:caseExactMatch 82:cn 83:J*o 84:\\00}"},
      {"(:dn:2.5.13.5:=x)", "A9{81:2.5.13.5 83:x 84:\\ff}"},
      {"(cn:=x)", "A9{82:cn 83:x 84:\\00}"},
      {"(cn:DN:=x)", "A9{82:cn 83:x 84:\\ff}"},
      {"(cn;x-a:dn:=x)", "A9{82:cn;x-a 83:x 84:\\ff}"},
      {"(&)", "A0{}"},
      {"(|)", "A1{}"},
      {"(!(a=b))", "A2{A3{04:a 04:b}}"},
      {"(&(a=b)(|(c=d)(e>=f))(!(g=*)))", "A0{A3{04:a 04:b} A1{A3{04:c 04:d} A5{04:e 04:f}} A2{87:g}}"},
      {"( & (a=b) (c=d) )", "A0{A3{04:a 04:b} A3{04:c 04:d}}"},
      {"(&(a=\\29)(b=c))", "A0{A3{04:a 04:)} A3{04:b 04:c}}"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(encode(c.filter), c.ber) << c.filter;
}

// The refusals come from different stages. In "(cn=User 0001)(sn=x)" the first group closes at
// index 13 and is encoded, then the check for trailing text meets "(" and fails. In "(cn=a\\)" the
// backslash hides the closing parenthesis, so no balancing one is found. "(!)" reaches the list
// encoder and fails there because a not needs exactly one member.
TEST(PutFilter, RefusesMalformedFilters) {
  const char *bad[] = {
      "",           "   ",          "(cn=a))",       "((cn=a)",   "(cn=a",     "()",
      "(cn)",       "(=x)",         "(>=x)",         "(cn=a\\*b)", "(cn=a\\2)", "(cn=a\\)", "(cn=a\\zz)",
      "(cn=x\\ )",  "(cn::r:=x)",    "(cn:dn::r:=x)", "(:dn:=x)", "(:=x)",    "(cn=**)",
      "(!(a=b)(c=d))", "(!)",       "(&(a=b)c=d)",   "(&(a=b)(c=d)", "(|(a=b)))", ")",
      // One filter only, and nothing but blanks after it.
      "(cn=User 0001)(sn=x)", "(a=b) x", "(a=b)(", "cn=x)",
      // Attribute descriptions and matching rules are names or numeric OIDs.
      "((cn=x))", "( cn = x )", "(cn =x)", "(c n=x)", "(cn;=x)", "(1cn=x)", "(2..5=x)", "(2.=x)",
      "(c_n=x)", "(cn:bad rule:=x)", "(cn:1.:=x)", "(cn:x:y:=z)", "(&(cn=a)(=b))",
      // Parentheses and asterisks inside values are escaped.
      "(cn=(x))", "(cn=a)b)", "(cn>=a*)", "(cn~=*)", "(cn:=a*)", "(cn=a*(b)",
  };
  // The quotes in the message keep the empty and all-blank filters visible when a row fails.
  for (const char *f : bad)
    EXPECT_EQ(encode(f), "-1") << "'" << f << "'";
}

TEST(PutFilter, LeavesTheCallersTextAlone) {
  char text[] = " (&(cn=a*b)(sn=\\2a)) ";
  std::string before = text;
  encode(text);
  EXPECT_EQ(before, text);
}

// Each "(&" opens a sequence before its members are encoded, so the recursion ends where the
// encoder refuses another one. FBER_MAX_SEQUENCES is 100, far below the 5000 levels tried here,
// and the failure must come back as an ordinary -1 through all the open levels.
TEST(PutFilter, DeepNestingIsBoundedNotFatal) {
  std::string deep;
  for (int i = 0; i < 5000; ++i)
    deep += "(&";
  deep += "(a=b)";
  for (int i = 0; i < 5000; ++i)
    deep += ")";
  EXPECT_EQ(encode(deep), "-1");
  std::string ok = "(a=b)";
  // Wraps from the inside out, giving 50 nested lists around one item, about half the limit, so
  // this depth has to be accepted.
  for (int i = 0; i < 50; ++i)
    ok = "(&" + ok + ")";
  EXPECT_NE(encode(ok), "-1");
}

// ---- The same filters against slapd, compared with ldapsearch ----

const char kBase[] = "ou=people,dc=example,dc=com";

// Runs each filter through this library and through ldapsearch against the same seeded directory,
// so the expected answers come from the peer tool and need not be listed by hand.
class FilterOnSlapd : public wevtest::SlapdSessionSuite<FilterOnSlapd> {
protected:
  // seedLdif is protected, so the suite template needs friendship to call it through the derived
  // class.
  friend class wevtest::SlapdSuite<FilterOnSlapd>;
  // The entries carry values that need escaping in a filter (an asterisk, parentheses, a
  // backslash), one non-ASCII surname, and titles differing only in case, which separate
  // caseExactMatch from caseIgnoreMatch.
  static std::string seedLdif() {
    std::string ldif = "dn: ou=people,dc=example,dc=com\nobjectClass: organizationalUnit\nou: people\n\n";
    struct Person {
      const char *cn, *sn, *extra;
    } people[] = {
        {"Babs Jensen", "Jensen", "mail: babs@example.com\ndescription: a*b\n"},
        {"Bjorn Jensen", "Jensen", "description: (paren)\ntitle: Manager\n"},
        {"John Smith", "Smith", "mail: john@example.com\ndescription: back\\slash\n"},
        {"Ann Jones", "Jones", "title: Engineer\ndescription: Jo\n"},
        {"Hans Mueller", "M\xC3\xBCller", "title: manager\n"},
    };
    // Every extra text ends in a newline, so the final "\n" makes the blank line that separates
    // LDIF records. Without it two people would run together into one record.
    for (const Person &p : people)
      ldif += std::string("dn: cn=") + p.cn + "," + kBase + "\nobjectClass: inetOrgPerson\ncn: " + p.cn +
              "\nsn: " + p.sn + "\n" + p.extra + "\n";
    // The parent must precede Sam Sales, since an entry cannot be added below a missing one. His
    // DN contains ou=sales, which gives the :dn: filters a match on DN components.
    ldif += std::string("dn: ou=sales,") + kBase + "\nobjectClass: organizationalUnit\nou: sales\n\n";
    ldif += std::string("dn: cn=Sam Sales,ou=sales,") + kBase +
            "\nobjectClass: inetOrgPerson\ncn: Sam Sales\nsn: Sales\nou: sales\n\n";
    return ldif;
  }

  // DNs our search returns, or a text naming the failure.
  std::set<std::string> ours(const std::string &filter, int *rc) {
    // "1.1" asks the server for no attributes, as only the DNs are compared. The array is writable
    // because the attribute list takes char pointers that are not const.
    char noattrs[] = "1.1";
    char *attrs[] = {noattrs, nullptr};
    LDAPMessage *res = nullptr;
    *rc = ldap_search_s(ld_, kBase, LDAP_SCOPE_SUBTREE, filter.c_str(), attrs, 0, &res);
    std::set<std::string> dns;
    for (LDAPMessage *e = ldap_first_entry(ld_, res); e; e = ldap_next_entry(ld_, e)) {
      char *dn = ldap_get_dn(ld_, e);
      // A std::string cannot be built from a null pointer; the placeholder turns a missing DN into
      // a visible mismatch.
      dns.insert(dn ? dn : "(null)");
      ldap_memfree(dn);
    }
    if (res)
      ldap_msgfree(res);
    return dns;
  }

  // The filter is shell-quoted because parentheses, asterisks, ampersands and backslashes all mean
  // something to the shell. Wrapping is turned off so that a long DN stays on one line for the
  // line-by-line reading below.
  static std::set<std::string> theirs(const std::string &filter, int *status) {
    std::string out;
    *status = peer_->ldapSearch("-o ldif-wrap=no -b " + shellQuote(kBase) + " " + shellQuote(filter) + " 1.1", &out);
    std::set<std::string> dns;
    std::istringstream in(out);
    // Only lines starting with "dn: " count. A DN with non-ASCII bytes would be printed in base64
    // after "dn::" and be missed, so seeded DNs have to stay ASCII.
    for (std::string line; std::getline(in, line);)
      if (line.rfind("dn: ", 0) == 0)
        dns.insert(line.substr(4));
    return dns;
  }
};

TEST_F(FilterOnSlapd, FindsWhatLdapsearchFinds) {
  const char *filters[] = {
      "(sn=Jensen)",
      "sn=Jensen",
      "(cn=*)",
      "(mail=*)",
      "(cn=B*)",
      "(cn=*ens*)",
      "(cn=*th)",
      "(cn=B*n J*sen)",
      "(description=a\\2ab)",
      "(description=a*b)",
      "(description=\\28paren\\29)",
      "(description=back\\5cslash)",
      "(sn=M\xC3\xBCller)",
      "(sn=m\\c3\\bcller)",
      "(createTimestamp>=19700101000000Z)",
      "(createTimestamp<=19700101000000Z)",
      "(sn~=Jensen)",
      "(title:caseExactMatch:=manager)",
      "(title:caseIgnoreMatch:=manager)",
      "(description:caseIgnoreMatch:=a\\2ab)",
      "(description:caseIgnoreMatch:=\\28paren\\29)",
      "(ou:dn:=sales)",
      "(ou:dn:caseIgnoreMatch:=Sales)",
      "(:caseIgnoreMatch:=jo)",
      "(cn:=Babs Jensen)",
      "(ou:DN:=sales)",
      "(sn;x-tag:=Jensen)",
      "(!(sn=Jensen))",
      "(&(sn=Jensen)(mail=*))",
      "(|(sn=Smith)(title=Engineer)(ou=sales))",
      "(&(objectClass=inetOrgPerson)(!(|(sn=Jensen)(sn=Smith))))",
      "(&)",
      "(|)",
      "(nosuchattr=x)",
  };
  // Totals over the whole table, checked at the end so that the comparison cannot pass on empty
  // answers alone.
  size_t found = 0, refused = 0;
  for (const char *f : filters) {
    int rc = -1, status = -1;
    std::set<std::string> a = ours(f, &rc);
    std::set<std::string> b = theirs(f, &status);
    // One failing side is enough to enter here, and then both must have failed; the DN sets are
    // not compared for such a filter.
    if (rc != 0 || status != 0) {
      // A filter slapd refuses must be refused by both.
      EXPECT_NE(rc, 0) << f;
      EXPECT_NE(status, 0) << f;
      ++refused;
      continue;
    }
    EXPECT_EQ(a, b) << f;
    found += a.size();
  }
  // Two empty sets compare equal, so an unseeded directory would otherwise pass. The first five
  // filters alone should find 2 + 2 + 6 + 2 + 2 = 14 entries.
  EXPECT_GT(found, 30u);
  // At most two filters may be refused, so a broken session cannot pass as agreement between both
  // sides.
  EXPECT_LT(refused, 3u);
}

TEST_F(FilterOnSlapd, MalformedFiltersGiveTheFilterError) {
  // Each of these is refused by ldapsearch as well, without asking slapd.
  for (const char *f : {"(cn=a", "(!(sn=Jensen)(sn=Smith))", "(cn=a\\zz)", "", "(cn=User 0001)(sn=x)",
                        "((cn=x))", "cn=x)", "( cn = x )", "(cn=(x))", "(:dn:=x)"}) {
    std::string out;
    // The empty text is checked against the library only.
    if (*f) {
      EXPECT_NE(peer_->ldapSearch("-b " + shellQuote(kBase) + " " + shellQuote(f) + " 1.1", &out), 0) << f;
      // A nonzero exit could also mean a failed connection; the message shows that the filter was
      // the cause.
      EXPECT_NE(out.find("Bad search filter"), std::string::npos) << f << ": " << out;
    }
    // Starts at a value that is neither a failure result nor untouched zero, so the later check
    // for -1 proves that the call wrote it.
    int id = 99;
    EXPECT_EQ(ldap_search_ext(ld_, kBase, LDAP_SCOPE_SUBTREE, f, nullptr, 0, nullptr, nullptr, nullptr, 0, &id),
              LDAP_FILTER_ERROR)
        << f;
    // The error must be recorded in the session as well as returned.
    EXPECT_EQ(ldap_get_errno(ld_), LDAP_FILTER_ERROR) << f;
    EXPECT_EQ(id, -1);
    LDAPMessage *res = nullptr;
    // The synchronous call has to report the same error and leave no result to free.
    EXPECT_EQ(ldap_search_s(ld_, kBase, LDAP_SCOPE_SUBTREE, f, nullptr, 0, &res), LDAP_FILTER_ERROR) << f;
    EXPECT_EQ(res, nullptr);
  }
  // The session is still usable: nothing half-written went out.
  int rc = -1;
  // John Smith is the only seeded entry with this surname, so one DN is the full answer.
  EXPECT_EQ(ours("(sn=Smith)", &rc).size(), 1u);
  EXPECT_EQ(rc, 0);
}

} // namespace
