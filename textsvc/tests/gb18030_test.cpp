/*
 * gb18030_test.cpp - the GB18030 converters against the C library's iconv
 * over every two-byte code, every four-byte code of the Basic Multilingual
 * Plane and every BMP value, the computed four-byte codes of the
 * supplementary planes, and the converter contract at code boundaries.
 *
 * Where the library deliberately differs from iconv, the difference has a
 * test of its own: U+FFFF means "unmappable" in every table, so it is "?"
 * both ways; a table holds UCS-2 values only, so the few two-byte codes
 * iconv reads as supplementary characters are unmappable, and those
 * characters get their computed four-byte codes.
 */
#include <cerrno>

#include "textsvc/tests/iconv_ref.h"
#include "textsvc/tests/tis_test_env.h"

using namespace tistest;

namespace {

std::string four_byte(uint32_t linear) {
  return {static_cast<char>(linear / 12600 + 0x81), static_cast<char>(linear / 1260 % 10 + 0x30),
          static_cast<char>(linear / 10 % 126 + 0x81), static_cast<char>(linear % 10 + 0x30)};
}

class Gb18030 : public TisTest {
protected:
  void SetUp() override {
    TisTest::SetUp();
    cs_ = open("GB18030");
    ASSERT_NE(cs_, nullptr);
    ASSERT_EQ(cs_->kind, TIS_KIND_GB18030);
  }
  // Our decoding of one code, compared with iconv's; returns a description
  // of a difference, empty when none.
  std::string check_decode(const std::string &code) {
    std::string want;
    if (dec_.run(code, &want) != 0) return {};
    std::u32string chars = as_utf32(want);
    if (code.size() == 2 && chars.size() == 1 && chars[0] >= 0x10000) {
      beyond_.push_back({code, chars[0]});
      chars.assign(1, U'?');
    }
    std::u16string units;
    for (char32_t c : chars) {
      if (c < 0x10000) {
        units += static_cast<char16_t>(c);
      } else {
        units += static_cast<char16_t>(0xD800 | (c - 0x10000) >> 10);
        units += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
      }
    }
    std::string want8;
    for (char32_t c : chars) want8 += utf8_of(c);
    Result w = to_ucs2(cs_, code), u = to_utf8(cs_, code);
    if (w.rc != 0 || w.consumed != code.size() || w.units != units || u.out != want8)
      return "decode " + hex(code);
    return {};
  }
  std::string check_encode(char32_t c) {
    std::string want;
    const std::string in32(reinterpret_cast<const char *>(&c), 4);
    if (enc_.run(in32, &want) != 0) want = "?";
    std::u16string units;
    if (c < 0x10000) {
      units = std::u16string(1, static_cast<char16_t>(c));
    } else {
      units += static_cast<char16_t>(0xD800 | (c - 0x10000) >> 10);
      units += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    }
    Result r = from_ucs2(cs_, units), r8 = from_utf8(cs_, utf8_of(c));
    if (r.rc != 0 || r.out != want || r8.out != want) {
      char t[16];
      std::snprintf(t, sizeof t, "U+%04X", static_cast<unsigned>(c));
      return std::string("encode ") + t + " -> " + hex(r.out) + " want " + hex(want);
    }
    return {};
  }
  void report(std::vector<std::string> &m, std::string what) {
    if (!what.empty() && m.size() < 20) m.push_back(std::move(what));
  }

  tis_cs_t cs_ = nullptr;
  // Two-byte codes iconv reads as supplementary characters.
  std::vector<std::pair<std::string, char32_t>> beyond_;
  Iconv dec_{"UTF-32LE", "GB18030"}, enc_{"GB18030", "UTF-32LE"};
};

TEST_F(Gb18030, EveryBmpCodeAndValueAsIconv) {
  ASSERT_TRUE(dec_.ok() && enc_.ok());
  std::vector<std::string> m;
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead)
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail)
      if (trail != 0x7F)
        report(m, check_decode({static_cast<char>(lead), static_cast<char>(trail)}));
  // Four-byte codes of the BMP: linear indexes 0 (U+0080) to 39418
  // (U+FFFE); U+FFFF has a test of its own.
  for (uint32_t l = 0; l < 39419; ++l) report(m, check_decode(four_byte(l)));
  for (char32_t c = 0x80; c < 0xFFFF; ++c)
    if (c < 0xD800 || c > 0xDFFF) report(m, check_encode(c));
  for (const std::string &s : m) ADD_FAILURE() << s;
}

TEST_F(Gb18030, UFFFFIsUnmappableBothWays) {
  std::string want;
  ASSERT_EQ(dec_.run("\x84\x31\xA4\x39", &want), 0);
  EXPECT_EQ(as_utf32(want), U"\uFFFF"); // iconv's reading
  EXPECT_EQ(to_ucs2(cs_, "\x84\x31\xA4\x39").units, u"?");
  EXPECT_EQ(from_ucs2(cs_, u"\uFFFF").out, "?");
  EXPECT_EQ(from_utf8(cs_, "\xEF\xBF\xBF").out, "?");
  EXPECT_EQ(tis_check_subs(cs_), 3);
}

// iconv reads a few two-byte codes (FE51 and others) as supplementary
// characters and writes those characters with them; a table of UCS-2
// values cannot say so: the codes are "?", the characters get their
// computed four-byte codes.
TEST_F(Gb18030, TwoByteCodesOfSupplementaryCharacters) {
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead)
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail)
      check_decode({static_cast<char>(lead), static_cast<char>(trail)});
  ASSERT_FALSE(beyond_.empty());
  for (const auto &[code, c] : beyond_) {
    EXPECT_EQ(to_utf8(cs_, code).out, "?") << hex(code);
    EXPECT_EQ(from_utf8(cs_, utf8_of(c)).out, four_byte(c + 123464)) << hex(code);
  }
  EXPECT_EQ(to_ucs2(cs_, "\xFE\x51").units, u"?");
  EXPECT_EQ(from_ucs2(cs_, u"\U00020087").out, "\x95\x32\x90\x31");
}

// Supplementary characters are computed: linear index = code point + 123464.
TEST_F(Gb18030, SupplementaryPlanesByArithmetic) {
  std::vector<std::string> m;
  for (char32_t c = 0x10000; c <= 0x10FFFF; c += 241) {
    report(m, check_encode(c));
    report(m, check_decode(four_byte(c + 123464)));
  }
  for (const std::string &s : m) ADD_FAILURE() << s;
  EXPECT_EQ(to_ucs2(cs_, "\x90\x30\x81\x30").units, u"\U00010000");
  EXPECT_EQ(from_ucs2(cs_, u"\U0010FFFF").out, "\xE3\x32\x9A\x35");
  EXPECT_EQ(from_utf8(cs_, "\xF0\x9F\x98\x80").out, from_ucs2(cs_, u"\xD83D\xDE00").out);
  // Four-byte codes between the BMP and U+10000, and past U+10FFFF.
  EXPECT_EQ(to_utf8(cs_, "\x85\x30\x81\x30" "\xE3\x32\x9A\x36").out, "??");
  EXPECT_EQ(tis_check_subs(cs_), 2);
}

TEST_F(Gb18030, FirstFourByteCodeIsU0080) {
  EXPECT_EQ(to_ucs2(cs_, "\x81\x30\x81\x30").units, u"\u0080");
  EXPECT_EQ(from_ucs2(cs_, u"\u0080").out, "\x81\x30\x81\x30");
  EXPECT_EQ(tis_check_subs(cs_), 0);
}

// The converter contract where a code is cut by the end of the input or of
// the output.
TEST_F(Gb18030, IncompleteInputAndFullOutput) {
  Result r = to_ucs2(cs_, "A\xB0");
  EXPECT_EQ(r.rc, TIS_CONV_INCOMPLETE);
  EXPECT_EQ(r.consumed, 1u);
  r = to_ucs2(cs_, "\x90\x30\x81");
  EXPECT_EQ(r.rc, TIS_CONV_INCOMPLETE);
  EXPECT_EQ(r.consumed, 0u);
  // Room for one unit, a surrogate pair next: nothing written.
  r = to_ucs2(cs_, "\x90\x30\x81\x30", 1);
  EXPECT_EQ(r.rc, TIS_CONV_OUTPUT_FULL);
  EXPECT_EQ(r.consumed, 0u);
  EXPECT_TRUE(r.units.empty());
  r = from_ucs2(cs_, u"\u4E00", 1);
  EXPECT_EQ(r.rc, TIS_CONV_OUTPUT_FULL);
  EXPECT_EQ(r.consumed, 0u);
  r = from_ucs2(cs_, u"a\u0080", 4);
  EXPECT_EQ(r.rc, TIS_CONV_OUTPUT_FULL);
  EXPECT_EQ(r.out, "a");
}

TEST_F(Gb18030, SurrogatesFromUcs2) {
  EXPECT_EQ(from_ucs2(cs_, u"\xD83D\xDE00").out, "\x94\x39\xFC\x36");
  Result r = from_ucs2(cs_, u"x\xD83D");
  EXPECT_EQ(r.rc, TIS_CONV_INCOMPLETE);
  EXPECT_EQ(r.consumed, 1u);
  // A high surrogate before a non-surrogate: one "?" for both units.
  r = from_ucs2(cs_, u"\xD83D" "A");
  EXPECT_EQ(r.out, "?");
  EXPECT_EQ(r.consumed, 2u);
  EXPECT_EQ(from_ucs2(cs_, u"\xDE00").out, "?");
  EXPECT_EQ(tis_check_subs(cs_), 2);
}

// A value without a range right after a two-byte code is a "?", not a
// repeat of the code before it.
TEST_F(Gb18030, UnmappedValueAfterTwoByteCode) {
  EXPECT_EQ(from_utf8(cs_, "\xE4\xB8\x80\xED\xA0\x80").out, "\xD2\xBB?");
  EXPECT_EQ(from_ucs2(cs_, u"\u4E00\uFFFF").out, "\xD2\xBB?");
  EXPECT_EQ(tis_check_subs(cs_), 2);
}

// Bytes that cannot continue a code: the lead byte alone becomes "?" and
// the bytes after it are read again, so ASCII after a stray lead survives
// and no byte run is taken for a code it is not.
TEST_F(Gb18030, BadContinuationKeepsFollowingBytes) {
  struct Case {
    const char *in, *out;
    int subs;
  } cases[] = {
      {"\x81 x", "? x", 1},
      {"\x81\x7F", "?\x7F", 1},
      {"\x81\xFF", "??", 2},
      {"\x81\x30\x20\x30", "?0 0", 1},
      {"\x81\x30\x81 ", "?0? ", 2},
      {"\x80\xFF", "??", 2},
  };
  for (const Case &c : cases) {
    Result r = to_utf8(cs_, c.in);
    EXPECT_EQ(r.out, c.out) << hex(c.in);
    EXPECT_EQ(tis_check_subs(cs_), c.subs) << hex(c.in);
  }
}

} // namespace
