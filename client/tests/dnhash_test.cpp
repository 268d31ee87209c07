// The DN-to-partition hash: the numbers are stored layout (a changed hash
// would put existing entries in the wrong partition), so the tests pin the
// exact values, and the subtree rule.
#include "client/include/dnhash.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(DnHash, TextHashValues) {
  EXPECT_EQ(6, get_hash_value("abc", 7)); // h = 0x6783, 0x6783 mod 5009 = 1454
  EXPECT_EQ(1454 % 9 + 1, get_hash_value("abc", 9));
  EXPECT_EQ(1, get_hash_value("anything", 1));
  EXPECT_EQ(1, get_hash_value("", 5));
  EXPECT_EQ(-1, get_hash_value(nullptr, 5));
  EXPECT_EQ(-1, get_hash_value("abc", 0));
  // Bytes are taken as signed: C3 A9 gives h = 0x0FFFF229.
  EXPECT_EQ(static_cast<int>((0x0FFFF229u % 5009u) % 100u + 1), get_hash_value("\xC3\xA9", 100));
}

TEST(DnHash, RdnBelowTheBase) {
  struct {
    const char *dn, *base, *rdn;
  } cases[] = {
      {"cn=a,ou=x,o=base", "o=base", "ou=x"},
      {"ou=x,o=base", "o=base", "ou=x"},
      {"o=base", "o=base", nullptr},
      {"cn=a,ou=x,O=BASE", "o=base", nullptr}, // ending differs in case
      {"cn=a, o=base", "o=base", nullptr},     // blank after the comma
      {"cn=ao=base", "o=base", nullptr},       // no comma before the base
      {"cn=a\\,b,o=base", "o=base", "b"},      // escapes are not recognised
  };
  for (auto &c : cases) {
    char *r = get_hash_rdn(c.dn, c.base);
    if (!c.rdn)
      EXPECT_EQ(nullptr, r) << c.dn;
    else
      EXPECT_STREQ(c.rdn, r) << c.dn;
    std::free(r);
  }
  EXPECT_EQ(nullptr, get_hash_rdn(nullptr, "o=base"));
}

TEST(DnHash, PartitionOfDn) {
  int px = get_hash_value("ou=x", 4);
  EXPECT_EQ(px, get_hash_value_from_dn("cn=a,ou=x,o=base", "o=base", 4));
  EXPECT_EQ(px, get_hash_value_from_dn("cn=b,cn=a,ou=x,o=base", "o=base", 4));
  EXPECT_EQ(px, get_hash_value_from_dn("ou=x,o=base", "o=base", 4));
  EXPECT_EQ(1, get_hash_value_from_dn("O=Base", "o=base", 4));
  EXPECT_EQ(-1, get_hash_value_from_dn("cn=a,ou=x,O=BASE", "o=base", 4));
  EXPECT_EQ(-1, get_hash_value_from_dn("cn=a, o=base", "o=base", 4));
  EXPECT_EQ(-1, get_hash_value_from_dn("cn=a,o=other", "o=base", 4));
  EXPECT_EQ(-1, get_hash_value_from_dn("cn=a,o=base", "o=base", 0));
  EXPECT_EQ(-1, get_hash_value_from_dn(nullptr, "o=base", 4));
}

} // namespace
