// The general encoder against byte vectors: integers, lengths of every
// width, tags of one to four octets, strings, bit strings, null, booleans,
// enumerations, sequences and sets with and without DER, and the format
// letters.
#include "client/include/ber.h"
#include "client/tests/ber_test_util.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>

using namespace bertest;

namespace {

TEST(BerEncode, IntegersAreMinimalTwosComplement) {
  struct {
    // A leading octet appears only where the sign needs it: 128 is 00 80, as 80 alone would read
    // back as -128, and -129 is FF 7F. The pairs on either side of 127, 32767 and 0x7FFFFF check
    // where the width changes.
    int v;
    const char *hex;
  } cases[] = {{0, "02 01 00"},           {127, "02 01 7F"},          {128, "02 02 00 80"},
               {-1, "02 01 FF"},          {-128, "02 01 80"},         {-129, "02 02 FF 7F"},
               {255, "02 02 00 FF"},      {256, "02 02 01 00"},       {32767, "02 02 7F FF"},
               {32768, "02 03 00 80 00"}, {-32769, "02 03 FF 7F FF"}, {0x7FFFFF, "02 03 7F FF FF"},
               {0x800000, "02 04 00 80 00 00"}, {0x7FFFFFFF, "02 04 7F FF FF FF"},
               {INT_MIN, "02 04 80 00 00 00"}};
  for (auto &c : cases) {
    Ber b(ber_alloc());
    // The result counts the whole element, tag and length included, so 128 returns 4.
    EXPECT_EQ(static_cast<int>(hexBytes(c.hex).size()), ber_put_int(b.get(), c.v, LBER_DEFAULT));
    EXPECT_EQ(c.hex, toHex(written(b.get()))) << c.v;
  }
  Ber e(ber_alloc());
  ber_put_enum(e.get(), 3, LBER_DEFAULT);
  // An explicit tag replaces the default 0A, and the contents are encoded just as for an INTEGER.
  ber_put_enum(e.get(), -129, 0x81);
  EXPECT_EQ("0A 01 03 81 02 FF 7F", toHex(written(e.get())));
}

TEST(BerEncode, LengthsOfEveryWidth) {
  // Lengths up to 127 take one octet. From 128 on, a first octet of 80 plus the number of length
  // octets comes before them, so 300 is 82 01 2C. The values sit on both sides of each step in
  // width.
  struct {
    unsigned len;
    const char *prefix;
  } cases[] = {{0, "04 00"},           {1, "04 01"},          {127, "04 7F"},
               {128, "04 81 80"},      {200, "04 81 C8"},     {255, "04 81 FF"},
               {256, "04 82 01 00"},   {300, "04 82 01 2C"},  {65535, "04 82 FF FF"},
               {65536, "04 83 01 00 00"}, {0xFFFFFF, "04 83 FF FF FF"},
               {0x1000000, "04 84 01 00 00 00"}};
  for (auto &c : cases) {
    Ber b(ber_alloc());
    std::string value(c.len, 'v');
    std::string p = hexBytes(c.prefix);
    ASSERT_EQ(static_cast<int>(p.size() + c.len), ber_put_ostring(b.get(), value.data(), c.len, LBER_DEFAULT));
    std::string out = written(b.get());
    EXPECT_EQ(c.prefix, toHex(out.substr(0, p.size()))) << c.len;
    EXPECT_EQ(value, out.substr(p.size()));
    // The prefix is one tag octet plus the length octets: for 300 it has four octets, so the
    // length takes three.
    EXPECT_EQ(ber_calc_lenlen(c.len), static_cast<int>(p.size()) - 1);
  }
}

TEST(BerEncode, TagsOfOneToFourOctets) {
  // The tag value already contains its finished octets, highest first, continuation bits included.
  // They are written as they stand, without leading zero octets, and the final 00 is the length of
  // the null.
  struct {
    ber_tag_t tag;
    const char *hex;
  } cases[] = {{0x80, "80 00"}, {0xBF22, "BF 22 00"}, {0x9F8101, "9F 81 01 00"},
               {0x7F818201, "7F 81 82 01 00"}};
  for (auto &c : cases) {
    Ber b(ber_alloc());
    ber_put_null(b.get(), c.tag);
    EXPECT_EQ(c.hex, toHex(written(b.get())));
  }
}

TEST(BerEncode, NullBooleanBitStringAndStrings) {
  Ber b(ber_alloc());
  ber_put_null(b.get(), LBER_DEFAULT);
  // Any non-zero value is written as FF, so 7 does not survive as a number.
  ber_put_boolean(b.get(), 7, LBER_DEFAULT);
  ber_put_boolean(b.get(), 0, LBER_DEFAULT);
  ber_put_bitstring(b.get(), "\xA0", 3, LBER_DEFAULT);
  // Nine bits need two bytes, leaving 16 - 9 = 7 unused, hence the contents 07 FF 80. The length
  // argument counts bits, not bytes.
  ber_put_bitstring(b.get(), "\xFF\x80", 9, LBER_DEFAULT);
  ber_put_string(b.get(), "ab", LBER_DEFAULT);
  ber_put_string_w(b.get(), "", 0x87);
  EXPECT_EQ("05 00 01 01 FF 01 01 00 03 02 05 A0 03 03 07 FF 80 04 02 61 62 87 00",
            toHex(written(b.get())));
}

TEST(BerEncode, SequencesWithAndWithoutDer) {
  // Without DER a sequence gets a fixed six-octet header, 30 84 and four length octets. The nested
  // case shows it: the inner element takes 6 + 3 = 9 bytes, which is the outer length. DER shrinks
  // the same header to two octets.
  struct {
    bool der;
    const char *fmt;
    const char *hex;
  } cases[] = {
      {false, "{i}", "30 84 00 00 00 03 02 01 05"},
      {true, "{i}", "30 03 02 01 05"},
      {true, "{{i}}", "30 05 30 03 02 01 05"},
      {false, "{{i}}", "30 84 00 00 00 09 30 84 00 00 00 03 02 01 05"},
      {true, "[i]", "31 03 02 01 05"},
      {true, "{}", "30 00"},
  };
  for (auto &c : cases) {
    Ber b(c.der ? der_alloc() : ber_alloc());
    // The format "{}" takes no value; the surplus argument of the variadic call is ignored.
    EXPECT_NE(-1, ber_printf(b.get(), c.fmt, 5)) << c.fmt;
    EXPECT_EQ(c.hex, toHex(written(b.get()))) << c.fmt << (c.der ? " DER" : "");
  }
}

TEST(BerEncode, DerMovesLongContentsDownToMinimalLength) {
  // A 300-byte string inside a DER sequence: length 82 01 30 for the set.
  Ber b(der_alloc());
  std::string v(300, 'x');
  // The string takes 4 + 300 = 304 bytes, which is 0x130, so the outer length needs the two-octet
  // form. The contents therefore begin at offset 8, after two headers of four octets.
  ASSERT_NE(-1, ber_printf(b.get(), "{o}", v.data(), static_cast<ber_len_t>(v.size())));
  std::string out = written(b.get());
  EXPECT_EQ("30 82 01 30 04 82 01 2C", toHex(out.substr(0, 8)));
  EXPECT_EQ(v, out.substr(8));
}

TEST(BerEncode, PendingTagAppliesToNextElementOnly) {
  Ber b(ber_alloc());
  // The tag 0x80 is used up by the 5; the 6 falls back to the INTEGER tag 02.
  ASSERT_NE(-1, ber_printf(b.get(), "tii", 0x80u, 5, 6));
  EXPECT_EQ("80 01 05 02 01 06", toHex(written(b.get())));
}

TEST(BerEncode, FormatLetters) {
  Ber b(der_alloc());
  const char *texts[] = {"a", "bc", nullptr};
  berval v1{1, const_cast<char *>("x")}, v2{0, const_cast<char *>("")};
  berval *vals[] = {&v1, &v2, nullptr};
  // The outer length 28 is 40 bytes: 24 for the seven plain letters, 9 for the set of texts and 7
  // for the sequence of bervals. The zero-length v2 still counts as a member, written as 04 00.
  ASSERT_NE(-1, ber_printf(b.get(), "{beinsoB[v]{V}}", 1, 2, 3, "hi", "z\0y", 3u, "\x80", 1,
                           texts, vals));
  EXPECT_EQ("30 28 01 01 FF 0A 01 02 02 01 03 05 00 04 02 68 69 04 03 7A 00 79 03 02 07 80"
            " 31 07 04 01 61 04 02 62 63 30 05 04 01 78 04 00",
            toHex(written(b.get())));
  // Null and empty arrays write nothing.
  Ber e(der_alloc());
  const char *none[] = {nullptr};
  // One list holds just its end mark and the other is a null pointer; both give an empty sequence.
  // The cast passes the null with the pointer type that V expects.
  ASSERT_NE(-1, ber_printf(e.get(), "{v}{V}", none, static_cast<berval **>(nullptr)));
  EXPECT_EQ("30 00 30 00", toHex(written(e.get())));
}

TEST(BerEncode, UnknownLetterAndUnbalancedCloseFail) {
  Ber b(ber_alloc());
  // The i is valid, but the unknown q makes the whole call fail.
  EXPECT_EQ(-1, ber_printf(b.get(), "iq", 1));
  Ber c(ber_alloc());
  EXPECT_EQ(-1, ber_printf(c.get(), "}"));
  EXPECT_EQ(-1, ber_put_seq(c.get()));
  Ber e(ber_alloc());
  EXPECT_EQ(0, ber_printf(e.get(), ""));
  // Counted bytes without bytes are refused, not read.
  berval hollow{3, nullptr};
  berval *vals[] = {&hollow, nullptr};
  // The same refusals must hold for elements of both allocators, and ber_free releases either
  // kind.
  for (bool fast : {false, true}) {
    BerElement *b = fast ? fber_alloc() : ber_alloc();
    EXPECT_EQ(-1, ber_printf(b, "V", vals));
    EXPECT_EQ(-1, ber_printf(b, "o", static_cast<char *>(nullptr), 3u));
    EXPECT_EQ(-1, ber_printf(b, "B", static_cast<char *>(nullptr), 9));
    ber_free(b, 1);
  }
}

TEST(BerEncode, LargeNestedMessageKeepsOpenRecordsAcrossGrowth) {
  // Many growth steps while three sequences are open.
  Ber b(ber_alloc());
  std::string chunk(1000, 'q');
  // Brackets may stay open from one call to the next. Their lengths are not known until the
  // closing call, so the records of the open sequences must still point at the right headers after
  // the buffer has grown.
  ASSERT_NE(-1, ber_printf(b.get(), "{{{"));
  for (int i = 0; i < 3000; ++i)
    ASSERT_NE(-1, ber_printf(b.get(), "o", chunk.data(), static_cast<ber_len_t>(chunk.size())));
  ASSERT_NE(-1, ber_printf(b.get(), "}}}"));
  std::string out = written(b.get());
  // Each string costs a four-octet header and 1000 bytes, 3,012,000 in all. The outermost contents
  // add the two inner headers of six octets, giving 3,012,012, or 0x2DF5AC.
  size_t inner = 3000u * (1000 + 4);
  EXPECT_EQ(inner + 3 * 6, out.size());
  EXPECT_EQ("30 84 00 2D F5 AC", toHex(out.substr(0, 6))); // inner + 12
  ber_reset(b.get(), 1);
  ber_len_t len;
  EXPECT_EQ(LBER_SEQUENCE, ber_skip_tag(b.get(), &len));
  EXPECT_EQ(inner + 12, len);
}

TEST(BerEncode, FlattenAndDupAndReset) {
  Ber b(der_alloc());
  ber_printf(b.get(), "{i}", 5);
  berval *bv = nullptr;
  ASSERT_EQ(0, ber_flatten(b.get(), &bv));
  EXPECT_EQ("30 03 02 01 05", toHex(std::string(bv->bv_val, bv->bv_len)));
  // The terminator lies one past the counted bytes and is not part of bv_len.
  EXPECT_EQ('\0', bv->bv_val[bv->bv_len]);
  ber_bvfree(bv);
  // A null element is not an error: it yields a berval with no bytes, which the caller still has
  // to free.
  ASSERT_EQ(0, ber_flatten(nullptr, &bv));
  EXPECT_EQ(0u, bv->bv_len);
  EXPECT_EQ(nullptr, bv->bv_val);
  ber_bvfree(bv);

  // Rewound first, so that the duplicate starts reading at the sequence tag.
  ber_reset(b.get(), 1);
  BerElement *d = ber_dup(b.get());
  long v = 0;
  EXPECT_EQ(LBER_INTEGER, ber_scanf(d, "{i}", &v));
  EXPECT_EQ(5, v);
  // Passing 0 frees only the duplicate. With 1 the buffer would be released here and again when b
  // goes out of scope.
  ber_free(d, 0); // the buffer is shared
}

} // namespace
