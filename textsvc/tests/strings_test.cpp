/*
 * strings_test.cpp - code-set-aware byte-string functions in a double-byte
 * code set, and the 16-bit wide-string functions.
 *
 * In Shift-JIS 0x83 0x5C is one character whose trail byte is the
 * backslash; 0x82 0xA0 (HIRAGANA A) and 0x82 0xA2 (HIRAGANA I) are others.
 */
#include <algorithm>
#include <cstring>

#include "textsvc/include/tis_string.h"
#include "textsvc/tests/tis_test_env.h"

using namespace tistest;

namespace {
// Six bytes and a terminator, so a limit of 3 or 5 cuts a character in half and a limit of 4 falls
// between two.
const char kThree[] = "\x82\xA0\x82\xA2\x83\x5C"; // three two-byte characters
}

class SjisStrings : public TisTest {
protected:
  // The base SetUp must run first, because it sets the TISDIR that open relies on. A null handle
  // is a fatal failure here, so no test body runs without its table.
  void SetUp() override {
    TisTest::SetUp();
    cs = open("SJIS");
    ASSERT_NE(cs, nullptr);
  }
  // Not freed here: open records the handle and the base TearDown releases it.
  tis_cs_t cs = nullptr;
};

TEST_F(SjisStrings, CopiesKeepWholeCharacters) {
  char out[8];
  std::memset(out, 'X', sizeof out);
  // Two characters fill four bytes and the third needs two where one is left, so the fifth byte
  // becomes zero instead of a lone 0x83.
  tis_strncpy(cs, out, kThree, 5);
  EXPECT_EQ(Bytes(out, 5), Bytes("\x82\xA0\x82\xA2\0", 5));
  std::memset(out, 'X', sizeof out);
  tis_strncpy(cs, out, kThree, 4);
  EXPECT_EQ(Bytes(out, 5), "\x82\xA0\x82\xA2X"); // full: no terminator
  tis_strncpy(cs, out, "ab", 5);
  EXPECT_STREQ(out, "ab");
  // The count limits the bytes taken from the source, not the size of out: of three bytes only the
  // first character fits, and the terminator follows at out[4].
  tis_strncat(cs, out, kThree, 3);
  EXPECT_EQ(Bytes(out, 5), Bytes("ab\x82\xA0\0", 5));
  // Single-byte sets copy bytes like strncpy.
  tis_cs_t latin1 = open("ISO88591");
  std::memset(out, 'X', sizeof out);
  tis_strncpy(latin1, out, "\xE9\xE8\xE7", 2);
  EXPECT_EQ(Bytes(out, 3), "\xE9\xE8X");
}

TEST_F(SjisStrings, LengthsCountWholeCharacters) {
  // The result is in bytes, not characters. A limit of 3 splits the second character, so only the
  // first one's two bytes count.
  EXPECT_EQ(tis_strnlen(cs, "\x82\xA0\x82\xA2", 3), 2u);
  EXPECT_EQ(tis_strnlen(cs, "\x82\xA0\x82\xA2", 10), 4u);
  EXPECT_EQ(tis_strnlen(cs, "a\x82\xA0", 2), 1u);
}

TEST_F(SjisStrings, SearchesSkipTrailBytes) {
  // The literal is split because b is a hex digit and would be read as part of the \x5C escape.
  // The real backslash is at offset 4; the one at offset 2 is a trail byte.
  const char text[] = "a\x83\x5C" "b\\c";
  EXPECT_EQ(tis_strchr(cs, text, '\\'), text + 4);
  EXPECT_EQ(tis_strchr(cs, "\x83\x5C", '\\'), nullptr);
  EXPECT_EQ(tis_strchr(cs, text, 0), text + 6);
  const char tail[] = "\\\x83\x5C";
  // A plain byte scan from the end would stop at offset 2, inside the last character.
  EXPECT_EQ(tis_strrchr(cs, tail, '\\'), tail);
  EXPECT_EQ(tis_strrchr(cs, tail, 0), tail + 3);
  // The bytes 0x5C and c do match at offset 1, but that is the middle of a character, so it is no
  // hit.
  EXPECT_EQ(tis_strstr(cs, "\x83\x5C" "c", "\\c"), nullptr);
  const char hay[] = "x\x83\x5C\\c";
  EXPECT_EQ(tis_strstr(cs, hay, "\\c"), hay + 3);
  EXPECT_EQ(tis_strstr(cs, hay, ""), hay);
  EXPECT_EQ(tis_strstr(cs, hay, "\x83\x5C"), hay + 1);
}

TEST_F(SjisStrings, SetsCompareWholeCharacters) {
  // The set holds the character 0x83 0x5C, not the bytes 0x83 and 0x5C.
  const char set[] = "\x83\x5C,";
  // The lone backslash at offset 2 is not in the set, so the span runs on to the two-byte
  // character at offset 3.
  EXPECT_EQ(tis_strcspn(cs, "ab\\\x83\x5C", set), 3u);
  EXPECT_EQ(tis_strspn(cs, ",\x83\x5C\\", set), 3u);
  const char text[] = "\\\x82\xA0,x";
  EXPECT_EQ(tis_strpbrk(cs, text, set), text + 3);
  EXPECT_EQ(tis_strpbrk(cs, "abc", set), nullptr);
}

TEST_F(SjisStrings, TokensSkipEmptyFields) {
  char text[] = ",a,,b,";
  char *save = nullptr;
  EXPECT_STREQ(tis_strtok(cs, text, ",", &save), "a");
  EXPECT_STREQ(tis_strtok(cs, nullptr, ",", &save), "b");
  // Only the trailing comma is left, which gives the end of the text and not an empty token.
  EXPECT_EQ(tis_strtok(cs, nullptr, ",", &save), nullptr);
  // A delimiter character's bytes inside another character do not split.
  char wide[] = "\x83\x5C\\x";
  // A non-null text starts afresh, whatever the previous run left in save.
  EXPECT_STREQ(tis_strtok(cs, wide, "\\", &save), "\x83\x5C");
  EXPECT_STREQ(tis_strtok(cs, nullptr, "\\", &save), "x");
}

namespace {
// The argument must be non-null and end in a zero unit, since the string constructor measures it.
std::u16string w(const tis_wchar_t *s) { return std::u16string(reinterpret_cast<const char16_t *>(s)); }
}

TEST(WideStrings, BehaveAsTheCLibrarysOn16BitUnits) {
  tis_wchar_t buf[16];
  const tis_wchar_t a[] = {'a', 0};
  const tis_wchar_t abc[] = {'a', 'b', 0xFFFE, 0};
  // A filler other than zero tells the padding that tis_wcsncpy writes up to its count from units
  // it must leave alone.
  std::fill(std::begin(buf), std::end(buf), 0x7777);
  tis_wcsncpy(buf, a, 4);
  EXPECT_EQ(buf[0], 'a');
  EXPECT_EQ(buf[1], 0);
  EXPECT_EQ(buf[3], 0);
  EXPECT_EQ(buf[4], 0x7777);
  tis_wcscpy(buf, abc);
  EXPECT_EQ(tis_wcslen(buf), 3u);
  EXPECT_EQ(tis_wcsnlen(buf, 2), 2u);
  tis_wcscat(buf, a);
  EXPECT_EQ(w(buf), u"ab\uFFFEa");
  // Two units, a and b, are taken from abc and then terminated, which puts the last 'a' of buf at
  // index 4 for the tis_wcsrchr check below.
  tis_wcsncat(buf, abc, 2);
  EXPECT_EQ(w(buf), u"ab\uFFFEaab");
  // Units compare unsigned: 0xFFFE sorts after 'c'.
  const tis_wchar_t abd[] = {'a', 'b', 'c', 0};
  EXPECT_GT(tis_wcsncmp(abc, abd, 3), 0);
  EXPECT_EQ(tis_wcsncmp(abc, abd, 2), 0);
  EXPECT_EQ(tis_wcsncmp(abc, abd, 0), 0);
  EXPECT_EQ(tis_wcschr(abc, 0xFFFE), abc + 2);
  EXPECT_EQ(tis_wcschr(abc, 0), abc + 3);
  EXPECT_EQ(tis_wcschr(abc, 'z'), nullptr);
  EXPECT_EQ(tis_wcsrchr(buf, 'a'), buf + 4);
  const tis_wchar_t set[] = {0xFFFE, 'q', 0};
  EXPECT_EQ(tis_wcscspn(abc, set), 2u);
  EXPECT_EQ(tis_wcsspn(abc, a), 1u);
  EXPECT_EQ(tis_wcspbrk(abc, set), abc + 2);
  // set + 2 is the set's terminator, so this is an empty pattern, which matches at the start.
  EXPECT_EQ(tis_wcswcs(abc, set + 2), abc);
  const tis_wchar_t pat[] = {'b', 0xFFFE, 0};
  EXPECT_EQ(tis_wcswcs(abc, pat), abc + 1);
  tis_wchar_t text[] = {',', 'a', ',', ',', 'b', ',', 0};
  const tis_wchar_t comma[] = {',', 0};
  tis_wchar_t *save = nullptr;
  EXPECT_EQ(w(tis_wcstok(text, comma, &save)), u"a");
  EXPECT_EQ(w(tis_wcstok(nullptr, comma, &save)), u"b");
  EXPECT_EQ(tis_wcstok(nullptr, comma, &save), nullptr);
}

// Declared with C linkage so that the name matches a function compiled as C.
extern "C" int tis_c_headers_probe(void);

TEST(CHeaders, CompileAndWorkFromC) { EXPECT_EQ(tis_c_headers_probe(), 1); }
