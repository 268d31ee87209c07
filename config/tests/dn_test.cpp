// dn_test.cpp - DN parsing and normal forms, refusals with their codes and
// messages, equality, ordering and the tree operations.
#include "config/model/ldif_dn.h"
#include "config/tests/test_env.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using cfgtest::raised;

std::string normal(const std::string &text) { return LDIF_DN(cisString(text)).str(); }

TEST(DnNormalForm, ExamplesTable) {
  struct {
    std::string text, normal;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"cn=a,o=x", "cn=a, o=x"},
      {"cn = a ; o = x", "cn=a, o=x"},
      {"  cn=a,   o=x", "cn=a, o=x"},
      {"CN=Foo,O=Bar", "CN=Foo, O=Bar"},
      {"oid.2.5.4.3=a", "2.5.4.3=a"},
      {"OID.2.5.4.3=a", "2.5.4.3=a"},
      {"sn=b+cn=a", "cn=a + sn=b"},
      {"cn=a+sn=b", "cn=a + sn=b"},
      {"cn=a + sn=b, o=x", "cn=a + sn=b, o=x"},
      {"cn=a+CN=A", "cn=a"},
      {"cn=#41", "cn=#41"},
      {"cn=#c3a9", "cn=#C3A9"},
      {"cn=#41 , o=x", "cn=#41, o=x"},
      {"cn=\"a,b\"", "cn=\"a,b\""},
      {"cn=\"a\\\"b\\\\c\"", "cn=\"a\\\"b\\\\c\""},
      {"cn=\"abc", "cn=\"abc\""},
      {"cn=a\\,b", "cn=a\\,b"},
      {"cn=a\\2Cb", "cn=a\\,b"},
      {"cn=a\\2cb", "cn=a\\,b"},
      {"cn=a  ,o=x", "cn=a, o=x"},
      {"cn=a\\20,o=x", "cn=a\\20, o=x"},
      {"cn=\\ a", "cn=\\20a"},
      {"cn=a b", "cn=a b"},
      {"cn=a\\+b\\;c\\<d\\>e\\#f\\=g", "cn=a\\+b\\;c\\<d\\>e\\#f\\=g"},
      {"cn=caf\\C3\\A9", "cn=caf\xC3\xA9"},
      {"cn=caf\xC3\xA9, o=\xE2\x82\xAC", "cn=caf\xC3\xA9, o=\xE2\x82\xAC"},
      {"cn=\\09x\\0D", "cn=\\09x\\0D"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(normal(c.text), c.normal) << "'" << c.text << "'";
}

TEST(DnNormalForm, RefusalsTable) {
  struct {
    std::string text;
    int extErr;
    std::string msg;
  } cases[] = {
      {"Oid.2.5.4.3=a", 1012, "Invalid character in RDN attribute: ."},
      {"1cn=a", 1012, "Invalid character in RDN attribute: c"},
      {"_x=a", 1012, "Invalid attribute sytax: _x"},
      {"_abcdefghijklmnopqrstuvwxyz", 1012, "Invalid attribute sytax: _abcdefghijklmnopqrs"},
      {"_abc", 1012, "Invalid attribute sytax: _abc"},
      {"cn=a,", 1011, "Missing RDN attribute"},
      {"cn=a;", 1011, "Missing RDN attribute"},
      {"cn=a+", 1011, "Missing RDN attribute"},
      {"cn=a, ", 1011, "Missing RDN attribute"},
      {"cn", 1013, "Missing RDN value: cn"},
      {"cn  ", 1013, "Missing RDN value: cn"},
      {"cn=a=b", 1014, "Invalid character in RDN value: ="},
      {"cn=#zz", 1014, "Invalid character in RDN value: z"},
      {"cn=\"a\"x", 1014, "Invalid character in RDN value: x"},
      {"cn=a\\x", 1014, "Invalid escape sequence: \\x"},
      {"cn=a\\xyz", 1014, "Invalid escape sequence: \\xy"},
      {"cn=a\\", 1014, "Invalid escape sequence: \\"},
      {"cn=\"a\\", 1014, "Invalid escape sequence: \\"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    LDIF_Exception e = raised([&] { LDIF_DN dn{cisString(c.text)}; });
    EXPECT_EQ(e.ldapErr, 34);
    EXPECT_EQ(e.extErr, c.extErr);
    EXPECT_EQ(e.msg, c.msg);
    EXPECT_EQ(e.attrValue, c.text) << "the DN level names the whole DN";
    EXPECT_NE(e.cause, nullptr) << "each parsing level adds its own place";
  }
}

TEST(DnNormalForm, EmptyValuesParseButHaveNoNormalForm) {
  for (const char *text : {"cn=", "cn=,o=x", "cn=\"\""}) {
    LDIF_DN dn{cisString(text)};
    LDIF_Exception e = raised([&] { dn.str(); });
    EXPECT_EQ(e.ldapErr, 34) << text;
    EXPECT_EQ(e.extErr, 1013) << text;
    EXPECT_EQ(e.msg, "Missing RDN attribute value") << text;
  }
}

TEST(DnNormalForm, TextInvalidInTheLocaleIsRefused) {
  LDIF_Exception e = raised([] { LDIF_DN dn{cisString("cn=\xFF\xFE")}; });
  EXPECT_EQ(e.ldapErr, 162);
  EXPECT_EQ(e.extErr, 162);
}

TEST(DnNormalForm, FailedAssignmentKeepsTheOldName) {
  LDIF_DN dn{cisString("cn=a, o=x")};
  raised([&] { dn = cisString("cn=a,"); });
  EXPECT_EQ(dn.str(), "cn=a, o=x");
}

TEST(DnCompare, EqualityTable) {
  struct {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"CN=Foo,O=Bar", "cn=foo,o=bar", true},
      {"cn=#41", "cn=a", true},
      {"cn=\"a,b\"", "cn=a\\,b", true},
      {"cn=\"a,b\"", "cn=a\\2Cb", true},
      {"sn=b+cn=a", "cn=a+sn=b", true},
      {"cn=a+CN=A", "cn=a", true},
      {"oid.2.5.4.3=a", "2.5.4.3=a", true},
      {"2.5.4.3=a", "cn=a", false},
      {"cn=a, o=x", "cn=a", false},
      {"cn=a\\20", "cn=a", false},
      {"", "", true},
  };
  for (const auto &c : cases) {
    LDIF_DN a{cisString(c.a)}, b{cisString(c.b)};
    EXPECT_EQ(a == b, c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(a != b, !c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(a.compare(b) == 0, c.equal) << c.a << " / " << c.b;
  }
}

TEST(DnCompare, AncestorsSortBeforeDescendantsChildrenDescending) {
  LDIF_DN parent{cisString("o=x")}, child{cisString("cn=a, o=x")};
  EXPECT_EQ(parent.compare(child), 1);
  EXPECT_EQ(child.compare(parent), -1);
  EXPECT_TRUE(parent < child);
  EXPECT_TRUE(child > parent);
  EXPECT_TRUE(parent <= child);
  EXPECT_TRUE(child >= parent);
  EXPECT_TRUE(parent <= parent);

  std::set<LDIF_DN> set;
  for (const char *t : {"cn=a, o=x", "cn=z, cn=b, o=x", "o=x", "cn=b, o=x"})
    set.insert(LDIF_DN{cisString(t)});
  std::vector<std::string> order;
  for (const LDIF_DN &d : set)
    order.push_back(d.str());
  EXPECT_EQ(order, (std::vector<std::string>{"o=x", "cn=b, o=x", "cn=z, cn=b, o=x", "cn=a, o=x"}));
}

TEST(DnTree, IntersectionRemovalAndAppend) {
  auto dn = [](const char *t) { return LDIF_DN{cisString(t)}; };
  EXPECT_EQ(dn("cn=a, o=x").intersection(dn("cn=b, o=x")).str(), "o=x");
  EXPECT_EQ(dn("cn=a, o=x").intersection(dn("cn=a, o=y")).str(), "");
  EXPECT_EQ(dn("cn=a, cn=b, o=x").intersection(dn("CN=A, CN=B, O=X")).str(), "cn=a, cn=b, o=x");

  LDIF_DN d = dn("cn=a, o=x");
  EXPECT_EQ((d -= dn("o=x")).str(), "cn=a");
  d = dn("cn=a, o=x");
  EXPECT_EQ((d -= dn("o=y")).str(), "cn=a, o=x");
  d = dn("o=x");
  EXPECT_EQ((d -= dn("cn=a, o=x")).str(), "");

  cisString rdnText = "cn=new";
  d = dn("o=x");
  d += LDIF_RDN(rdnText);
  EXPECT_EQ(d.str(), "cn=new, o=x");
}

TEST(DnParsers, LeaveTheRestOfTheText) {
  cisString text = "cn = a+sn=b , o=x";
  LDIF_RDN rdn(text);
  EXPECT_EQ(rdn.str(), "cn=a + sn=b");
  EXPECT_EQ(static_cast<const std::string &>(text), ", o=x");

  cisString typeText = "OID.1.2.3 =x";
  LDIF_RDN_attribute type(typeText);
  EXPECT_EQ(type.str(), "1.2.3");
  EXPECT_EQ(static_cast<const std::string &>(typeText), "=x");

  cisString valueText = "#4142zz";
  LDIF_RDN_value value(valueText);
  EXPECT_EQ(value.form, LDIF_RDN_value::hexForm);
  EXPECT_EQ(static_cast<const std::string &>(value), "AB");
  EXPECT_EQ(static_cast<const std::string &>(valueText), "zz");

  cisString empty;
  LDIF_RDN_value none(empty);
  EXPECT_EQ(none.form, LDIF_RDN_value::quotedForm);
  EXPECT_TRUE(none.empty());
}

} // namespace
