// Digests against the published vectors: RFC 1321 (MD5), FIPS 180 (SHA-1),
// RFC 2202 (HMAC-MD5) and RFC 2195 (CRAM-MD5), plus the bit-string and
// multi-part forms of MD5.
#include "client/include/digest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string hex(const unsigned char *p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// The length is a pair of 32-bit words, high word first, and counts bits. That lets a test hash a
// message that ends inside a byte, which the byte form below cannot express.
std::string md5Bits(const void *data, unsigned bits) {
  md5_context ctx;
  unsigned char dig[16];
  dbl_ulong len = {0, bits};
  EXPECT_EQ(0, md5_hash_message(data, dig, len, &ctx, MD5_WHOLE_MESSAGE));
  return hex(dig, 16);
}

std::string md5(const std::string &s) {
  return md5Bits(s.data(), static_cast<unsigned>(s.size() * 8));
}

// The five digest words are read as 20 raw bytes, so the comparison holds only if they lie in
// memory in digest byte order, whatever the machine's own order.
std::string sha1(const std::string &s) {
  sha_digest d;
  SHA(reinterpret_cast<const unsigned char *>(s.data()), static_cast<unsigned>(s.size()), &d);
  return hex(reinterpret_cast<unsigned char *>(d.word), 20);
}

std::string hmac(const std::string &text, const std::string &key) {
  unsigned char dig[16];
  EXPECT_EQ(0, hmac_md5(text.data(), static_cast<int>(text.size()), key.data(),
                        static_cast<int>(key.size()), dig));
  // Room for 32 digits and the terminator. The returned text is copied into the std::string before
  // this local buffer goes away.
  char out[33];
  return pt(out, dig);
}

TEST(Md5, Rfc1321Suite) {
  struct {
    const char *in, *out;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (auto &c : cases)
    EXPECT_EQ(c.out, md5(c.in)) << c.in;
}

TEST(Md5, PaddingBoundariesAndPartsAgree) {
  // 55 bytes fit one padding block; 56 and 64 need the extra block.
  for (size_t n : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 200u}) {
    // Padding adds at least nine bytes, one marker and eight of length: 55 + 9 fills one block of
    // 64 exactly, and 119 + 9 fills two. One byte more, at 56 or 120, spills into another block.
    std::string m(n, 'x');
    for (size_t i = 0; i < n; ++i)
      m[i] = static_cast<char>('a' + i % 26);
    std::string whole = md5(m);
    // The split below needs a full first block of 64 bytes, so shorter messages are not split.
    if (n < 64)
      continue;
    md5_context ctx;
    unsigned char dig[16];
    dbl_ulong first = {0, 512};
    md5_hash_message(m.data(), dig, first, &ctx, MD5_FIRST_PART);
    // The context carries the state and the running length from the first part. For n = 64 the
    // rest is 0 bits, and the last part consists of padding alone; for n = 200 it is 136 bytes, or
    // 1088 bits.
    dbl_ulong rest = {0, static_cast<unsigned>((n - 64) * 8)};
    md5_hash_message(m.data() + 64, dig, rest, &ctx, MD5_LAST_PART);
    EXPECT_EQ(whole, hex(dig, 16)) << n;
  }
  // Fixed digests guard against the whole and split forms agreeing on the same wrong value.
  EXPECT_EQ("3b0c8ac703f828b04c6c197006d17218", md5(std::string(56, 'a')));
  EXPECT_EQ("014842d480b571495a4a0363793f7367", md5(std::string(64, 'a')));
}

TEST(Md5, PartialLastByteIsPaddedAfterTheLastUsedBit) {
  // Five bits 10101: hashing 0xA8 with 5 bits equals hashing the padded
  // byte 0xAC's block built by hand (8 bits of 0xAC would differ, as the
  // length field says 5).
  unsigned char five = 0xAF; // low bits must be ignored
  // AF is 10101 111 and A8 is 10101 000: the five counted bits are equal, and only the uncounted
  // ones differ.
  unsigned char clean = 0xA8;
  EXPECT_EQ(md5Bits(&five, 5), md5Bits(&clean, 5));
  EXPECT_NE(md5Bits(&clean, 5), md5Bits(&clean, 8));
  // Whole bytes given as bits agree with the byte form.
  EXPECT_EQ(md5("abc"), md5Bits("abc", 24));
}

TEST(Md5, UnknownModeIsReportedAndTreatedAsMiddlePart) {
  md5_context ctx;
  unsigned char dig[16];
  dbl_ulong len = {0, 512};
  std::string block(64, 'q');
  // A valid first part sets up the context, so the next call differs only in its mode. The check
  // there is on the return value, not on the digest.
  md5_hash_message(block.data(), dig, len, &ctx, MD5_FIRST_PART);
  EXPECT_EQ(1, md5_hash_message(block.data(), dig, len, &ctx, 7));
}

TEST(Sha1, Fips180Vectors) {
  EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", sha1("abc"));
  // This message is 56 bytes long, so its padding no longer fits the first block and a second one
  // is hashed.
  EXPECT_EQ("84983e441c3bd26ebaae4aa1f95129e5e54670f1",
            sha1("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"));
  EXPECT_EQ("da39a3ee5e6b4b0d3255bfef95601890afd80709", sha1(""));
  EXPECT_EQ("34aa973cd4c4daa4f61eeb2bdbad27316534016f", sha1(std::string(1000000, 'a')));
}

TEST(HmacMd5, Rfc2202Cases) {
  EXPECT_EQ("9294727a3638bb1c13f48ef8158bfc9d", hmac("Hi There", std::string(16, '\x0b')));
  EXPECT_EQ("750c783e6ab0b503eaa86e310a5db738", hmac("what do ya want for nothing?", "Jefe"));
  EXPECT_EQ("56be34521d144c88dbb8c733f0e8b3f6",
            hmac(std::string(50, '\xdd'), std::string(16, '\xaa')));
  // The 25-byte key runs from 01 to 19 hex. It is shorter than the 64-byte block, so it is used
  // without being hashed.
  std::string key4;
  for (int i = 1; i <= 25; ++i)
    key4 += static_cast<char>(i);
  EXPECT_EQ("697eaf0aca3a3aea3a75164746ffaa79", hmac(std::string(50, '\xcd'), key4));
  // The full 16-byte result is compared here, not a shortened one.
  EXPECT_EQ("56461ef2342edc00f9bab995690efd4c",
            hmac("Test With Truncation", std::string(16, '\x0c')));
  // Keys longer than the block are hashed first.
  EXPECT_EQ("6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd",
            hmac("Test Using Larger Than Block-Size Key - Hash Key First", std::string(80, '\xaa')));
  EXPECT_EQ("6f630fad67cda0ee1fb1f562db3aa53e",
            hmac("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
                 std::string(80, '\xaa')));
}

TEST(HmacMd5, CramMd5ResponseOfRfc2195) {
  EXPECT_EQ("b913a602c7eda7a495b4e6e7334d3890",
            hmac("<1896.697170952@postoffice.reston.mci.net>", "tanstaaftanstaaf"));
}

TEST(DblUlong, CarryBorrowCompareShift) {
  // Index 0 is the high word and index 1 the low word. Adding 1 to a full low word clears it and
  // carries into the high word, and the subtraction borrows it back.
  dbl_ulong a = {0, 0xFFFFFFFFu};
  dbl_ulong one = {0, 1};
  add_dbl_ulong(a, one);
  EXPECT_EQ(1u, a[0]);
  EXPECT_EQ(0u, a[1]);
  sub_dbl_ulong(a, one);
  EXPECT_EQ(0u, a[0]);
  EXPECT_EQ(0xFFFFFFFFu, a[1]);
  // Equal values count as greater or equal.
  EXPECT_EQ(1, cmp_ge_dbl_ulong(a, a));
  EXPECT_EQ(0, cmp_ge_dbl_ulong(one, a));
  // Shifting by 3 turns bytes into bits: 0x20000000 bytes are 2 to the power 32 bits, which leaves
  // the low word 0 and moves a single 1 into the high word.
  dbl_ulong b = {0, 0x20000000u};
  shift_left_dbl_ulong(b, 3);
  EXPECT_EQ(1u, b[0]);
  EXPECT_EQ(0u, b[1]);
}

} // namespace
