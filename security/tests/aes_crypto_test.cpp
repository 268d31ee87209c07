// aes_crypto_test.cpp - AES buffer encryption against openssl enc, with
// each key of a record, the padding sizes, and the failures.
#include "security/include/aes_crypto.h"
#include "security/include/aes_keygen.h"
#include "security/tests/kit_home.h"
#include "tests/support/slapd_peer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Checks the AES buffer functions against the openssl command line, at block boundaries and on bad
// input. The fixture derives one key record from a fixed seed and salt before each test and frees
// it afterwards. A slot number 0 to 2 picks both the cipher name and the key of 16, 24 or 32
// bytes. The helpers enc and dec turn the C buffers into strings and release them, so the tests
// handle return codes and text only.
class Aes : public ::testing::Test {
protected:
  aes_key_data *kd = nullptr;
  const char *names[3] = {"AES-128-ECB", "AES-192-ECB", "AES-256-ECB"};
  void SetUp() override { ASSERT_EQ(genTmpKeyDataVal("aes-test-seed", "abcdefghijkl", &kd), 0); }
  void TearDown() override { freeAesKeyData(kd); }
  // The result borrows the record's salt buffer, so it must not be freed and is valid only while
  // kd lives. ECB uses no IV, which is why openssl can agree without being given one.
  aes_key iv() const { return {reinterpret_cast<unsigned char *>(kd->cryptoSalt), kd->cryptoSaltLen}; }
  int enc(const std::string &in, int slot, std::string *out) {
    char *o = nullptr;
    aes_key v = iv();
    int rc = aesEncryptBuffer(in.c_str(), &o, names[slot], &kd->aesKeys[slot], &v);
    *out = o ? o : "";
    free(o);
    return rc;
  }
  int dec(const std::string &in, int slot, std::string *out, const aes_key *key = nullptr) {
    // The non-null start value shows whether a failing call really sets the output to null; a
    // pointer left at 1 would fail the check below and must never reach free.
    char *o = reinterpret_cast<char *>(1);
    aes_key v = iv();
    int rc = aesDecryptBuffer(in.c_str(), &o, names[slot], key ? key : &kd->aesKeys[slot], &v);
    EXPECT_TRUE(rc == 0 ? o != nullptr : o == nullptr);
    *out = o ? o : "";
    free(o);
    return rc;
  }
  std::string hexKey(int slot) const {
    std::string h;
    char b[3];
    for (int i = 0; i < kd->aesKeys[slot].keyLen; ++i) {
      snprintf(b, sizeof b, "%02x", kd->aesKeys[slot].key[i]);
      h += b;
    }
    return h;
  }
};

TEST_F(Aes, AgreesWithOpensslEnc) {
  std::string dir = wevtest::makeTempDir("aes");
  const char *bits[3] = {"128", "192", "256"};
  // The lengths 6, 15, 16 and 31 cover a part block, one byte of padding, a whole extra padding
  // block, and two blocks.
  for (std::string text : {std::string("secret"), std::string(15, 'x'), std::string(16, 'y'),
                           std::string("a password with spaces and ~!@#")}) {
    FILE *f = fopen((dir + "/in").c_str(), "wb");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    for (int slot = 0; slot < 3; ++slot) {
      std::string ours, theirs;
      ASSERT_EQ(enc(text, slot, &ours), 0);
      // With -w0 base64 adds no line breaks, so the two texts can be compared exactly.
      ASSERT_EQ(wevtest::runCommand(std::string("openssl enc -aes-") + bits[slot] + "-ecb -K " +
                                        hexKey(slot) + " -nosalt -in " + dir + "/in | base64 -w0",
                                    &theirs),
                0);
      EXPECT_EQ(ours, theirs) << text << " " << bits[slot];
      std::string back;
      ASSERT_EQ(dec(ours, slot, &back), 0);
      EXPECT_EQ(back, text);
    }
  }
  wevtest::removeTree(dir);
}

TEST_F(Aes, PaddingSizesAndDeterminism) {
  // Padding always adds 1 to 16 bytes: 15 bytes become 16 and 24 base64 characters, while 16
  // become 32 and 44 characters.
  struct {
    size_t n, b64;
  } cases[] = {{0, 24}, {15, 24}, {16, 44}, {31, 44}, {32, 64}};
  for (auto &c : cases) {
    std::string out, again, back;
    ASSERT_EQ(enc(std::string(c.n, 'q'), 2, &out), 0);
    EXPECT_EQ(out.size(), c.b64) << c.n;
    ASSERT_EQ(enc(std::string(c.n, 'q'), 2, &again), 0);
    EXPECT_EQ(out, again);
    ASSERT_EQ(dec(out, 2, &back), 0);
    EXPECT_EQ(back, std::string(c.n, 'q'));
  }
}

TEST_F(Aes, Failures) {
  std::string ct, out;
  ASSERT_EQ(enc("secret value", 0, &ct), 0);
  // Another record's key of the same size fails at the padding check.
  aes_key_data *other = nullptr;
  // Both seeds are fixed, so the outcome repeats. With a wrong key, about one in 256 decryptions
  // ends in valid padding by chance, so a changed seed could break the next check.
  ASSERT_EQ(genTmpKeyDataVal("another-seed!", "abcdefghijkl", &other), 0);
  EXPECT_EQ(dec(ct, 0, &out, &other->aesKeys[0]), 1);
  freeAesKeyData(other);
  sectest::DebugCapture cap;
  EXPECT_EQ(dec("not*base64", 0, &out), 1);
  EXPECT_TRUE(cap.has("base64ToBinaryBlob() returned NULL"));
  EXPECT_EQ(dec("", 0, &out), 1); // no blocks: the padding check fails
  char *o = nullptr;
  EXPECT_EQ(aesEncryptBuffer("x", &o, "AES-999-ECB", &kd->aesKeys[0], nullptr), 1);
  EXPECT_EQ(o, nullptr);
  EXPECT_TRUE(cap.has("Error - aesEncryptBuffer: initKrxCipher() failed. rc = 1"));
  EXPECT_EQ(aesEncryptBuffer(nullptr, &o, names[0], &kd->aesKeys[0], nullptr), 1);
  EXPECT_EQ(aesDecryptBuffer("AAAA", &o, names[0], nullptr, nullptr), 1);
}

} // namespace
