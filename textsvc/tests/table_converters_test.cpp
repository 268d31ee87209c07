/*
 * table_converters_test.cpp - the contract of the table converters at its
 * edges: output that fills up, characters cut by the end of the input,
 * invalid lead and trail bytes, and the substitution byte of single-byte
 * tables.
 */
#include "textsvc/tests/tis_test_env.h"

using namespace tistest;

namespace {

// SJIS: 0x82 0xA0 is HIRAGANA LETTER A (U+3042), 0x83 0x5C KATAKANA SO.
const Bytes kSjisA = "\x82\xA0";

} // namespace

TEST_F(TisTest, DoubleByteLeadAtTheEndWaitsForItsTrail) {
  tis_cs_t sjis = open("SJIS");
  ASSERT_NE(sjis, nullptr);
  Result r = to_ucs2(sjis, "a\x82");
  EXPECT_EQ(r.rc, TIS_CONV_INCOMPLETE);
  EXPECT_EQ(r.consumed, 1u);
  EXPECT_EQ(r.units, u"a");
  r = to_ucs2(sjis, kSjisA);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.units, u"\u3042");
}

TEST_F(TisTest, OutputFullStopsBeforeTheCharacter) {
  tis_cs_t sjis = open("SJIS");
  ASSERT_NE(sjis, nullptr);
  Result r = to_ucs2(sjis, kSjisA + kSjisA, 1);
  EXPECT_EQ(r.rc, TIS_CONV_OUTPUT_FULL);
  EXPECT_EQ(r.consumed, 2u);
  EXPECT_EQ(r.units, u"\u3042");
  // Three UTF-8 bytes do not fit in one byte: nothing written or consumed.
  r = to_utf8(sjis, kSjisA, 1);
  EXPECT_EQ(r.rc, TIS_CONV_OUTPUT_FULL);
  EXPECT_EQ(r.consumed, 0u);
  EXPECT_EQ(r.out, "");
  // A two-byte code needs two bytes of room.
  r = from_ucs2(sjis, u"a\u3042", 2);
  EXPECT_EQ(r.rc, TIS_CONV_OUTPUT_FULL);
  EXPECT_EQ(r.out, "a");
  EXPECT_EQ(r.consumed, 1u);
  tis_cs_t eucjp = open("EUCJP");
  ASSERT_NE(eucjp, nullptr);
  // U+4E02 is a three-byte code of EUC-JP (0x8F 0xB0 0xA1).
  r = from_ucs2(eucjp, u"\u4E02", 2);
  EXPECT_EQ(r.rc, TIS_CONV_OUTPUT_FULL);
  EXPECT_EQ(r.consumed, 0u);
  r = from_ucs2(eucjp, u"\u4E02", 3);
  EXPECT_EQ(r.out, "\x8F\xB0\xA1");
}

TEST_F(TisTest, MultiByteInvalidLeadAndTrail) {
  tis_cs_t eucjp = open("EUCJP");
  ASSERT_NE(eucjp, nullptr);
  // 0xFF starts no character: one "?" for the one byte.
  Result r = to_utf8(eucjp, "\xFF" "a");
  EXPECT_EQ(r.out, "?a");
  EXPECT_EQ(tis_check_subs(eucjp), 1);
  // A bad byte inside a three-byte character: one "?" for all three.
  r = to_utf8(eucjp, "\x8F\x20\x20" "b");
  EXPECT_EQ(r.out, "?b");
  EXPECT_EQ(tis_check_subs(eucjp), 1);
  r = to_utf8(eucjp, "\x8F\xB0");
  EXPECT_EQ(r.rc, TIS_CONV_INCOMPLETE);
  EXPECT_EQ(r.consumed, 0u);
  r = to_utf8(eucjp, "\x8F\xB0\xA1");
  EXPECT_EQ(r.out, "\xE4\xB8\x82");
}

// In a single-byte table the substitution byte stands for its one source
// value; any other value whose row holds that byte is unmappable.
TEST_F(TisTest, SingleByteSubstitutionByteHasOneSource) {
  ScratchDir dir;
  Bytes t = dir.read_table("ISO88591");
  ASSERT_GE(t.size(), 0x6E0u);
  t[0x3C] = '\xE9';
  t[0x3A] = 0x00;
  t[0x3B] = '\xE8'; // the source is U+00E8, so U+00E9 (row byte 0xE9) is no mapping
  dir.write("SUBST", t);
  tis_cs_t cs = open((dir.path() + "/SUBST").c_str());
  ASSERT_NE(cs, nullptr);
  EXPECT_EQ(from_ucs2(cs, u"\u00E9\u00E8").out, "?\xE8");
  EXPECT_EQ(tis_check_subs(cs), 1);
  t[0x3B] = '\xE9';
  dir.write("SUBST2", t);
  tis_cs_t cs2 = open((dir.path() + "/SUBST2").c_str());
  ASSERT_NE(cs2, nullptr);
  EXPECT_EQ(from_ucs2(cs2, u"\u00E9").out, "\xE9");
  EXPECT_EQ(tis_check_subs(cs2), 0);
}

TEST_F(TisTest, NullInputEndsTheText) {
  tis_cs_t sjis = open("SJIS");
  ASSERT_NE(sjis, nullptr);
  sjis->to_ucs_state = 1;
  sjis->from_ucs_state = 1;
  char buf[4];
  char *o = buf;
  int room = sizeof buf;
  EXPECT_EQ(tis_to_utf8_r(sjis, nullptr, nullptr, &o, &room), 0);
  EXPECT_EQ(sjis->to_ucs_state, 0);
  EXPECT_EQ(tis_from_utf8_r(sjis, nullptr, nullptr, &o, &room), 0);
  EXPECT_EQ(sjis->from_ucs_state, 0);
  EXPECT_EQ(room, 4);
}
