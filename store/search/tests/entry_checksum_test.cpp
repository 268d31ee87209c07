// Entry checksums over the shipped schema: the Adler variant's vectors,
// independence of attribute and value order, the UUID left out of one
// checksum and in the other, identifiers given as names.
#include "store/search/include/entry_checksum.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/host/include/srvutil.h"
#include "store/search/tests/search_env.h"

namespace {

class EntryChecksum : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { searchtest::loadSchema("CKS"); }
  static void TearDownTestSuite() { ldcf_api_schema_init(); }

  static std::string checksum(const std::string& body) {
    entry* e = str2entry(("dn: cn=x,o=y\n" + body).c_str(), 0, 0);
    EXPECT_NE(nullptr, e) << body;
    if (!e) return "";
    EXPECT_EQ(0, get_entryCheckSum(e)) << body;
    std::string out = e->e_checksum ? e->e_checksum : "";
    entry_free(e);
    return out;
  }
};

TEST_F(EntryChecksum, AdlerTakesBytesAsSigned) {
  struct Case {
    const char* text;
    uint32_t adler;
  } cases[] = {
      {"", 1},
      {"abc", 0x024D0127},            // below 0x80 as published
      {"2.5.4.0:top", 0x0E4C02E3},
      {"2.5.4.3:caf\xC3\xA9", 0x12AB0229},  // the published value is 0x15AB0429
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.adler, UpdateAdler32(InitialAdler(), reinterpret_cast<const unsigned char*>(c.text), strlen(c.text)))
        << c.text;
  // Blocks of 5552 bytes are reduced as they go: one long run equals the
  // same bytes fed in two pieces.
  std::string big(20000, '\xF0');
  uint32_t whole = UpdateAdler32(1, reinterpret_cast<const unsigned char*>(big.data()), big.size());
  uint32_t split = UpdateAdler32(UpdateAdler32(1, reinterpret_cast<const unsigned char*>(big.data()), 5552),
                                 reinterpret_cast<const unsigned char*>(big.data()) + 5552, big.size() - 5552);
  EXPECT_EQ(whole, split);
  EXPECT_LT(whole & 0xffff, 65521u);
  EXPECT_LT(whole >> 16, 65521u);
}

TEST_F(EntryChecksum, TextIgnoresOrderAndTheUuid) {
  EXPECT_EQ("3:1:1:0E4C02E3:0E4C02E3", checksum("objectclass: top\norv-entryUUID: 1234-5678\n"));
  std::string a = checksum("objectclass: top\nobjectclass: person\ncn: x\ncn: Other Name\nsn: s\n");
  EXPECT_EQ(a, checksum("sn: s\ncn: Other Name\ncn: x\nobjectclass: person\nobjectclass: top\n"));
  EXPECT_EQ(0u, a.find("21:3:5:")) << a;
  // Bytes swapped within a value: the same byte total, other sums.
  std::string ab = checksum("cn: ab\n"), ba = checksum("cn: ba\n");
  EXPECT_NE(ab, ba);
  EXPECT_EQ(ab.substr(0, 6), ba.substr(0, 6));
  EXPECT_EQ("2:1:1:", ab.substr(0, 6));
}

TEST_F(EntryChecksum, NamedIdentifiersAreLowerCased) {
  uint32_t mixed = 0, lower = 0, digits = 0;
  ASSERT_EQ(0, get_oid_checksum("Orv-Some-OID", &mixed));
  ASSERT_EQ(0, get_oid_checksum("orv-some-oid", &lower));
  EXPECT_EQ(lower, mixed);
  ASSERT_EQ(0, get_oid_checksum("2.5.4.3", &digits));
  EXPECT_EQ(UpdateAdler32(1, reinterpret_cast<const unsigned char*>("2.5.4.3:"), 8), digits);
}

// The operational checksum: effective ACL values (adjacent values of one
// type are one attribute), the UUID, the creation and modification data;
// an entry without password-policy state still gets one.
TEST_F(EntryChecksum, OperationalChecksumCoversAclAndStoredState) {
  entry* e = str2entry("dn: cn=x,o=y\nobjectclass: top\norv-entryUUID: u-1\n", 0, 0);
  ASSERT_NE(nullptr, e);
  snprintf(e->e_create_ts, sizeof e->e_create_ts, "20261227080000.000000Z");
  snprintf(e->e_modify_ts, sizeof e->e_modify_ts, "20261227090000.000000Z");
  attrstruct owner{}, acl1{}, acl2{};
  acl1 = {const_cast<char*>("aclentry"), const_cast<char*>("access-id:CN=A:normal:rsc"), 9, 0, 0, -1, nullptr,
          nullptr, &acl2};
  acl2 = {const_cast<char*>("aclentry"), const_cast<char*>("group:CN=ANYBODY:normal:rsc"), 9, 0, 0, -1, nullptr,
          nullptr, &owner};
  owner = {const_cast<char*>("entryowner"), const_cast<char*>("access-id:CN=ADMIN"), 11, 0, 0, -1, nullptr, nullptr,
           nullptr};
  op_checksum_state st{"CN=ADMIN", 8, "CN=ADMIN", 8, nullptr, nullptr, 0, nullptr};
  ASSERT_EQ(0, get_entryCheckSumOp(e, &acl1, &st));
  ASSERT_NE(nullptr, e->e_op_checksum);
  // aclentry, entryowner, the UUID, two names, two time stamps.
  std::string text = e->e_op_checksum;
  EXPECT_EQ(0u, text.find(std::to_string(25 + 27 + 18 + 3 + 8 + 8 + 22 + 22) + ":7:8:")) << text;
  // With password-policy state the text changes; the entry checksum does not cover any of it.
  op_checksum_state locked = st;
  locked.pwdaccountlocked = "TRUE";
  std::string before = text;
  ASSERT_EQ(0, get_entryCheckSumOp(e, &acl1, &locked));
  EXPECT_NE(before, e->e_op_checksum);
  EXPECT_EQ(0u, std::string(e->e_op_checksum).find(std::to_string(25 + 27 + 18 + 3 + 8 + 8 + 22 + 22 + 4) + ":8:9:"));
  entry_free(e);
}

}  // namespace
