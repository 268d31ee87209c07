// Filters whose answer does not come from one SQL condition per
// assertion: assertions the store cannot evaluate, the absolute true and
// false filters, and trailing substrings of a reversed-syntax type, each
// searched through the host's interface over tables the store made.
#include <gtest/gtest.h>

#include <algorithm>

#include "store/search/tests/search_host_env.h"

namespace {

using searchtest::Client;
using searchtest::SearchArgs;
using searchtest::SearchHost;

class FilterFold : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    host_ = new SearchHost("filterfold");
    host_->add(100, -1, "o=Test", "objectclass: organization\no: Test\n");
    host_->add(101, 100, "ou=People,o=Test", "objectclass: organizationalUnit\nou: People\n");
    const char* people[][3] = {
        {"Ann", "Adams", "ann@example.com"}, {"Bob", "Brown", "bob@example.org"}, {"Cid", "Clark", "cid@example.com"}};
    for (int i = 0; i < 3; ++i)
      host_->add(110 + i, 101, std::string("cn=") + people[i][0] + ",ou=People,o=Test",
                 std::string("objectclass: person\nobjectclass: inetOrgPerson\ncn: ") + people[i][0] +
                     "\nsn: " + people[i][1] + "\nmail: " + people[i][2] + "\n");
  }
  static void TearDownTestSuite() {
    delete host_;
    host_ = nullptr;
  }

  static SearchHost* host_;
};
SearchHost* FilterFold::host_ = nullptr;

TEST_F(FilterFold, UndefinedAssertionsAbsoluteFiltersAndTrailingSubstrings) {
  const std::string ann = "CN=ANN,OU=PEOPLE,O=TEST", bob = "CN=BOB,OU=PEOPLE,O=TEST",
                    cid = "CN=CID,OU=PEOPLE,O=TEST", people = "OU=PEOPLE,O=TEST", top = "O=TEST";
  struct Case {
    std::string base;
    int scope;
    const char* filter;
    std::vector<std::string> dns;
  } cases[] = {
      // The reversed column of a type that keeps its values whole.
      {"o=Test", 2, "(mail=*@example.com)", {ann, cid}},
      {"o=Test", 2, "(mail=*@EXAMPLE.ORG)", {bob}},
      {"o=Test", 2, "(mail=bob@example.org)", {bob}},
      {"o=Test", 2, "(mail=a*)", {ann}},
      // Absolute true and false.
      {"o=Test", 2, "(&)", {top, people, ann, bob, cid}},
      {"ou=People,o=Test", 1, "(&)", {ann, bob, cid}},
      {"o=Test", 2, "(|)", {}},
      {"o=Test", 2, "(!(|))", {top, people, ann, bob, cid}},
      {"o=Test", 2, "(&(sn=Adams)(&))", {ann}},
      // An unknown type matches nothing, and neither does its negation.
      {"o=Test", 2, "(noSuchAttribute=x)", {}},
      {"o=Test", 2, "(noSuchAttribute=*)", {}},
      {"o=Test", 2, "(!(noSuchAttribute=x))", {}},
      {"o=Test", 2, "(|(noSuchAttribute=x)(sn=Adams))", {ann}},
      {"o=Test", 2, "(!(&(noSuchAttribute=x)(sn=Adams)))", {top, people, bob, cid}},
      {"o=Test", 2, "(&(objectclass=person)(!(|(noSuchAttribute=x)(sn=Adams))))", {}},
      {"o=Test", 2, "(&(objectclass=person)(!(&(noSuchAttribute=x)(sn=Adams))))", {bob, cid}},
      // Extensible matches: a type alone is its equality; a matching rule
      // or DN attributes the store does not evaluate make it undefined.
      {"o=Test", 2, "(cn:=bob)", {bob}},
      {"o=Test", 2, "(cn:=b*)", {}},
      {"o=Test", 2, "(cn:caseExactMatch:=Bob)", {}},
      {"o=Test", 2, "(!(cn:dn:=People))", {}},
      // A base search tests the one entry the same way.
      {"cn=Bob,ou=People,o=Test", 0, "(&)", {bob}},
      {"cn=Bob,ou=People,o=Test", 0, "(!(noSuchAttribute=x))", {}},
      {"cn=Bob,ou=People,o=Test", 0, "(cn:=BOB)", {bob}},
  };
  for (const Case& k : cases) {
    Client c;
    SearchArgs a;
    a.base = k.base;
    a.scope = k.scope;
    a.filter = k.filter;
    EXPECT_EQ(0, host_->search(c, a)) << k.filter;
    std::vector<std::string> got;
    for (auto& e : c.sent.entries) {
      std::string dn = e.dn;
      std::transform(dn.begin(), dn.end(), dn.begin(), ::toupper);
      got.push_back(dn);
    }
    std::vector<std::string> want = k.dns;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, got) << k.filter << " from " << k.base;
    ASSERT_EQ(1u, c.sent.results.size()) << k.filter;
    EXPECT_EQ(0, c.sent.results[0]) << k.filter;
    EXPECT_EQ(0, host_->inUse()) << k.filter;
  }
}

}  // namespace
