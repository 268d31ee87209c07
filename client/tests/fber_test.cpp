// The fast codec: its byte forms, limits, buffer moves, alias strings, and
// agreement with the general decoder.
#include "client/include/ber.h"
#include "client/tests/ber_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

using namespace bertest;

namespace {

// Integers from 0 to 127 take one content byte; 128 and -1 both take four. Sequence and set
// lengths are written as 84 plus four bytes: "[e]" with 200 has length 6, two header bytes and
// four of value.
TEST(FastEncode, ByteForms) {
  struct {
    const char *fmt;
    int arg;
    const char *hex;
  } cases[] = {
      {"{i}", 5, "30 84 00 00 00 03 02 01 05"},
      {"i", 0, "02 01 00"},
      {"i", 127, "02 01 7F"},
      {"i", 128, "02 04 00 00 00 80"},
      {"i", -1, "02 04 FF FF FF FF"},
      {"e", 2, "0A 01 02"},
      {"b", 9, "01 01 FF"},
      {"b", 0, "01 01 00"},
      {"[e]", 200, "31 84 00 00 00 06 0A 04 00 00 00 C8"},
  };
  for (auto &c : cases) {
    Fber b(fber_alloc());
    ASSERT_EQ(0, fber_printf(b.get(), c.fmt, c.arg)) << c.fmt;
    EXPECT_EQ(c.hex, toHex(written(b.get()))) << c.fmt << " " << c.arg;
    // The element's len counts the bytes written, headers included.
    EXPECT_EQ(written(b.get()).size(), b->len);
  }
  Fber n(fber_alloc());
  // A "t" replaces the tag of the next element only, so the second null comes out as 80 00. The
  // bit string of 3 bits has length 2: a count of unused bits, 8 - 3 = 5, and one data byte.
  ASSERT_EQ(0, fber_printf(n.get(), "ntnB", 0x80u, "\xA0", 3));
  EXPECT_EQ("05 00 80 00 03 02 05 A0", toHex(written(n.get())));
}

TEST(FastEncode, OctetStringLengths) {
  struct {
    unsigned len;
    const char *prefix;
  } cases[] = {{0, "04 00"}, {127, "04 7F"}, {128, "04 84 00 00 00 80"},
               {70000, "04 84 00 01 11 70"}};
  for (auto &c : cases) {
    Fber b(fber_alloc());
    std::string v(c.len, 's');
    // The cast matters because a variadic call converts nothing to ber_len_t by itself. Up to 127
    // the length is one byte; 70000 is 0x00011170 and takes the 84 form.
    ASSERT_EQ(0, fber_printf(b.get(), "o", v.data(), static_cast<ber_len_t>(v.size())));
    std::string p = hexBytes(c.prefix);
    std::string out = written(b.get());
    EXPECT_EQ(c.prefix, toHex(out.substr(0, p.size())));
    EXPECT_EQ(v, out.substr(p.size()));
  }
}

// Open sequences are remembered in the element between calls, so they can be opened and closed one
// call at a time.
TEST(FastEncode, NestingLimitAndUnbalancedClose) {
  Fber b(fber_alloc());
  for (int i = 0; i < FBER_MAX_SEQUENCES; ++i)
    ASSERT_EQ(0, fber_printf(b.get(), "{"));
  // The refused open must leave the nesting count alone: exactly FBER_MAX_SEQUENCES closes succeed
  // afterwards, and the next one fails. An unknown format letter fails in the same way.
  EXPECT_EQ(-1, fber_printf(b.get(), "{"));
  for (int i = 0; i < FBER_MAX_SEQUENCES; ++i)
    ASSERT_EQ(0, fber_printf(b.get(), "}"));
  EXPECT_EQ(-1, fber_printf(b.get(), "}"));
  EXPECT_EQ(-1, fber_printf(b.get(), "q"));
}

TEST(FastEncode, RefusesAnElementThatIsNotFast) {
  BerElement *g = ber_alloc();
  EXPECT_EQ(-1, fber_printf(g, "i", 1));
  EXPECT_EQ(nullptr, g->buf); // nothing written
  ber_free(g, 1);
}

TEST(FastEncode, GeneralPrintfOnFastElementUsesFastForms) {
  Fber b(fber_alloc());
  // The call follows the kind of element it is given, not its own name: 128 takes four content
  // bytes, so the sequence length is 6.
  ASSERT_EQ(0, ber_printf(b.get(), "{i}", 128));
  EXPECT_EQ("30 84 00 00 00 06 02 04 00 00 00 80", toHex(written(b.get())));
}

TEST(FastEncode, LargeMessageMovesToItsOwnBufferAndKeepsSequenceOffsets) {
  Fber b(fber_alloc());
  char *inlineStart = b->buf;
  std::string v(7000, 'm');
  // Both sequences are still open when the 7000 bytes force the move. Their lengths are filled in
  // on closing, so their positions must stay valid in the new buffer. The string's 7000 (1B58)
  // plus its 6-byte header gives 7006 (1B5E), and 6 more give 7012 (1B64).
  ASSERT_EQ(0, fber_printf(b.get(), "{{o}}", v.data(), static_cast<ber_len_t>(v.size())));
  EXPECT_NE(inlineStart, b->buf);
  EXPECT_GE(static_cast<size_t>(b->end - b->buf), 2 * 12u);
  std::string out = written(b.get());
  EXPECT_EQ("30 84 00 00 1B 64 30 84 00 00 1B 5E 04 84 00 00 1B 58", toHex(out.substr(0, 18)));
  // The general decoder reads the fast forms.
  Fber r(fastReader(out));
  BerElement *g = reader(out);
  berval o{};
  // The returned tag is that of the last element read, not of the closed sequences. The string is
  // a copy that the caller frees.
  EXPECT_EQ(LBER_OCTETSTRING, ber_scanf(g, "{{o}}", &o));
  EXPECT_EQ(7000u, o.bv_len);
  std::free(o.bv_val);
  ber_free(g, 1);
}

// Content is sign-extended from its first byte: FF 7F is -129 and 80 is -128, while no content at
// all reads as 0. More than four content bytes are refused even when the value would fit, as are a
// cut element, a missing length and the multi-byte tag form 1F.
TEST(FastDecode, IntegersAndLimits) {
  struct {
    const char *hex;
    bool ok;
    long v;
  } cases[] = {{"02 02 FF 7F", true, -129}, {"02 01 80", true, -128},
               {"02 04 00 00 00 80", true, 128}, {"02 00", true, 0},
               {"02 05 00 00 00 00 01", false, 0}, {"02 03 01 02", false, 0},
               {"1F 01 00", false, 0},     {"02", false, 0}};
  for (auto &c : cases) {
    Fber b(fastReader(hexBytes(c.hex)));
    // Starting from 99 shows that a failed read sets the output to 0 instead of leaving it alone.
    long v = 99;
    ber_tag_t t = fber_get_int(b.get(), &v);
    EXPECT_EQ(c.ok, t != LBER_DEFAULT) << c.hex;
    EXPECT_EQ(c.v, v) << c.hex;
  }
}

TEST(FastDecode, AliasesAreTerminatedLazily) {
  // The byte right after "ab" is the tag of the next element, so a terminator cannot be put there
  // until that tag has been read. Until then an alias is valid only together with its length.
  Fber b(fastReader(hexBytes("04 02 61 62 04 02 63 64 02 01 05")));
  char *a = nullptr, *c = nullptr;
  ber_len_t la = 0, lc = 0;
  ASSERT_EQ(LBER_OCTETSTRING, fber_get_string_alias(b.get(), &a, &la));
  EXPECT_EQ(2u, la);
  ASSERT_EQ(LBER_OCTETSTRING, fber_get_string_alias(b.get(), &c, &lc));
  EXPECT_STREQ("ab", a); // terminated by the second read
  // Nothing has ended "cd" yet, so only its two bytes are compared; the explicit call below
  // terminates it.
  EXPECT_EQ(0, std::memcmp("cd", c, 2));
  fber_terminate_string(b.get());
  EXPECT_STREQ("cd", c);
  EXPECT_TRUE(a >= b->buf && a < b->end); // no copy
}

TEST(FastDecode, ScanfLettersAndVectors) {
  Fber w(fber_alloc());
  const char *texts[] = {"one", "two", nullptr};
  // The last string has a zero byte inside, which only a counted string carries through: "o" takes
  // the length 3 next to the pointer.
  ASSERT_EQ(0, fber_printf(w.get(), "{isb{v}o}", 300, "dn", 1, texts, "x\0y", 3u));
  std::string bytes = written(w.get());
  Fber r(fastReader(bytes));
  long i = 0;
  char *s = nullptr, **v = nullptr;
  int b = 0;
  berval o{};
  ber_len_t l = 0;
  // Reading stops in the middle of the sequence, and the next call goes on from there. The "l"
  // only looks ahead at a length, so the boolean is still there for "b".
  ASSERT_NE(LBER_DEFAULT, fber_scanf(r.get(), "{ial", &i, &s, &l));
  EXPECT_EQ(300, i);
  EXPECT_STREQ("dn", s);
  EXPECT_EQ(1u, l); // the boolean's length, not consumed
  ASSERT_NE(LBER_DEFAULT, fber_scanf(r.get(), "b{v}o}", &b, &v, &o));
  // True is written as FF and reads back as -1, so callers should test for nonzero and not for 1.
  EXPECT_EQ(-1, b);
  ASSERT_NE(nullptr, v);
  EXPECT_STREQ("one", v[0]);
  EXPECT_STREQ("two", v[1]);
  EXPECT_EQ(nullptr, v[2]);
  EXPECT_EQ(3u, o.bv_len);
  std::free(s);
  // Each string of a "v" vector is its own allocation, and so is the array.
  for (char **p = v; *p; ++p)
    std::free(*p);
  std::free(v);
  std::free(o.bv_val);

  Fber vec(fastReader(hexBytes("30 06 04 01 61 04 01 62")));
  char **arr = nullptr;
  // In the alias vector the strings lie in the message buffer, so only the array is freed. Reading
  // "b" terminated "a"; the last string waits for the explicit call.
  ASSERT_EQ(0, fber_get_string_vector(vec.get(), &arr));
  EXPECT_STREQ("a", arr[0]);
  fber_terminate_string(vec.get());
  EXPECT_STREQ("b", arr[1]);
  std::free(arr);
  Fber empty(fastReader(hexBytes("30 00")));
  // The non-null start value shows that an empty sequence succeeds and sets the vector to null.
  arr = reinterpret_cast<char **>(1);
  EXPECT_EQ(0, fber_get_string_vector(empty.get(), &arr));
  EXPECT_EQ(nullptr, arr);
}

TEST(FastDecode, FirstElementAndSkips) {
  // A sequence of 5 content bytes (an integer and a null), followed by an empty sequence. After
  // both elements are consumed the read position equals the end mark from the first call, which is
  // how a loop knows to stop.
  Fber b(fastReader(hexBytes("30 05 02 01 07 05 00 30 00")));
  ber_len_t len;
  char *last = nullptr;
  EXPECT_EQ(LBER_INTEGER, fber_first_element(b.get(), &len, &last));
  EXPECT_EQ(0, fber_skip_element(b.get()));
  EXPECT_EQ(LBER_NULL, fber_get_null(b.get()));
  EXPECT_EQ(last, b->ptr);
  EXPECT_EQ(LBER_DEFAULT, fber_first_element(b.get(), &len, &last)); // empty
  // The header claims nine content bytes but only three are there.
  Fber over(fastReader(hexBytes("30 09 02 01 07")));
  EXPECT_EQ(LBER_DEFAULT, fber_scanf(over.get(), "x"));
}

} // namespace

namespace {

TEST(BothDecoders, ReadEveryLengthWidthAndPrimitive) {
  struct {
    const char *prefix;
    unsigned len;
  } widths[] = {{"04 00", 0},          {"04 7F", 127},           {"04 81 80", 128},
                {"04 81 FF", 255},     {"04 82 01 2C", 300},     {"04 82 FF FF", 65535},
                {"04 83 01 00 00", 65536}, {"04 84 00 00 00 05", 5}, {"04 80", 0}};
  for (auto &w : widths) {
    // The lengths run from one byte to the 84 form, including a longer form than needed (84 for
    // 5). The prefix 04 80 names no length bytes and is read as an empty string.
    std::string bytes = hexBytes(w.prefix) + std::string(w.len, 'c');
    for (bool fast : {false, true}) {
      BerElement *b = fast ? fastReader(bytes) : reader(bytes);
      berval *bv = nullptr;
      ber_tag_t t = fast ? fber_get_stringal(b, &bv) : ber_get_stringal(b, &bv);
      EXPECT_EQ(LBER_OCTETSTRING, t) << w.prefix << (fast ? " fast" : "");
      // An empty string still gives an allocated berval, so null can stand for failure alone.
      ASSERT_NE(nullptr, bv);
      EXPECT_EQ(w.len, bv->bv_len);
      ber_bvfree(bv);
      ber_free(b, 1);
    }
  }
  // Booleans, null, enumerations and sets through both.
  std::string bytes = hexBytes("31 84 00 00 00 0B 01 01 FF 01 01 00 05 00 0A 01 02");
  for (bool fast : {false, true}) {
    BerElement *b = fast ? fastReader(bytes) : reader(bytes);
    // Each variable starts at a value different from the expected one, so a letter that stores
    // nothing is noticed. The set holds 3 + 3 + 2 + 3 = 11 (0B) bytes.
    int t = 0, f = 1;
    long e = 0;
    ber_tag_t rc = fast ? fber_scanf(b, "[bbne]", &t, &f, &e) : ber_scanf(b, "[bbne]", &t, &f, &e);
    EXPECT_EQ(LBER_ENUMERATED, rc);
    EXPECT_EQ(-1, t);
    EXPECT_EQ(0, f);
    EXPECT_EQ(2, e);
    ber_free(b, 1);
  }
}

} // namespace
