/*
 * utf8_converters_test.cpp - UTF-8 edge cases through every UTF-8 reader
 * (the UTF-8 handle to UCS-2 and to UTF-8, and a single-, double- and
 * multi-byte table from UTF-8), the UTF-8 encoder's surrogate handling, and
 * the pass-through converters.
 *
 * Malformed input never becomes another character and never stops the
 * conversion: each bad sequence is one "?" and one substitution.
 */
#include "textsvc/tests/tis_test_env.h"

using namespace tistest;

namespace {

// One input with the result expected from the various readers. When subs is above zero, latin1
// also serves as the expected output of the SJIS and EUCJP tables, so a malformed row may hold
// only "?" and characters that have the same byte in all three.
struct Utf8Case {
  const char *what;
  Bytes in;
  Units ucs2;        // through the UTF-8 handle to UCS-2
  Bytes utf8;        // through the UTF-8 handle to UTF-8
  Bytes latin1;      // into ISO88591
  int subs;          // substitutions on the UTF-8 paths
  // Also counts valid characters that ISO88591 lacks: the euro sign has subs 0 but latin1_subs 1.
  int latin1_subs;
};

// Literals such as "\x80" "B" are split because a hex escape takes in all hex digits that follow,
// so "\x80B" would be one escape. The rows also fix how far a bad sequence reaches: F0 80 80 AF
// gives one "?", F8 88 80 80 80 gives five, and E2 82 before "A" gives one and keeps the letter.
const Utf8Case kCases[] = {
    {"valid two-byte", "\xC3\xA9", u"\u00E9", "\xC3\xA9", "\xE9", 0, 0},
    {"euro sign", "\xE2\x82\xAC", u"\u20AC", "\xE2\x82\xAC", "?", 0, 1},
    {"overlong NUL between letters goes on", "A\xC0\x80" "B", u"A?B", "A?B", "A?B", 1, 1},
    {"overlong slash", "\xC0\xAF", u"?", "?", "?", 1, 1},
    {"three-byte overlong slash", "\xE0\x80\xAF", u"?", "?", "?", 1, 1},
    {"four-byte overlong slash", "\xF0\x80\x80\xAF", u"?", "?", "?", 1, 1},
    {"four-byte character", "\xF0\x9F\x98\x80", u"\U0001F600", "\xF0\x9F\x98\x80", "?", 0, 1},
    {"four-byte character then letter", "\xF0\x9F\x98\x80Z", u"\U0001F600Z",
     "\xF0\x9F\x98\x80Z", "?Z", 0, 1},
    {"above U+10FFFF", "\xF4\x90\x80\x80", u"?", "?", "?", 1, 1},
    {"five-byte lead", "\xF8\x88\x80\x80\x80", u"?????", "?????", "?????", 5, 5},
    {"stray continuation", "a\x80" "b", u"a?b", "a?b", "a?b", 1, 1},
    {"lead without continuation keeps the next letter", "\xC3" "A", u"?A", "?A", "?A", 1, 1},
    {"three-byte lead cut by a letter", "\xE2\x82" "A", u"?A", "?A", "?A", 1, 1},
    {"byte FF", "\xFF", u"?", "?", "?", 1, 1},
    {"encoded surrogate is accepted", "\xED\xA0\x80", Units(1, 0xD800), "\xED\xA0\x80", "?", 0, 1},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Utf8Case; failures then show the case's description.
void PrintTo(const Utf8Case &c, std::ostream *os) { *os << c.what; }

class Utf8Readers : public TisTest, public ::testing::WithParamInterface<Utf8Case> {};

} // namespace

TEST_P(Utf8Readers, SubstituteAndContinue) {
  const Utf8Case &c = GetParam();
  Result w = to_ucs2(utf8_cs, c.in);
  EXPECT_EQ(w.rc, 0);
  EXPECT_EQ(w.consumed, c.in.size());
  EXPECT_EQ(w.units, c.ucs2);
  EXPECT_EQ(tis_check_subs(utf8_cs), c.subs);
  Result u = from_utf8(utf8_cs, c.in);
  EXPECT_EQ(u.out, c.utf8);
  // The same number again, not twice as many: the count must not carry over from the conversion
  // checked before.
  EXPECT_EQ(tis_check_subs(utf8_cs), c.subs);
  tis_cs_t latin1 = open("ISO88591");
  ASSERT_NE(latin1, nullptr);
  Result l = from_utf8(latin1, c.in);
  EXPECT_EQ(l.rc, 0);
  EXPECT_EQ(l.out, c.latin1);
  EXPECT_EQ(tis_check_subs(latin1), c.latin1_subs);
  // The double- and multi-byte readers read malformed UTF-8 the same way.
  for (const char *table : {"SJIS", "EUCJP"}) {
    tis_cs_t cs = open(table);
    ASSERT_NE(cs, nullptr);
    Result r = from_utf8(cs, c.in);
    EXPECT_EQ(r.consumed, c.in.size()) << table;
    // Valid rows are checked for consumption alone, since their output bytes depend on the table.
    if (c.subs > 0) {
      EXPECT_EQ(r.out, c.latin1) << table;
      EXPECT_EQ(tis_check_subs(cs), c.subs) << table;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Utf8Readers, ::testing::ValuesIn(kCases));

// A cut sequence could still be completed by the next piece, so it is left unconsumed and not
// substituted. Here "x" is converted, consumed is 1, and E2 82 stays with the caller.
TEST_F(TisTest, Utf8SequenceCutByTheEndIsIncomplete) {
  for (tis_cs_t cs : {utf8_cs, open("ISO88591"), open("EUCJP")}) {
    Result r = from_utf8(cs, "x\xE2\x82");
    EXPECT_EQ(r.rc, TIS_CONV_INCOMPLETE);
    EXPECT_EQ(r.consumed, 1u);
    EXPECT_EQ(r.out, "x");
  }
  Result r = to_ucs2(utf8_cs, "\xF0\x9F\x98");
  EXPECT_EQ(r.rc, TIS_CONV_INCOMPLETE);
  EXPECT_EQ(r.consumed, 0u);
}

TEST_F(TisTest, Utf8SurrogatePairNeedsTwoUnitsOfRoom) {
  // Room is counted in UCS-2 units. With one unit free, neither half is written and no input is
  // consumed, so the caller can retry with more room.
  Result r = to_ucs2(utf8_cs, "\xF0\x9F\x98\x80", 1);
  EXPECT_EQ(r.rc, TIS_CONV_OUTPUT_FULL);
  EXPECT_EQ(r.consumed, 0u);
  EXPECT_TRUE(r.units.empty());
  r = to_ucs2(utf8_cs, "\xF0\x9F\x98\x80", 2);
  EXPECT_EQ(r.rc, 0);
  // 0x1F600 - 0x10000 = 0xF600; its upper ten bits, 0x3D, give D83D and its lower ten, 0x200, give
  // DE00.
  EXPECT_EQ(r.units, (Units{0xD83D, 0xDE00}));
}

// A high surrogate at the end of the input is incomplete, because its partner may follow, while
// one followed by another unit is substituted together with that unit.
TEST_F(TisTest, Utf8EncoderJoinsPairsAndSubstitutesLoneSurrogates) {
  struct {
    Units in;
    int rc;
    Bytes out;
    size_t consumed;
    int subs;
  } cases[] = {
      {{0xD83D, 0xDE00}, 0, "\xF0\x9F\x98\x80", 2, 0},
      {{0xDC00, 'a'}, 0, "?a", 2, 1},
      {{'a', 0xD83D}, TIS_CONV_INCOMPLETE, "a", 1, 0},
      {{0xD83D, 'A'}, 0, "?", 2, 1},
      {{0x00E9, 0x20AC}, 0, "\xC3\xA9\xE2\x82\xAC", 2, 0},
  };
  for (const auto &c : cases) {
    Result r = from_ucs2(utf8_cs, c.in);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.consumed, c.consumed);
    EXPECT_EQ(tis_check_subs(utf8_cs), c.subs);
  }
  // The euro sign needs three bytes, so a room of two must leave the output empty.
  Result r = from_ucs2(utf8_cs, u"\u20AC", 2);
  EXPECT_EQ(r.rc, TIS_CONV_OUTPUT_FULL);
  EXPECT_EQ(r.consumed, 0u);
  EXPECT_EQ(r.out, "");
}

TEST_F(TisTest, ValidateUtf8TellsOverlongFromMalformed) {
  // The overlong rows sit at the limits: E0 9F BF would be 0x7FF, which fits two bytes, and F0 8F
  // BF BF would be 0xFFFF, which fits three. F4 90 80 80 would be 0x110000, one past the last code
  // point.
  struct {
    Bytes in;
    int want;
  } cases[] = {
      {"A", TIS_UTF8_VALID},          {"\xC3\xA9", TIS_UTF8_VALID},
      {"\xC0\x80", TIS_UTF8_OVERLONG}, {"\xE0\x9F\xBF", TIS_UTF8_OVERLONG},
      {"\xF0\x8F\xBF\xBF", TIS_UTF8_OVERLONG}, {"\x80", TIS_UTF8_MALFORMED},
      {"\xC3" "A", TIS_UTF8_MALFORMED}, {"\xF4\x90\x80\x80", TIS_UTF8_MALFORMED},
      {"\xE2\x82", TIS_UTF8_SHORT},
  };
  for (const auto &c : cases) {
    const auto *p = reinterpret_cast<const unsigned char *>(c.in.data());
    EXPECT_EQ(validate_utf8(p, p + c.in.size()), c.want) << c.in;
  }
}

TEST_F(TisTest, PassThroughConverters) {
  Result r = from_ucs2(os_cs, u"\u00E9\u20AC");
  EXPECT_EQ(r.out, "\xE9?");
  EXPECT_EQ(tis_check_subs(os_cs), 1);
  EXPECT_EQ(to_ucs2(os_cs, "\xE9" "a").units, u"\u00E9a");
  // Bytes that are not valid UTF-8 show that neither direction checks or substitutes anything.
  EXPECT_EQ(to_utf8(os_cs, "\xC0\x80\xFF").out, "\xC0\x80\xFF");
  EXPECT_EQ(from_utf8(os_cs, "\xC0\x80\xFF").out, "\xC0\x80\xFF");
  Result full = to_utf8(os_cs, "abcd", 2);
  EXPECT_EQ(full.rc, TIS_CONV_OUTPUT_FULL);
  EXPECT_EQ(full.out, "ab");
}

// Without any table the default is the OS handle: text passes unchanged.
TEST_F(TisTest, NoTablesLeaveBytesUnchanged) {
  setenv("TISDIR", "/nonexistent", 1);
  char out[16];
  // Length -1 stands for a NUL-terminated string, and the result counts the terminator: two bytes
  // plus NUL make 3.
  EXPECT_EQ(tis_to_utf8(nullptr, "\xE9x", -1, out, sizeof out), 3);
  EXPECT_STREQ(out, "\xE9x");
  EXPECT_EQ(tis_get_def_cs(), os_cs);
  EXPECT_EQ(tis_from_utf8(nullptr, "\xC3\xA9", -1, out, sizeof out), 3);
  EXPECT_STREQ(out, "\xC3\xA9");
}
