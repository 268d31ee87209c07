/*
 * mbwc_test.cpp - multibyte and wide characters one at a time, whole
 * strings of them, and wide-character streams.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "textsvc/include/tis_mbwc.h"
#include "textsvc/tests/tis_test_env.h"

using namespace tistest;

// Bytes carries its own length, which lets one case hold a NUL inside its text. The length passed
// to the call is a separate field, so a case can cut a character short or allow more than the text
// has.
TEST_F(TisTest, MbtowcDecodesOneCharacter) {
  tis_cs_t sjis = open("SJIS"), latin1 = open("ISO88591");
  ASSERT_TRUE(sjis && latin1);
  struct {
    tis_cs_t cs;
    Bytes text;
    size_t length;
    int want;
    tis_wchar_t wc;
  } cases[] = {
      {sjis, "A", 4, 1, 'A'},
      {latin1, "A", 4, 1, 'A'},
      {utf8_cs, "", 4, 0, 0},
      {sjis, "\x82\xA0", 4, 2, 0x3042},
      {sjis, "\x82\xA0", 1, -1, 0},          // incomplete within the length
      {sjis, Bytes("\x82\x00x", 3), 4, -1, 0}, // cut short by the NUL
      {latin1, "\xE9", 4, 1, 0xE9},
      {utf8_cs, "\xE2\x82\xAC", 4, 3, 0x20AC},
      {utf8_cs, "\xF0\x9F\x98\x80", 4, -1, 0}, // needs a surrogate pair
      {utf8_cs, "\xC0\x80", 4, -1, 0},        // malformed
      {utf8_cs, "\x80", 4, -1, 0},
  };
  for (const auto &c : cases) {
    tis_wchar_t wc = 0;
    EXPECT_EQ(tis_mbtowc(c.cs, &wc, c.text.data(), c.length), c.want) << c.text;
    // The stored value is checked only for a positive result; what 0 or -1 leaves in wc is not
    // fixed here.
    if (c.want > 0) {
      EXPECT_EQ(wc, c.wc) << c.text;
    }
  }
  // A null text gives 0, while a null destination still gives the length of the character.
  EXPECT_EQ(tis_mbtowc(sjis, nullptr, nullptr, 0), 0);
  EXPECT_EQ(tis_mbtowc(sjis, nullptr, "\x82\xA0", 4), 2);
}

// The 32-bit form accepts what tis_mbtowc refuses. F0 9F 98 80 is the pair D83D DE00, and 0x10000
// + (0x3D << 10) + 0x200 = 0x1F600.
TEST_F(TisTest, Mbtowc32JoinsSurrogatePairs) {
  uint32_t wc = 0;
  EXPECT_EQ(tis_mbtowc32(utf8_cs, &wc, "\xF0\x9F\x98\x80", 4), 4);
  EXPECT_EQ(wc, 0x1F600u);
  EXPECT_EQ(tis_mbtowc32(utf8_cs, &wc, "\xE2\x82\xAC", 4), 3);
  EXPECT_EQ(wc, 0x20ACu);
  // The fourth byte within the length is the literal's NUL, which cannot continue the character.
  EXPECT_EQ(tis_mbtowc32(utf8_cs, &wc, "\xF0\x9F\x98", 4), -1);
  EXPECT_EQ(tis_mblen(utf8_cs, "\xF0\x9F\x98\x80", 4), 4);
}

// In a single-byte set each byte tried here except NUL has length 1, whatever its value. SJIS has
// to look at the second byte, so a lead byte alone is an error.
TEST_F(TisTest, MblenOfSingleByteSetsIsOne) {
  tis_cs_t latin1 = open("ISO88591"), sjis = open("SJIS");
  ASSERT_TRUE(latin1 && sjis);
  for (const char *t : {"a", "\xE9", "\x80", "\xFF"}) EXPECT_EQ(tis_mblen(latin1, t, 4), 1);
  EXPECT_EQ(tis_mblen(latin1, "", 4), 0);
  EXPECT_EQ(tis_mblen(sjis, "\x82\xA0", 4), 2);
  EXPECT_EQ(tis_mblen(sjis, "\x82", 1), -1);
}

TEST_F(TisTest, WctombEncodesOneCharacter) {
  tis_cs_t eucjp = open("EUCJP");
  ASSERT_NE(eucjp, nullptr);
  char buf[4];
  // The longest code tried here: the lead byte 8F announces two more bytes.
  EXPECT_EQ(tis_wctomb(eucjp, buf, 0x4E02), 3);
  EXPECT_EQ(Bytes(buf, 3), "\x8F\xB0\xA1");
  EXPECT_EQ(tis_wctomb(eucjp, buf, 'a'), 1);
  EXPECT_EQ(tis_wctomb(eucjp, nullptr, 0), 0);
  EXPECT_EQ(tis_wctomb(utf8_cs, buf, 0xD83D), -1); // half a pair
}

TEST_F(TisTest, WcstombsStoresWholeCharacters) {
  tis_cs_t sjis = open("SJIS");
  ASSERT_NE(sjis, nullptr);
  const tis_wchar_t wide[] = {0x3042, 0x3042, 0};
  char out[8];
  std::memset(out, 'X', sizeof out);
  // The second character needs bytes 3 and 4 but the limit is 3, so it is left out whole. The free
  // third byte takes the terminator, which the result 2 does not count.
  EXPECT_EQ(tis_wcstombs(sjis, out, wide, 3), 2);
  EXPECT_EQ(Bytes(out, 3), Bytes("\x82\xA0\0", 3));
  std::memset(out, 'X', sizeof out);
  EXPECT_EQ(tis_wcstombs(sjis, out, wide, 4), 4); // full: no terminator
  EXPECT_EQ(out[4], 'X');
  // Without a destination the limit of 0 is ignored and the result is the size needed, again
  // without the terminator.
  EXPECT_EQ(tis_wcstombs(sjis, nullptr, wide, 0), 4);
  const tis_wchar_t pair[] = {'a', 0xD83D, 0xDE00, 0};
  // Each unit is converted alone, so even a valid surrogate pair fails, both when storing and when
  // only counting.
  EXPECT_EQ(tis_wcstombs(utf8_cs, out, pair, sizeof out), -1);
  EXPECT_EQ(tis_wcstombs(utf8_cs, nullptr, pair, 0), -1);
}

TEST_F(TisTest, MbstowcsStopsAtTheTerminator) {
  tis_cs_t sjis = open("SJIS");
  ASSERT_NE(sjis, nullptr);
  tis_wchar_t out[8];
  // The filler shows which elements the call wrote: with a limit of 2 below, out[2] must still be
  // 0x7777.
  std::fill(std::begin(out), std::end(out), 0x7777);
  EXPECT_EQ(tis_mbstowcs(sjis, out, "a\x82\xA0" "b", 8), 3);
  EXPECT_EQ(out[1], 0x3042);
  EXPECT_EQ(out[3], 0); // the terminator is stored
  std::fill(std::begin(out), std::end(out), 0x7777);
  EXPECT_EQ(tis_mbstowcs(sjis, out, "a\x82\xA0" "b", 2), 2);
  EXPECT_EQ(out[2], 0x7777);
  // Counting gives characters, not bytes: the four bytes are three characters.
  EXPECT_EQ(tis_mbstowcs(sjis, nullptr, "a\x82\xA0" "b", 0), 3);
  EXPECT_EQ(tis_mbstowcs(utf8_cs, out, "a\xC0\x80", 8), -1);
  EXPECT_EQ(tis_mbstowcs(sjis, out, "a\x82", 8), -1); // cut by the NUL
}

namespace {
// Owns a temporary stream that is closed when the test leaves its scope, also after a failed
// assertion.
struct File {
  FILE *f = std::tmpfile();
  ~File() {
    if (f) std::fclose(f);
  }
  void put(const Bytes &b) {
    std::fwrite(b.data(), 1, b.size(), f);
    // C requires repositioning between writing and reading the same stream; this also makes the
    // test read from the first byte.
    std::rewind(f);
  }
  // Reads from the start and leaves the stream at its end, so a caller that reads on must rewind
  // first.
  Bytes all() {
    std::fflush(f);
    std::rewind(f);
    Bytes b;
    for (int c; (c = std::fgetc(f)) != EOF;) b += static_cast<char>(c);
    return b;
  }
};
} // namespace

TEST_F(TisTest, WideStreamsReadCharacters) {
  tis_cs_t sjis = open("SJIS");
  ASSERT_NE(sjis, nullptr);
  File file;
  file.put("a\x82\xA0\x82");
  EXPECT_EQ(tis_fgetwc(sjis, file.f), 'a');
  EXPECT_EQ(tis_fgetwc(sjis, file.f), 0x3042);
  // End of file inside a character: its byte goes back on the stream.
  EXPECT_EQ(tis_fgetwc(sjis, file.f), TIS_WEOF);
  EXPECT_EQ(std::fgetc(file.f), 0x82);
}

TEST_F(TisTest, WideStreamsReadLines) {
  tis_cs_t sjis = open("SJIS");
  ASSERT_NE(sjis, nullptr);
  File file;
  file.put("ab\n\x82\xA0");
  tis_wchar_t buf[8];
  // A size of 1 has room for the terminator alone. Nothing is read, as the next call still gets
  // the whole first line.
  EXPECT_EQ(tis_fgetws(sjis, buf, 1, file.f), buf);
  EXPECT_EQ(buf[0], 0);
  ASSERT_EQ(tis_fgetws(sjis, buf, 8, file.f), buf);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(buf)), u"ab\n");
  // The last line has no newline and is returned as it is; only the call after it, with nothing
  // left to read, gives a null pointer.
  ASSERT_EQ(tis_fgetws(sjis, buf, 8, file.f), buf);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(buf)), u"\u3042");
  EXPECT_EQ(tis_fgetws(sjis, buf, 8, file.f), nullptr);
  EXPECT_EQ(tis_fgetws(sjis, buf, 0, file.f), nullptr);
}

TEST_F(TisTest, WideStreamsWriteAndPushBack) {
  tis_cs_t sjis = open("SJIS");
  ASSERT_NE(sjis, nullptr);
  File file;
  const tis_wchar_t text[] = {'x', 0x3042, 0};
  // The result counts characters: 2, though three bytes are written.
  EXPECT_EQ(tis_fputws(sjis, text, file.f), 2);
  EXPECT_EQ(tis_fputwc(sjis, 0x3042, file.f), 0x3042);
  // Half a surrogate pair is refused and leaves no bytes behind, as the file contents checked next
  // show.
  EXPECT_EQ(tis_fputwc(utf8_cs, 0xD83D, file.f), TIS_WEOF);
  EXPECT_EQ(file.all(), "x\x82\xA0\x82\xA0");
  std::rewind(file.f);
  // Both bytes of the character go back in front of the "x" at the start of the file, in an order
  // that lets the next read join them again.
  EXPECT_EQ(tis_ungetwc(sjis, 0x3042, file.f), 0x3042);
  EXPECT_EQ(tis_fgetwc(sjis, file.f), 0x3042);
  EXPECT_EQ(tis_ungetwc(sjis, TIS_WEOF, file.f), TIS_WEOF);
}
