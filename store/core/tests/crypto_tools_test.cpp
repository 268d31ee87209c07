// The two functions the tools use to move data between instances with
// other key data: the crypto entry with another synchronisation string and
// salt, and an entry's encrypted password values encrypted again.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/host/tests/testbe.h"
#include "security/include/aes_keydata.h"
#include "security/include/aes_keygen.h"
#include "security/include/pwd_format.h"
#include "store/core/include/startup.h"
#include "tests/support/crypto_kit.h"

namespace {

// Moves encrypted values from one set of key data to another and checks the result by decrypting
// it. SetUp makes two key data sets and installs the first as the global g_DirKeyData, since the
// functions under test are handed only the new key data and have to find the old by themselves.
// The tests build entry text from values made by stored(), pass it through the function, then
// parse the output with values() and decrypt it with clearOf() under either key. The last test
// does the same for the crypto entry, which it first adds to a test back end.
class CryptoTools : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = g_DirKeyData;
    ASSERT_EQ(genTmpKeyDataVal("dir-seed-one", "abcdefghijkl", &dir_), 0);
    ASSERT_EQ(genTmpKeyDataVal("other-seed-2", "mnopqrstuvwx", &other_), 0);
    g_DirKeyData = dir_;
  }
  // The global goes back to its earlier value before the two sets are freed, so it never points at
  // freed key data.
  void TearDown() override {
    g_DirKeyData = saved_;
    freeAesKeyData(dir_);
    freeAesKeyData(other_);
  }
  static std::string stored(int code, const char* clear, const aes_key_data* kd) {
    char* out = nullptr;
    // The check is an EXPECT because ASSERT cannot be used in a function that returns a value. On
    // failure the result falls back to an empty string, so no string is built from a null pointer.
    EXPECT_GT(format_password(code, "ab", kd, clear, static_cast<int>(strlen(clear)), &out), 0);
    std::string s = out ? out : "";
    free(out);
    return s;
  }
  // A failed decryption comes back as a marker text, so a test can expect "wrong key" with the
  // same comparison it uses for a clear value.
  static std::string clearOf(const std::string& v, const aes_key_data* kd) {
    char* out = nullptr;
    if (!unformat_password(v.c_str(), &out, kd) || !out) return "<not readable>";
    std::string s = out;
    free(out);
    return s;
  }
  // The values of type in an entry's text, in order.
  static std::vector<std::string> values(const char* text, const char* type) {
    // Text that does not parse and an attribute that is absent both give an empty vector, so
    // callers check the size before they index.
    entry* e = str2entry(text, 0, 0);
    std::vector<std::string> out;
    attr* a = e ? attr_find(e, type, 0, nullptr) : nullptr;
    for (struct berval** v = a ? a->a_vals : nullptr; v && *v; ++v) out.emplace_back((*v)->bv_val, (*v)->bv_len);
    if (e) entry_free(e);
    return out;
  }
  wevtest::CryptoKitHome kit_;  // the crypto kit the key data is made with
  // dir_ and other_ belong to the fixture; saved_ is only borrowed from the global and must not be
  // freed here.
  aes_key_data *saved_ = nullptr, *dir_ = nullptr, *other_ = nullptr;
};

TEST_F(CryptoTools, EncryptedValuesAreEncryptedAgainWithTheOtherKeyData) {
  const std::string aes256 = stored(PWD_FORMAT_AES256, "first secret", dir_),
                    aes128 = stored(PWD_FORMAT_AES128, "second secret", dir_), sha = stored(PWD_FORMAT_SHA, "h", dir_);
  // The order of the two userpassword values matters: the checks below take index 0 as the AES
  // value and index 1 as the hash.
  const std::string text = "dn: cn=u,o=x\nobjectclass: person\ncn: u\nsn: u\nuserpassword: " + aes256 +
                           "\nuserpassword: " + sha + "\nsecretkey: " + aes128 + "\n";
  char* out = nullptr;
  int len = -1;
  ASSERT_EQ(reCryptPasswordData(text.c_str(), &out, &len, other_), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(len, static_cast<int>(strlen(out)));
  auto pw = values(out, "userpassword"), key = values(out, "secretkey");
  ASSERT_EQ(pw.size(), 2u);
  ASSERT_EQ(key.size(), 1u);
  // Same formats, readable only with the other key data now; the hash is
  // left as it was.
  EXPECT_EQ(check_format(pw[0].c_str(), pw[0].size()), PWD_FORMAT_AES256);
  EXPECT_EQ(clearOf(pw[0], other_), "first secret");
  // Failing under the old key proves that the value was really encrypted again, not just passed
  // through.
  EXPECT_EQ(clearOf(pw[0], dir_), "<not readable>");
  EXPECT_EQ(pw[1], sha);
  EXPECT_EQ(check_format(key[0].c_str(), key[0].size()), PWD_FORMAT_AES128);
  EXPECT_EQ(clearOf(key[0], other_), "second secret");
  EXPECT_EQ(values(out, "cn"), std::vector<std::string>{"u"});
  free(out);
}

TEST_F(CryptoTools, NothingEncryptedOrNothingReadable) {
  const struct {
    const char* what;
    std::string text;
    int rc;
  } cases[] = {
      {"only a salted hash", "dn: cn=u,o=x\nuserpassword: " + stored(PWD_FORMAT_SHA, "h", dir_) + "\n", 0},
      {"no password at all", "dn: cn=u,o=x\ncn: u\n", 0},
      // The first value is done in memory, the second cannot be read: no text.
      {"second value not readable", "dn: cn=u,o=x\nuserpassword: " + stored(PWD_FORMAT_AES256, "ok", dir_) +
                                        "\nuserpassword: " + stored(PWD_FORMAT_AES256, "x", other_) + "\n", 1},
  };
  for (const auto& c : cases) {
    // Both outputs start with values the function would not produce, so the checks show that it
    // sets them to null and 0 even when it returns 0. The pointer 1 is only compared, never read
    // or freed.
    char* out = reinterpret_cast<char*>(1);
    int len = -1;
    EXPECT_EQ(reCryptPasswordData(c.text.c_str(), &out, &len, other_), c.rc) << c.what;
    EXPECT_EQ(out, nullptr) << c.what;
    EXPECT_EQ(len, 0) << c.what;
  }
  char* out = nullptr;
  int len = 0;
  EXPECT_EQ(reCryptPasswordData(nullptr, &out, &len, other_), 1);
  // Missing key data is an error even for an entry without any password, unlike the "no password
  // at all" case, which returns 0.
  EXPECT_EQ(reCryptPasswordData("dn: cn=u\n", &out, &len, nullptr), 1);
}

TEST_F(CryptoTools, PseudoEntryCarriesTheGivenStringAndSalt) {
  TestBackend host = testbe_attach(WEV_TESTBE_PATH, {"cn=localhost"});
  ASSERT_NE(host.be, nullptr);
  char* out = nullptr;
  // 32 is the LDAP result noSuchObject.
  EXPECT_EQ(createPseudoCryptoSyncEntry(nullptr, nullptr, &out), 32);  // not there yet
  {
    TestMods m;
    m.add(LDAP_MOD_ADD, "objectclass", {"top", "container"});
    m.add(LDAP_MOD_ADD, "cn", {"localhost"});
    // The parent has to be added first, because an entry cannot be added below one that does not
    // exist.
    TestResult r(slapi_add_internal("cn=localhost", m.get(), nullptr, 0));
    ASSERT_EQ(r.rc(), 0);
    TestMods c;
    c.add(LDAP_MOD_ADD, "objectclass", {"orv-cryptoConfig", "orv-slapdConfigEntry", "top"});
    c.add(LDAP_MOD_ADD, "cn", {"crypto"});
    c.add(LDAP_MOD_ADD, "orv-slapdCryptoSync", {"STOREDSYNC"});
    c.add(LDAP_MOD_ADD, "orv-slapdCryptoSalt", {"storedsalt12"});
    TestResult a(slapi_add_internal("cn=crypto,cn=localhost", c.get(), nullptr, 0));
    ASSERT_EQ(a.rc(), 0);
  }
  // The new values appear only in the returned text; the call with null arguments further down
  // still finds STOREDSYNC in the back end.
  ASSERT_EQ(createPseudoCryptoSyncEntry("NEWSYNC", "newsalt12345", &out), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(values(out, "orv-slapdCryptoSync"), std::vector<std::string>{"NEWSYNC"});
  EXPECT_EQ(values(out, "orv-slapdCryptoSalt"), std::vector<std::string>{"newsalt12345"});
  free(out);
  // Without new values: the stored entry as it is, and it did not change.
  ASSERT_EQ(createPseudoCryptoSyncEntry(nullptr, nullptr, &out), 0);
  EXPECT_EQ(values(out, "orv-slapdCryptoSync"), std::vector<std::string>{"STOREDSYNC"});
  EXPECT_EQ(values(out, "orv-slapdCryptoSalt"), std::vector<std::string>{"storedsalt12"});
  free(out);
  // String and salt go together: both given or both null. One alone is refused with 1, as is a
  // null output pointer.
  EXPECT_EQ(createPseudoCryptoSyncEntry("ONLYSYNC", nullptr, &out), 1);
  EXPECT_EQ(createPseudoCryptoSyncEntry(nullptr, nullptr, nullptr), 1);
  testbe_detach(host);
}

}  // namespace
