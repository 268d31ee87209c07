// mask_test.cpp - the masking encoder: round trips over the sizes that
// change the layout, the text sizes other parts rely on, the three read
// forms, refusal of damaged texts, and the bit-level steps and tables.
#include "security/include/base64_blob.h"
#include "security/include/des_cipher.h"
#include "security/include/slapd_mask.h"
#include "security/src/mask_internal.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {

using namespace secutil::mask;

std::string mask(const std::string &v) {
  char *t = nullptr;
  EXPECT_EQ(_slapd_utils_encode(reinterpret_cast<const unsigned char *>(v.data()), (int)v.size(), &t), 0);
  std::string s = t ? t : "";
  _slapd_utils_encode_binary_free(&t);
  EXPECT_EQ(t, nullptr);
  return s;
}

int unmask(const std::string &text, std::string *out) {
  unsigned char *b = nullptr;
  int n = -1;
  int rc = _slapd_utils_decode_binary(text.c_str(), &b, &n);
  if (rc == 0 && b)
    out->assign(reinterpret_cast<char *>(b), n);
  else if (rc == 0)
    rc = -1; // success without a result
  _slapd_utils_decode_binary_free(&b);
  return rc;
}

TEST(Mask, RoundTripsAndSizes) {
  struct {
    int from, to;
    size_t textLen;
  } sizes[] = {{0, 48, 164}, {49, 64, 208}, {65, 80, 252}};
  for (auto &s : sizes)
    for (int n = s.from; n <= s.to; ++n) {
      std::string v;
      for (int i = 0; i < n; ++i)
        v.push_back(static_cast<char>(i * 37 + n));
      std::string t = mask(v);
      ASSERT_EQ(t.size(), s.textLen) << n;
      EXPECT_EQ(t.front(), '>');
      EXPECT_EQ(t[1], '1');
      EXPECT_EQ(t.back(), '<');
      EXPECT_EQ((size_t)_slapd_utils_getEncodedSize(n), s.textLen + 1);
      std::string back;
      ASSERT_EQ(unmask(t, &back), 0) << n;
      EXPECT_EQ(back, v) << n;
    }
}

TEST(Mask, BufferFormKeepsTheStringAndTheCallersText) {
  for (std::string v : {std::string(), std::string("secret"), std::string(47, 'p')}) {
    char *t = nullptr;
    ASSERT_EQ(_slapd_utils_encode_buffer(v.c_str(), &t), 0);
    EXPECT_EQ(strlen(t), 164u);
    std::string before = t;
    char *clear = nullptr;
    ASSERT_EQ(_slapd_utils_decode_buffer(t, &clear), 0);
    EXPECT_STREQ(clear, v.c_str());
    _slapd_utils_decode_buffer_free(&clear);
    EXPECT_EQ(before, t) << "the decoder must not change its input";
    ASSERT_EQ(_slapd_utils_decode_buffer(t, &clear), 0);
    EXPECT_STREQ(clear, v.c_str()) << "a second decode reads the same value";
    _slapd_utils_decode_buffer_free(&clear);
    _slapd_utils_encode_buffer_free(&t);
  }
}

TEST(Mask, UnmaskedTextsComeBackAsCopies) {
  for (const char *v : {"", "plain", ">no end", "no start<", "<>"}) {
    unsigned char *b = nullptr;
    int n = 0;
    ASSERT_EQ(_slapd_utils_decode_binary(v, &b, &n), 0);
    EXPECT_STREQ(reinterpret_cast<char *>(b), v);
    EXPECT_EQ(n, (int)strlen(v) + 1);
    free(b);
  }
}

TEST(Mask, ReadsTheXorAndPlainForms) {
  const std::string v = "database user password";
  unsigned char *x = simpleCrypt(reinterpret_cast<const unsigned char *>(v.data()), (int)v.size());
  char *b64 = binaryBlobToBase64(x, (int)v.size());
  std::string back;
  ASSERT_EQ(unmask(std::string(">0?") + b64 + "<", &back), 0);
  EXPECT_EQ(back, v);
  free(x);
  free(b64);
  b64 = binaryBlobToBase64(reinterpret_cast<const unsigned char *>(v.data()), (int)v.size());
  ASSERT_EQ(unmask(std::string(">2?") + b64 + "<", &back), 0);
  EXPECT_EQ(back, v);
  free(b64);
}

TEST(Mask, RefusesDamagedTexts) {
  std::string good = mask("secret");
  std::string back;
  // An unknown alphabet tag gives no result.
  std::string unknownTag = good;
  unknownTag[2] = 'Z';
  EXPECT_EQ(unmask(unknownTag, &back), -1);
  // Too short for the control area, a character outside the alphabet, a
  // framed text too short to hold a body.
  EXPECT_EQ(unmask(good.substr(0, 40) + "<", &back), 89);
  std::string badChar = good;
  badChar[50] = '*';
  EXPECT_EQ(unmask(badChar, &back), 89);
  EXPECT_EQ(unmask(">1<", &back), 89);
  EXPECT_EQ(unmask(">0?*<", &back), 89);
  char *t = nullptr;
  EXPECT_EQ(_slapd_utils_encode(reinterpret_cast<const unsigned char *>("x"), 1 << 24, &t), 89);
  EXPECT_EQ(t, nullptr);
}

TEST(MaskBits, DepositAndExtract) {
  struct {
    unsigned value, mask;
    unsigned char before, after;
  } cases[] = {{11, 0x56, 0x00, 0x46}, {11, 0xCC, 0xFF, 0xBF}, {39, 0x3F, 0xC0, 0xE7},
               {4, 0x3F, 0x00, 0x04},  {1, 0x80, 0x00, 0x80}};
  for (auto &c : cases) {
    unsigned char b = c.before;
    expandOnBitPattern(c.value, &b, c.mask, std::popcount(c.mask));
    EXPECT_EQ(b, c.after) << c.value << "/" << c.mask;
    EXPECT_EQ(collapseOnBitPattern(b, c.mask), c.value);
  }
}

TEST(MaskBits, LengthFieldAndSizes) {
  for (long n : {0L, 1L, 255L, 256L, 4097L, 0xFFFFFFL}) {
    unsigned char p[10];
    memset(p, 0xA5, sizeof p);
    scatterSize(n, p);
    EXPECT_EQ(gatherSize(p), n);
  }
  struct {
    long n;
    int B, k;
  } sizes[] = {{0, 96, 1}, {12, 96, 1}, {13, 96, 2}, {24, 96, 2}, {25, 96, 4},
               {48, 96, 4}, {49, 128, 4}, {64, 128, 4}, {65, 160, 4}};
  for (auto &s : sizes) {
    EXPECT_EQ(findBinaryDataBufferSize(s.n), s.B) << s.n;
    EXPECT_EQ(bitsPerCarrier(s.n, s.B), s.k) << s.n;
  }
}

TEST(MaskTables, HaveTheirForms) {
  auto check = [](const unsigned char *list, size_t count, int bits, bool distinct) {
    std::set<unsigned char> seen;
    for (size_t i = 0; i < count; ++i) {
      EXPECT_EQ(std::popcount(list[i]), bits);
      seen.insert(list[i]);
    }
    EXPECT_EQ(list[count], 0);
    if (distinct) {
      EXPECT_EQ(seen.size(), count);
    }
  };
  check(scatterArray4, 39, 4, true);
  check(scatterArray2, 26, 2, true);
  check(scatterArray1, 12, 1, false);
  std::set<char> tags;
  std::string standard = pBase64;
  for (int r = 0; r < encodingMax; ++r) {
    std::string a = encodings[r].alphabet;
    ASSERT_EQ(a.size(), 64u);
    EXPECT_EQ(std::set<char>(a.begin(), a.end()), std::set<char>(standard.begin(), standard.end()));
    EXPECT_EQ(std::string("<>= ").find(encodings[r].tag), std::string::npos);
    tags.insert(encodings[r].tag);
  }
  EXPECT_EQ(encodings[0].alphabet, standard);
  EXPECT_EQ(tags.size(), 16u);
  EXPECT_EQ(encodings[encodingMax].alphabet, nullptr);
  for (int s = 0; s <= kMaxSelector; ++s) {
    unsigned char *k = makeKey(s);
    ASSERT_NE(k, nullptr);
    free(k);
  }
}

} // namespace
