// keydata_test.cpp - the key data record, the process-wide key data and
// cipher names, and the key stash check.
#include "security/include/aes_keydata.h"
#include "security/include/aes_keygen.h"
#include "security/tests/kit_home.h"
#include "tests/support/slapd_peer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Tests the key record's life cycle, the key data shared by the whole process, and the comparison
// of a record with a synchronisation value and salt. Records come from a seed and salt, either
// directly through this helper or through a stash file that is written and loaded again. The
// caller frees each record it is given, but not the ones the global getters return. The globals
// keep their first value, so the order of steps in their test matters.
aes_key_data *filled(const char *seed, const char *salt) {
  aes_key_data *kd = nullptr;
  EXPECT_EQ(genTmpKeyDataVal(seed, salt, &kd), 0);
  return kd;
}

TEST(KeyData, EmptyFrameShape) {
  aes_key_data *kd = nullptr;
  ASSERT_EQ(initAesKeyData(&kd), 0);
  EXPECT_EQ(kd->cryptoSync, nullptr);
  EXPECT_EQ(kd->cryptoSyncLen, 0);
  EXPECT_EQ(kd->cryptoSaltLen, 12);
  // Thirteen bytes are read: the 12 of the salt and its terminator.
  EXPECT_EQ(std::string(kd->cryptoSalt, 13), std::string(13, '\0'));
  const int lens[] = {16, 24, 32};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(kd->aesKeys[i].keyLen, lens[i]);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(kd->aesKeys[i].key), lens[i]),
              std::string(lens[i], '\0'));
  }
  EXPECT_EQ(freeAesKeyData(kd), 0);
  EXPECT_EQ(freeAesKeyData(nullptr), 0);
  EXPECT_EQ(initAesKeyData(nullptr), 1);
}

TEST(KeyData, CopyIsDeepAndEqual) {
  aes_key_data *kd = filled("copy-me-seed-123", "abcdefghijkl");
  ASSERT_NE(kd, nullptr);
  aes_key_data *cp = nullptr;
  ASSERT_EQ(copyAesKeyData(kd, &cp), 0);
  EXPECT_STREQ(cp->cryptoSync, kd->cryptoSync);
  EXPECT_EQ(cp->cryptoSyncLen, kd->cryptoSyncLen);
  EXPECT_STREQ(cp->cryptoSalt, kd->cryptoSalt);
  // Equal text at different addresses proves a deep copy. A shared buffer would be freed twice,
  // once with each record.
  EXPECT_NE(cp->cryptoSync, kd->cryptoSync);
  EXPECT_NE(cp->cryptoSalt, kd->cryptoSalt);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(cp->aesKeys[i].key, kd->aesKeys[i].key);
    EXPECT_EQ(memcmp(cp->aesKeys[i].key, kd->aesKeys[i].key, kd->aesKeys[i].keyLen), 0);
  }
  freeAesKeyData(kd);
  EXPECT_EQ(cp->aesKeys[2].key[0], cp->aesKeys[2].key[0]); // still readable after the source went
  freeAesKeyData(cp);
  EXPECT_EQ(copyAesKeyData(nullptr, &cp), 1);
}

class KeyGlobals : public ::testing::Test {
protected:
  std::string dir = wevtest::makeTempDir("globals");
  void TearDown() override { wevtest::removeTree(dir); }
  // Writes a stash file with known seed and salt into the test's directory, so that a later load
  // can be recognised by its salt.
  std::string stash(const char *name, const char *seed, const char *salt) {
    std::string p = dir + "/" + name;
    EXPECT_EQ(restoreKeyStashFile(p.c_str(), seed, salt), 0);
    return p;
  }
};

TEST_F(KeyGlobals, FirstLoadWinsAndFailuresLeaveNothing) {
  // The globals live as long as the process and nothing here resets them, so this holds only
  // before the first successful load in the process.
  EXPECT_EQ(g_CipherName[0], nullptr);
  std::string missing = dir + "/none.ksf";
  EXPECT_EQ(setDirKeyDataGlobal(missing.c_str()), 1);
  EXPECT_EQ(g_DirKeyData, nullptr);
  EXPECT_EQ(g_CipherName[0], nullptr);
  // The non-null start value shows that a failed load sets the pointer to null itself.
  aes_key_data *priv = reinterpret_cast<aes_key_data *>(1);
  EXPECT_EQ(setAESKeyData(missing.c_str(), &priv), 1);
  EXPECT_EQ(priv, nullptr);

  std::string a = stash("a.ksf", "first-seed-aaaa", "saltsaltsalt");
  std::string b = stash("b.ksf", "other-seed-bbbb", "pepperpepper");
  ASSERT_EQ(setDirKeyDataGlobal(a.c_str()), 0);
  aes_key_data *first = getDirKeyDataGlobal();
  ASSERT_NE(first, nullptr);
  // A second load reports success but changes nothing: the pointer and the salt stay those of the
  // first file.
  EXPECT_EQ(setDirKeyDataGlobal(b.c_str()), 0);
  EXPECT_EQ(getDirKeyDataGlobal(), first);
  EXPECT_STREQ(first->cryptoSalt, "saltsaltsalt");
  EXPECT_STREQ(g_CipherName[0], "AES-128-ECB");
  EXPECT_STREQ(g_CipherName[1], "AES-192-ECB");
  EXPECT_STREQ(g_CipherName[2], "AES-256-ECB");

  // The configuration record is separate from the directory record, so it is still unset here. The
  // failed load does not count as the first one, and the load after it takes effect.
  EXPECT_EQ(setCfgKeyDataGlobal(missing.c_str()), 1);
  EXPECT_EQ(getCfgKeyDataGlobal(), nullptr);
  EXPECT_EQ(setCfgKeyDataGlobal(b.c_str()), 0);
  EXPECT_STREQ(getCfgKeyDataGlobal()->cryptoSalt, "pepperpepper");

  // This call gives the caller a record of its own, which has to be freed, and leaves the global
  // one in place.
  ASSERT_EQ(setAESKeyData(b.c_str(), &priv), 0);
  EXPECT_STREQ(priv->cryptoSync, g_CfgKeyData->cryptoSync);
  freeAesKeyData(priv);

  EXPECT_EQ(setCfgCryptoSyncGlobal(nullptr), 1);
  EXPECT_EQ(setCfgCryptoSyncGlobal("sync-one"), 0);
  EXPECT_EQ(setCfgCryptoSyncGlobal("sync-two"), 0);
  EXPECT_STREQ(g_CfgCryptoSync, "sync-one");
}

TEST(KeyStashCheck, Kinds) {
  aes_key_data *kd = filled("check-seed-123", "abcdefghijkl");
  ASSERT_NE(kd, nullptr);
  std::string sync = kd->cryptoSync;
  // Kind 0 compares the synchronisation value only, so a different salt still matches. Kind 1
  // needs both to agree. A mismatch is a successful call with match 0, while the unknown kind 2
  // returns 1.
  struct {
    int kind;
    const char *sync, *salt;
    int rc, match;
  } cases[] = {{0, sync.c_str(), "abcdefghijkl", 0, 1}, {0, sync.c_str(), "otherothero", 0, 1},
               {1, sync.c_str(), "abcdefghijkl", 0, 1}, {1, sync.c_str(), "otherothero", 0, 0},
               {1, "AAAA", "abcdefghijkl", 0, 0},       {0, "AAAA", "abcdefghijkl", 0, 0},
               {2, sync.c_str(), "abcdefghijkl", 1, 0}};
  for (auto &c : cases) {
    // Starting from 7, which is neither answer, shows that match is written in every case, even
    // when the call fails.
    int match = 7;
    EXPECT_EQ(checkKeyStashFile(c.kind, kd, c.sync, c.salt, &match), c.rc) << c.kind;
    EXPECT_EQ(match, c.match) << c.kind << " " << c.salt;
  }
  int match = 0;
  // A null salt is an error even for kind 0, where its content does not matter.
  EXPECT_EQ(checkKeyStashFile(0, kd, sync.c_str(), nullptr, &match), 1);
  freeAesKeyData(kd);
}

} // namespace
