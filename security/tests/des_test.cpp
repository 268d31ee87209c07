// des_test.cpp - DES against FIPS 46's published vectors and libcrypto, the
// schedule properties the masking encoder relies on, the 40-bit and triple
// schedules, and the XOR masking.
#include "security/include/des_cipher.h"

#include <gtest/gtest.h>

#include <openssl/des.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

// Compares the DES code with published vectors and libcrypto, then checks its key schedules and
// the XOR masking. A schedule is built first, with 0 for encryption or 1 for decryption, and des
// then changes an 8-byte block in place. Each test therefore keeps or rebuilds the original block
// for comparison. The hex helper turns the vectors into bytes.
void hexTo(const char *h, unsigned char *out) {
  // Stops at the terminator and looks at every second character, so the text needs an even number
  // of digits and the output room for half as many bytes.
  for (int i = 0; h[2 * i]; ++i)
    out[i] = static_cast<unsigned char>(std::stoi(std::string(h + 2 * i, 2), nullptr, 16));
}

TEST(Des, PublishedVectors) {
  struct {
    const char *key, *plain, *cipher;
  } cases[] = {
      {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
      {"0101010101010101", "95F8A5E5DD31D900", "8000000000000000"},
      {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
      {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
  };
  for (auto &c : cases) {
    unsigned char key[8], blk[8], want[8];
    hexTo(c.key, key);
    hexTo(c.plain, blk);
    hexTo(c.cipher, want);
    des_key_schedule ks, kd;
    deskey(ks, key, 0);
    des(ks, blk);
    EXPECT_EQ(std::memcmp(blk, want, 8), 0) << c.key;
    // The block now holds the ciphertext, so running the decryption schedule over it must bring
    // the plaintext back.
    deskey(kd, key, 1);
    des(kd, blk);
    unsigned char plain[8];
    hexTo(c.plain, plain);
    EXPECT_EQ(std::memcmp(blk, plain, 8), 0) << c.key;
  }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
TEST(Des, AgreesWithLibcryptoOnRandomKeys) {
  std::mt19937 rng(46);
  for (int n = 0; n < 200; ++n) {
    unsigned char key[8], blk[8], ref[8];
    for (int i = 0; i < 8; ++i) {
      key[i] = static_cast<unsigned char>(rng());
      blk[i] = ref[i] = static_cast<unsigned char>(rng());
    }
    des_key_schedule ks;
    deskey(ks, key, 0);
    des(ks, blk);
    DES_key_schedule oks;
    DES_cblock k;
    std::memcpy(k, key, 8);
    // The unchecked call is needed because random keys mostly have wrong parity, which the
    // checking variant refuses.
    DES_set_key_unchecked(&k, &oks);
    DES_ecb_encrypt(reinterpret_cast<const_DES_cblock *>(ref), reinterpret_cast<DES_cblock *>(ref),
                    &oks, DES_ENCRYPT);
    ASSERT_EQ(std::memcmp(blk, ref, 8), 0) << n;
  }
}
#pragma GCC diagnostic pop

TEST(Des, ScheduleIgnoresParityAndDeskey56IsDeskey) {
  unsigned char a[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
  unsigned char b[8];
  // The lowest bit of each key byte is its parity bit, which DES leaves out of the schedule; 0x13
  // becomes 0x12 and the subkeys stay the same.
  for (int i = 0; i < 8; ++i)
    b[i] = a[i] ^ 1;
  des_key_schedule ka, kb, k56;
  deskey(ka, a, 0);
  deskey(kb, b, 0);
  deskey56(k56, a, 0);
  EXPECT_EQ(std::memcmp(ka, kb, sizeof ka), 0);
  EXPECT_EQ(std::memcmp(ka, k56, sizeof ka), 0);
}

TEST(Des, FortyBitScheduleRoundTripsAndUsesFewerBits) {
  unsigned char key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
  des_key_schedule e, d, full;
  deskey40(e, key, 0);
  deskey40(d, key, 1);
  deskey(full, key, 0);
  EXPECT_NE(std::memcmp(e, full, sizeof e), 0);
  for (int i = 0; i < 16; ++i) { // subkey bits 33-48 stay zero
    // The three masks cover 6 + 6 + 4 = 16 bits of the round's two words, which are the 16 subkey
    // bits from 33 to 48.
    EXPECT_EQ(e[i][0] & 0x3f, 0u);
    EXPECT_EQ(e[i][1] & 0x3f, 0u);
    EXPECT_EQ((e[i][1] >> 8) & 0x0f, 0u);
  }
  unsigned char blk[8] = {1, 2, 3, 4, 5, 6, 7, 8}, orig[8];
  std::memcpy(orig, blk, 8);
  des(e, blk);
  EXPECT_NE(std::memcmp(blk, orig, 8), 0);
  des(d, blk);
  EXPECT_EQ(std::memcmp(blk, orig, 8), 0);
}

TEST(Des, TripleWithOneKeyRepeatedIsSingleDes) {
  unsigned char k3[24];
  unsigned char key[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  // Triple DES encrypts, decrypts and encrypts again. With one key in all three places the first
  // two steps cancel out, which leaves a single encryption.
  for (int i = 0; i < 3; ++i)
    std::memcpy(k3 + 8 * i, key, 8);
  des3_key_schedule t, td;
  des3key(t, k3, 0);
  des3key(td, k3, 1);
  des_key_schedule single;
  deskey(single, key, 0);
  unsigned char a[8] = {'N', 'o', 'w', ' ', 'i', 's', ' ', 't'}, b[8];
  std::memcpy(b, a, 8);
  for (int i = 0; i < 3; ++i)
    des(t[i], a);
  des(single, b);
  EXPECT_EQ(std::memcmp(a, b, 8), 0);
  // The decryption schedules are also run in index order 0 to 2; the caller does not reverse them.
  for (int i = 0; i < 3; ++i)
    des(td[i], a);
  EXPECT_EQ(std::memcmp(a, "Now is t", 8), 0);
}

TEST(SimpleCrypt, UndoesItselfAndTerminates) {
  const unsigned char in[] = "the database password";
  unsigned char *m = simpleCrypt(in, sizeof in - 1);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m[sizeof in - 1], 0);
  EXPECT_NE(std::memcmp(m, in, sizeof in - 1), 0);
  // The length is passed again rather than measured, since a masked byte is zero wherever the data
  // equals the key byte.
  unsigned char *back = simpleCrypt(m, sizeof in - 1);
  // Comparing sizeof in bytes includes the terminator, which comes from the extra zeroed byte that
  // simpleCrypt allocates.
  EXPECT_EQ(std::memcmp(back, in, sizeof in), 0);
  free(m);
  free(back);
  // A count of zero gives a one-byte buffer holding the terminator, not null, and it must be freed
  // too.
  unsigned char *empty = simpleCrypt(in, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], 0);
  free(empty);
}

} // namespace
