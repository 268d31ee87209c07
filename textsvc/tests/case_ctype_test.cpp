/*
 * case_ctype_test.cpp - case mapping and character classes against the
 * Unicode data for every BMP code point (the expected answers come from a
 * Python run of unidata_expect.py, written apart from the table
 * generator), and the string functions built on them.
 */
#include <cstdio>
#include <cstring>

#include "textsvc/include/tis_case.h"
#include "textsvc/include/tis_ctype.h"
#include "textsvc/tests/tis_test_env.h"

using namespace tistest;

namespace {

struct Expected {
  unsigned upper, lower, mask;
};

std::vector<Expected> expected_from_python() {
  std::vector<Expected> all;
  const std::string cmd = std::string("'") + TEXTSVC_PYTHON + "' '" + TEXTSVC_UNIDATA_EXPECT + "'";
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return all;
  Expected e;
  while (std::fscanf(p, "%x %x %x", &e.upper, &e.lower, &e.mask) == 3) all.push_back(e);
  pclose(p);
  return all;
}

int class_mask(uint32_t c) {
  int (*const fns[])(uint32_t) = {tis_iswupper, tis_iswlower, tis_iswdigit, tis_iswspace,
                                  tis_iswpunct, tis_iswcntrl, tis_iswblank, tis_iswxdigit,
                                  tis_iswalpha, tis_iswalnum, tis_iswgraph, tis_iswprint};
  int m = 0;
  for (int i = 0; i < 12; ++i)
    if (fns[i](c)) m |= 1 << i;
  return m;
}

TEST(UnicodeTables, EveryBmpCodePointAgreesWithUnicodeData) {
  const std::vector<Expected> want = expected_from_python();
  ASSERT_EQ(want.size(), 0x10000u);
  int reported = 0;
  for (uint32_t c = 0; c < 0x10000; ++c) {
    const auto wc = static_cast<tis_wchar_t>(c);
    const unsigned up = tis_towupper(nullptr, wc), low = tis_towlower(nullptr, wc);
    const unsigned m = static_cast<unsigned>(class_mask(c));
    if ((up != want[c].upper || low != want[c].lower || m != want[c].mask) && reported++ < 20)
      ADD_FAILURE() << std::hex << "U+" << c << ": upper " << up << " lower " << low << " mask "
                    << m << ", want " << want[c].upper << " " << want[c].lower << " "
                    << want[c].mask;
    if (m != uniQueryCharType(c)->mask && reported++ < 20) ADD_FAILURE() << std::hex << c;
  }
}

TEST(UnicodeTables, CaseRows) {
  struct Row {
    tis_wchar_t c, upper, lower;
  } rows[] = {
      {0x00FF, 0x0178, 0x00FF}, {0x00B5, 0x00B5, 0x00B5}, {0x0430, 0x0410, 0x0430},
      {0xFF41, 0xFF21, 0xFF41}, {0x4E00, 0x4E00, 0x4E00}, {0x1E00, 0x1E00, 0x1E01},
      {0x1E01, 0x1E00, 0x1E01}, {0x0130, 0x0130, 0x0130}, {0x0131, 0x0131, 0x0131},
      {0x017F, 0x017F, 0x017F}, {0x0182, 0x0182, 0x0183}, {0x01CD, 0x01CD, 0x01CE},
      {0x0178, 0x0178, 0x00FF}, {0x0410, 0x0410, 0x0430},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(tis_towupper(nullptr, r.c), r.upper) << std::hex << r.c;
    EXPECT_EQ(tis_towlower(nullptr, r.c), r.lower) << std::hex << r.c;
  }
}

TEST(UnicodeTables, ClassRows) {
  EXPECT_EQ(tis_iswdigit(0x0660), 0);
  EXPECT_EQ(tis_iswalnum(0x0660), 1);
  EXPECT_EQ(tis_iswspace(0x200B), 1);
  EXPECT_EQ(tis_iswblank(0x3000), 0);
  EXPECT_EQ(tis_iswupper(0x41), 1);
  EXPECT_EQ(tis_iswxdigit(0x41), 1);
  EXPECT_EQ(tis_iswprint(0x09), 0);
  // Supplementary planes up to U+E01EF.
  EXPECT_EQ(tis_iswalpha(0x20000), 1);
  EXPECT_EQ(tis_iswupper(0x1D400), 1);
  EXPECT_EQ(tis_iswgraph(0xE0100), 1);
  EXPECT_EQ(tis_iswgraph(0xE01F0), 0);
  EXPECT_EQ(tis_iswprint(0x110000), 0);
  // Properties and attribute queries.
  EXPECT_EQ(uniQueryChar(0x0663, TIS_CQ_DIGIT | 3), 1);
  EXPECT_EQ(uniQueryChar(0x41, TIS_CQ_CATEGORY | 1), 1);
  EXPECT_EQ(uniQueryChar(0x05D0, TIS_CQ_BIDI | 2), 1);
  EXPECT_EQ(uniQueryChar(0x0301, 0x10000 | TIS_CT_GRAPH), 1);
  EXPECT_EQ(uniQueryChar(0x41, 0x10000), 0);
  EXPECT_EQ(uniQueryChar(0x41, 0x80040000u), 0);
}

class CaseStrings : public TisTest {};

TEST_F(CaseStrings, MapInPlace) {
  tis_cs_t utf8 = open("UTF-8");
  char text[] = "stra\xC3\x9F" "e \xC3\xA0\xC3\xBF";
  // U+00DF has no simple upper-case partner; U+00FF's partner U+0178 has
  // the same UTF-8 length.
  EXPECT_STREQ(tis_strupper(utf8, nullptr, text), "STRA\xC3\x9F" "E \xC3\x80\xC5\xB8");
  EXPECT_STREQ(tis_strlower(utf8, nullptr, text), "stra\xC3\x9F" "e \xC3\xA0\xC3\xBF");
  // An invalid sequence ends the mapping.
  char bad[] = "ab\xFF" "cd";
  EXPECT_STREQ(tis_strupper(utf8, nullptr, bad), "AB\xFF" "cd");
  // A double-byte code set: fullwidth letters are two-byte codes.
  tis_cs_t sjis = open("SJIS");
  char wide[] = "a\x82\x81z"; // a, FULLWIDTH SMALL A, z
  EXPECT_STREQ(tis_strupper(sjis, nullptr, wide), "A\x82\x60Z");
  // EBCDIC: no byte is ASCII; "a" is 0x81.
  tis_cs_t eb = open("IBM1047");
  char e[] = "\x81\xC2";
  EXPECT_STREQ(tis_strupper(eb, nullptr, e), "\xC1\xC2");
  tis_wchar_t w[] = {'a', 0x0430, 0xFF41, 0x4E00, 0};
  tis_wcsupper(nullptr, w);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(w)), u"A\u0410\uFF21\u4E00");
}

TEST_F(CaseStrings, Compare) {
  auto w = [](const char16_t *s) { return reinterpret_cast<const tis_wchar_t *>(s); };
  EXPECT_EQ(tis_wcsicmp(0, nullptr, w(u"abc"), w(u"ABC")), 0);
  EXPECT_LT(tis_wcsicmp(0, nullptr, w(u"abc"), w(u"ABD")), 0);
  EXPECT_LT(tis_wcsicmp(0, nullptr, w(u"ab"), w(u"abc")), 0);
  EXPECT_LT(tis_wcsicmp(0, nullptr, w(u"ab"), w(u"ab\u0100")), 0);
  EXPECT_EQ(tis_wcsnicmp(nullptr, w(u"abX"), w(u"ABY"), 2), 0);
  EXPECT_EQ(tis_wcsnicmp(nullptr, w(u"a"), w(u"b"), 0), 0);
  tis_cs_t utf8 = open("UTF-8");
  EXPECT_EQ(tis_stricmp(utf8, nullptr, "Stra\xC3\x80", "sTRA\xC3\xA0"), 0);
  EXPECT_GT(tis_stricmp(utf8, nullptr, "abc", "AB"), 0);
  EXPECT_EQ(tis_strnicmp(utf8, nullptr, "abX", "ABY", 2), 0);
  EXPECT_EQ(tis_strnicmp(utf8, nullptr, "abX", "ABY", 0), 0);
  EXPECT_NE(tis_strnicmp(utf8, nullptr, "abX", "ABY", 3), 0);
  // A double-byte character against a single byte: lower-cased values.
  tis_cs_t sjis = open("SJIS");
  EXPECT_EQ(tis_stricmp(sjis, nullptr, "\x82\x60", "A"), 0xFF41 - 'a');
  EXPECT_EQ(tis_stricmp(sjis, nullptr, "x\x82\x60", "X\x82\x81"), 0);
  // A count that ends inside a character: the character is not decoded.
  EXPECT_EQ(tis_strnicmp(sjis, nullptr, "\x82\x60", "\x82\x81", 1), 0);
}

class ByteTypes : public TisTest {};

TEST_F(ByteTypes, DoubleByteText) {
  tis_cs_t sjis = open("SJIS");
  const char *t = "a\x82\x60" "b";
  EXPECT_EQ(tis_mbsbtype(sjis, t, 0), 0);
  EXPECT_EQ(tis_mbsbtype(sjis, t, 1), 1);
  EXPECT_EQ(tis_mbsbtype(sjis, t, 2), 2);
  EXPECT_EQ(tis_mbsbtype(sjis, t, 3), 0);
  EXPECT_EQ(tis_mbsbtype(sjis, t, 4), -1);
  // Past the terminator: never read.
  EXPECT_EQ(tis_mbsbtype(sjis, t, 40), -1);
  EXPECT_EQ(tis_ismbs1st(sjis, t, t + 1), 1);
  EXPECT_EQ(tis_ismbs1st(sjis, t, t + 2), 0);
  // Four-byte codes of GB18030, in the BMP and beyond it.
  tis_cs_t gb = open("GB18030");
  const char *g = "a\x81\x30\x81\x30\x90\x30\x81\x30";
  const int want[] = {0, 1, 2, 2, 2, 1, 2, 2, 2, -1};
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(tis_mbsbtype(gb, g, i), want[i]) << i;
  // An invalid byte before the target counts as one byte.
  tis_cs_t utf8 = open("UTF-8");
  EXPECT_EQ(tis_mbsbtype(utf8, "\xFF\xC3\xA0", 1), 1);
  EXPECT_EQ(tis_mbsbtype(utf8, "\xFF\xC3\xA0", 0), -1);
}

} // namespace
