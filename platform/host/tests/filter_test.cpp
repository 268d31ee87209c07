// The filter parser's forms and edge cases, and filters against entries.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/host/include/filter_parse.h"
#include "platform/host/include/srvutil.h"

namespace {

// A compact text form of a parsed filter, for comparing with the table.
std::string show(const filter* f) {
  // A refused parse gives a null filter, shown as a word so that the table can expect it like any
  // other result.
  if (!f) return "null";
  std::string out;
  switch (f->f_choice) {
    case LDAP_FILTER_AND:
    case LDAP_FILTER_OR:
    case LDAP_FILTER_NOT:
      out = f->f_choice == LDAP_FILTER_AND ? "&[" : f->f_choice == LDAP_FILTER_OR ? "|[" : "![";
      // Members hang on the list through f_next and are shown by recursion. An empty list gives
      // "&[]", and a NOT may hold more than one member, as in "![a=1 b=2]".
      for (const filter* s = f->f_list; s; s = s->f_next) out += show(s) + (s->f_next ? " " : "");
      return out + "]";
    case LDAP_FILTER_PRESENT:
      return std::string(f->f_type) + "=*";
    case LDAP_FILTER_SUBSTRINGS:
      // A null piece prints as "-" and an empty one as nothing, which keeps the two apart:
      // "(cn=*abc)" has an empty initial piece and gives "cn sub(,[],abc)", while "(cn=ab*)" has a
      // null final piece.
      out = std::string(f->f_type) + " sub(" + (f->f_sub_initial ? f->f_sub_initial : "-");
      out += ",[";
      if (f->f_sub_any)
        for (char** a = f->f_sub_any; *a; ++a) out += std::string(*a) + (a[1] ? "," : "");
      out += "],";
      out += f->f_sub_final ? f->f_sub_final : "-";
      return out + ")";
    default: {
      // An extended match also arrives here as an equality. Its type keeps the trailing colon, so
      // "cn:caseExactMatch:" and "=" join to ":=".
      const char* op = f->f_choice == LDAP_FILTER_EQUALITY ? "="
                       : f->f_choice == LDAP_FILTER_GE    ? ">="
                       : f->f_choice == LDAP_FILTER_LE    ? "<="
                                                          : "~=";
      std::string v;
      // The value is read by its length and not up to a terminator, since an escape can put any
      // byte into it.
      for (ber_len_t i = 0; i < f->f_avvalue.bv_len; ++i) {
        unsigned char c = static_cast<unsigned char>(f->f_avvalue.bv_val[i]);
        // The unsigned cast above keeps bytes from 0x80 up out of this branch. Control bytes
        // become visible, so byte 5 shows as "<05>".
        if (c < 0x20) {
          char b[8];
          snprintf(b, sizeof b, "<%02x>", c);
          v += b;
        } else {
          v.push_back(static_cast<char>(c));
        }
      }
      return std::string(f->f_type) + op + v;
    }
  }
}

std::string parse(const char* text, int normalise) {
  std::string buf(text);
  // The parser works in a writable buffer, so it gets a copy and the table's literals stay
  // untouched.
  filter* f = str2filter(buf.data(), normalise);
  EXPECT_EQ(buf, text) << "the text is restored";
  // The text is taken before the filter is freed. Both calls also receive null when the parse was
  // refused.
  std::string s = show(f);
  filter_free(f);
  return s;
}

TEST(FilterParse, FormsAndEdgeCases) {
  // An escaped star is plain data: "a\2ab" is an equality on "a*b", not a substring filter. One
  // hex digit is enough ("\5z" gives byte 5, then z), and a backslash before a non-hex character
  // stays. Text after the first complete filter is ignored, while an unclosed or typeless filter
  // is refused. The flag raises values to upper case and lowers the matching rule's name.
  struct Case {
    const char* text;
    const char* plain;       // without the normalise flag
    const char* normalised;  // with it
  } cases[] = {
      {"cn=abc", "cn=abc", "cn=ABC"},
      {"(cn=Babs Jensen)", "cn=Babs Jensen", "cn=BABS JENSEN"},
      {"(CN=*)", "cn=*", "cn=*"},
      {"(cn=)", "cn=", "cn="},
      {"(cn=a\\2ab)", "cn=a*b", "cn=A*B"},
      {"(cn=a\\5z)", "cn=a<05>z", "cn=A<05>Z"},
      {"(cn=a\\zb)", "cn=a\\zb", "cn=A\\ZB"},
      {"(cn=a\\28b\\29)", "cn=a(b)", "cn=A(B)"},
      {"(cn=*abc)", "cn sub(,[],abc)", "cn sub(,[],ABC)"},
      {"(cn=ab*)", "cn sub(ab,[],-)", "cn sub(AB,[],-)"},
      {"(cn=a*b*c)", "cn sub(a,[b],c)", "cn sub(A,[B],C)"},
      {"(cn=*a*b*)", "cn sub(,[a,b],-)", "cn sub(,[A,B],-)"},
      {"(age>=5)", "age>=5", "age>=5"},
      {"(age<=5)", "age<=5", "age<=5"},
      {"(cn~=x)", "cn~=x", "cn~=X"},
      {"(&(a=1) (b=2))", "&[a=1 b=2]", "&[a=1 b=2]"},
      {"(|(a=1)(!(b=2)))", "|[a=1 ![b=2]]", "|[a=1 ![b=2]]"},
      {"(&)", "&[]", "&[]"},
      {"(|)", "|[]", "|[]"},
      {"(!(a=1)(b=2))", "![a=1 b=2]", "![a=1 b=2]"},
      {"(cn=a)(sn=b)", "cn=a", "cn=A"},
      {"(cn:caseExactMatch:=Fred)", "cn:caseExactMatch:=Fred", "cn:caseexactmatch:=FRED"},
      {"(:dn:2.5.13.5:=x)", ":dn:2.5.13.5:=x", ":dn:2.5.13.5:=X"},
      {"(&(a=1)x)", "null", "null"},
      {"(cn=a", "null", "null"},
      {"(cn)", "null", "null"},
      {"(=x)", "null", "null"},
      {"", "null", "null"},
      {"(&(a=1)(b=2)", "null", "null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse(c.text, 0), c.plain) << c.text;
    EXPECT_EQ(parse(c.text, 1), c.normalised) << c.text;
  }
}

TEST(FilterParse, NestingIsBounded) {
  std::string deep;
  // With the innermost "(a=1)" this makes 400 levels, which must still parse.
  for (int i = 0; i < 399; ++i) deep += "(!";
  deep += "(a=1)";
  for (int i = 0; i < 399; ++i) deep += ")";
  filter* f = slapi_str2filter(deep.c_str());
  EXPECT_NE(f, nullptr);
  filter_free(f);
  // Two more wrappings make 402 levels, which must be refused with null.
  std::string deeper = "(!" + deep + ")" + std::string();
  deeper = "(!" + deeper + ")";
  EXPECT_EQ(slapi_str2filter(deeper.c_str()), nullptr);
}

TEST(FindMatchingParen, Positions) {
  // The paren at offset 6 is escaped and does not count, the one at 7 closes the inner group, and
  // the one at 9 closes the first.
  std::string a = "(a=(b\\))c)x";
  EXPECT_EQ(find_matching_paren(a.data()), a.data() + 9);
  std::string b = "abc";
  // A text that does not begin with a paren gives back its own start; null is kept for a group
  // that never closes.
  EXPECT_EQ(find_matching_paren(b.data()), b.data());
  std::string c = "((a)";
  EXPECT_EQ(find_matching_paren(c.data()), nullptr);
}

class TestFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    e_ = str2entry(
        "dn: cn=Babs Jensen,o=Acme\n"
        "objectClass: person\n"
        "cn: Babs Jensen\n"
        "cn;lang-de: Babsi\n"
        "sn: Jensen\n"
        "mail: babs@acme.example\n"
        "age: 42\n",
        1, 0);
    ASSERT_NE(e_, nullptr);
  }
  // This also runs when SetUp stops at its assertion, with e_ still null.
  void TearDown() override { entry_free(e_); }
  entry* e_ = nullptr;
};

TEST_F(TestFilter, AgainstEntry) {
  // The expected value is 0 for a match and -1 for none. Values compare without regard to case or
  // extra spaces. In "babs*babs" the first piece uses up "babs" and only " jensen" is left for the
  // second. An AND with no members is true and an OR with none is false.
  struct Case {
    const char* text;
    int expected;
  } cases[] = {
      {"(cn=babs jensen)", 0},
      {"(cn=babs  JENSEN )", 0},
      {"(cn=Babsi)", 0},          // option forms of cn
      {"(cn=nobody)", -1},
      {"(objectclass=*)", 0},
      {"(telephoneNumber=*)", -1},
      {"(cn=babs*)", 0},
      {"(cn=*jen*)", 0},
      {"(cn=*sen)", 0},
      {"(cn=b*s*j*n)", 0},
      {"(cn=*x*)", -1},
      {"(cn=babs*babs)", -1},     // pieces may not overlap
      {"(sn=jensen*en)", -1},
      {"(mail=*@acme.example)", 0},
      {"(age>=41)", 0},
      {"(age>=43)", -1},
      {"(age<=42)", 0},
      {"(sn~=JENSEN)", 0},
      {"(&(sn=jensen)(age>=40))", 0},
      {"(&(sn=jensen)(age>=50))", -1},
      {"(|(sn=smith)(cn=*babs*))", 0},
      {"(|(sn=smith)(cn=x))", -1},
      {"(!(sn=smith))", 0},
      {"(!(sn=jensen))", -1},
      {"(&)", 0},
      {"(|)", -1},
      {"(cn:caseExactMatch:=Babs Jensen)", 0},
  };
  for (const Case& c : cases) {
    filter* f = slapi_str2filter(c.text);
    ASSERT_NE(f, nullptr) << c.text;
    EXPECT_EQ(test_filter(e_, f), c.expected) << c.text;
    filter_free(f);
  }
  EXPECT_NE(test_filter(nullptr, nullptr), 0);
}

TEST_F(TestFilter, UnnormalisedFilterStillMatches) {
  std::string text = "(CN=BABS*)";
  // With flag 0 the value stays "BABS", so the match against "Babs Jensen" depends on test_filter
  // folding the case itself.
  filter* f = str2filter(text.data(), 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(test_filter(e_, f), 0);
  filter_free(f);
}

}  // namespace
