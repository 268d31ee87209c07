// DN normalisation: the state machine's transitions, the trailing cut and
// the comparison built on it.
#include "ossupport/include/osdn.h"
#include "ossupport/tests/os_test_util.h"

#include <gtest/gtest.h>

namespace {

using ostest::CStr;
using ostest::str;

TEST(FormatDn, NormalisesBlanksSeparatorsEscapesAndCase) {
  const struct {
    const char *in, *out;
  } cases[] = {
      {"cn = Admin One , ou = Sales ; c = XY", "CN=ADMIN ONE,OU=SALES,C=XY"},
      {"c n=x", "CN=X"},                         // a blank inside the type goes
      {"cn=x+sn=y", "CN=X+SN=Y"},
      {"cn=x  +  sn=y", "CN=X+SN=Y"},
      {"cn=a\\,b", "CN=A\\,B"},                  // escaped comma: value goes on, escaped
      {"cn=a\\,b,o=c", "CN=A\\,B,O=C"},
      {"cn=a\\+b;o=c", "CN=A\\+B,O=C"},
      {"cn=a\\2cb", "CN=A\\2CB"},                // a hex escape too
      {"cn=a\\\\b", "CN=A\\\\B"},                // escaped backslash stays escaped
      {"cn=a\\\"b", "CN=A\\\"B"},
      {"cn=\"a, b\" ,o=x", "CN=\"A, B\",O=X"},    // quoted text kept, blank after it dropped
      {"cn=\"a\" junk;o=x", "CN=\"A\";O=X"},      // a semicolon after quotes stays
      {"cn=a;o=x", "CN=A,O=X"},
      {"cn=\"a\\\"b\"", "CN=\"A\\\"B\""},         // escaped quote inside quotes
      {"cn=\"a\\xb\"", "CN=\"A\\XB\""},
      {"cn=a\tb", "CN=A\tB"},                    // a tab is an ordinary character
      {"cn=a\t", "CN=A"},                        // but the final cut takes it
      {"cn=a\\ ", "CN=A\\ "},                    // an escaped blank survives the cut
      {"cn=a\\\\ ", "CN=A\\\\"},                  // a blank after an escaped backslash does not
      {"cn=\"a\\ \"", "CN=\"A\\ \""},
      {"\n cn=a\n", "CN=A"},
      {"   ", ""},                               // blanks only: empty, not null
      {"cn=\xc3\xa9t\xc3\xa9", "CN=\xc3\xa9T\xc3\xa9"},  // bytes above 0x7F unchanged
      {"cn=#04024869", "CN=#04024869"},          // hex escapes are not decoded
      {"cn=", "CN="},
  };
  for (const auto &c : cases) {
    CStr got(formatDn(c.in));
    EXPECT_EQ(c.out, str(got)) << "input: " << c.in;
  }
  EXPECT_EQ(nullptr, formatDn(nullptr));
  EXPECT_EQ(nullptr, formatDn(""));
}

TEST(CompareDns, EqualWhenBothNormaliseAlike) {
  EXPECT_TRUE(compareDns("cn=Admin,o=Sample", "CN = admin ; O = sample"));
  EXPECT_TRUE(compareDns("cn=a\\,b", "CN = A\\,B"));
  // An escaped separator is part of the value: these are different names.
  EXPECT_FALSE(compareDns("cn=a\\,b", "cn=a,b"));
  EXPECT_FALSE(compareDns("cn=a\\+b", "cn=a+b"));
  EXPECT_FALSE(compareDns("cn=a\\2Cb", "cn=a2Cb"));
  EXPECT_FALSE(compareDns("cn=a\\ ", "cn=a"));
  EXPECT_FALSE(compareDns("cn=a,o=x", "cn=a,o=y"));
  EXPECT_FALSE(compareDns("cn=a", "cn=a,o=x"));
  EXPECT_FALSE(compareDns("cn=x+sn=y", "sn=y+cn=x"));  // not reordered
  EXPECT_FALSE(compareDns(nullptr, nullptr));
  EXPECT_FALSE(compareDns("cn=a", nullptr));
  EXPECT_FALSE(compareDns("", ""));
}

} // namespace
