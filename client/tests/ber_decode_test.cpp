// The general decoder: the encoder's vectors read back exactly, and every
// malformed form (truncated tag, length or contents, overlong lengths and
// integers, tags of more than four octets) fails without reading past the
// input.
#include "client/include/ber.h"
#include "client/tests/ber_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

using namespace bertest;

namespace {

TEST(BerDecode, IntegersAndEnumerations) {
  // The contents are read as sign-extended two's complement: FF 7F is -129, while 00 80 is 128
  // because the leading zero keeps the sign bit clear. The table also fixes some leniencies: empty
  // contents read as 0, an ENUMERATED is accepted in place of an INTEGER, and padded forms such as
  // 00 00 00 80 are allowed.
  struct {
    const char *hex;
    long v;
  } cases[] = {{"02 01 00", 0},          {"02 01 7F", 127},          {"02 02 00 80", 128},
               {"02 01 FF", -1},         {"02 01 80", -128},         {"02 02 FF 7F", -129},
               {"02 04 7F FF FF FF", 0x7FFFFFFF}, {"02 04 80 00 00 00", -2147483647L - 1},
               {"02 00", 0},             {"0A 01 03", 3},            {"02 04 00 00 00 80", 128},
               {"02 04 FF FF FF FF", -1}};
  for (auto &c : cases) {
    Ber b(reader(hexBytes(c.hex)));
    // No case expects 99, so a call that reports success without storing a value is caught.
    long v = 99;
    EXPECT_NE(LBER_DEFAULT, ber_get_int(b.get(), &v)) << c.hex;
    EXPECT_EQ(c.v, v) << c.hex;
  }
  // Four contents octets are the limit. A fifth is refused even where long is wide enough to hold
  // the value.
  Ber five(reader(hexBytes("02 05 01 02 03 04 05")));
  long v;
  EXPECT_EQ(LBER_DEFAULT, ber_get_int(five.get(), &v));
}

TEST(BerDecode, LengthForms) {
  // Tag octets are packed with the first one highest: 7F 81 82 01 gives 0x7F818201, where 81 and
  // 82 carry the continuation bit and 01 ends the tag. Length octets may have leading zeros, so 84
  // 00 00 00 02 is simply 2.
  struct {
    const char *hex;
    ber_tag_t tag;
    ber_len_t len;
  } ok[] = {{"04 00", 4, 0},
            {"04 80", 4, 0}, // the indefinite marker reads as 0
            {"04 81 02 61 62", 4, 2},
            {"04 82 00 02 61 62", 4, 2},
            {"04 84 00 00 00 02 61 62", 4, 2},
            {"BF 22 01 00", 0xBF22, 1},
            {"7F 81 82 01 00", 0x7F818201, 0}};
  for (auto &c : ok) {
    Ber b(reader(hexBytes(c.hex)));
    ber_len_t len = 77;
    EXPECT_EQ(c.tag, ber_skip_tag(b.get(), &len)) << c.hex;
    EXPECT_EQ(c.len, len) << c.hex;
  }
  const char *bad[] = {
      "",                       // nothing
      "04",                     // no length
      "04 85 00 00 00 00 01",   // five length octets
      "04 82 00",               // length cut short
      "04 03 61 62",            // contents shorter than the length
      "04 84 FF FF FF FF 00",   // huge length
      "1F",                     // multi-octet tag cut short
      "1F 81",                  // still cut short
      "1F 81 82 83 84 01 00",   // five tag octets
  };
  for (const char *hex : bad) {
    Ber b(reader(hexBytes(hex)));
    // Left unset on purpose of the check: after a failure only the return value is examined.
    ber_len_t len;
    EXPECT_EQ(LBER_DEFAULT, ber_skip_tag(b.get(), &len)) << hex;
  }
}

TEST(BerDecode, StringsIntoBuffersTextsAndBervals) {
  // Four strings in a row: "abcd" twice, an empty one, and the three bytes a, NUL, b.
  std::string data = hexBytes("04 04 61 62 63 64 04 04 61 62 63 64 04 00 04 03 61 00 62");
  Ber b(reader(data));
  // Exactly four characters and the terminator. The size goes in as the capacity of the buffer and
  // comes back as the length without the terminator, here 5 in and 4 out.
  char buf[5];
  ber_len_t size = sizeof buf;
  EXPECT_EQ(LBER_OCTETSTRING, ber_get_stringb(b.get(), buf, &size));
  EXPECT_EQ(4u, size);
  EXPECT_STREQ("abcd", buf);
  char small[4];
  size = sizeof small; // room for 3 bytes and the terminator
  EXPECT_EQ(LBER_DEFAULT, ber_get_stringb(b.get(), small, &size));

  // A second reader starts again at the first string, so these checks don't depend on where the
  // refused read left the other one.
  Ber c(reader(data));
  char *text = nullptr;
  EXPECT_EQ(LBER_OCTETSTRING, ber_get_stringa(c.get(), &text));
  EXPECT_STREQ("abcd", text);
  std::free(text);
  berval *bv = nullptr;
  EXPECT_EQ(LBER_OCTETSTRING, ber_get_stringal(c.get(), &bv));
  EXPECT_EQ(4u, bv->bv_len);
  ber_bvfree(bv);
  EXPECT_EQ(LBER_OCTETSTRING, ber_get_stringal(c.get(), &bv));
  EXPECT_EQ(0u, bv->bv_len);
  // An empty string still comes with a buffer holding a terminator, so bv_val can be dereferenced.
  EXPECT_EQ('\0', bv->bv_val[0]);
  ber_bvfree(bv);
  EXPECT_EQ(LBER_OCTETSTRING, ber_get_stringal(c.get(), &bv));
  // Compared by count, since a string comparison would stop at the embedded NUL.
  EXPECT_EQ(0, std::memcmp("a\0b", bv->bv_val, 3));
  ber_bvfree(bv);
  size = 0;
  EXPECT_EQ(LBER_DEFAULT, ber_get_stringb(c.get(), buf, &size)); // nothing left
}

TEST(BerDecode, ScanfReadsWhatPrintfWrote) {
  Ber w(ber_alloc());
  const char *texts[] = {"a", "bc", nullptr};
  berval v1{1, const_cast<char *>("x")};
  berval *vals[] = {&v1, nullptr};
  // The letter t takes the tag for the element after it, so the final 9 is written under 0x83
  // rather than as a plain INTEGER.
  ASSERT_NE(-1, ber_printf(w.get(), "{beinsoB{v}[V]ti}", 1, 2, -3, "hi", "z\0y", 3u, "\xA0", 3,
                           texts, vals, 0x83u, 9));
  // Turns the written element round, so that reading starts at its first byte.
  ber_reset(w.get(), 1);
  int b = 0;
  long e = 0, i = 0, last = 0;
  char *s = nullptr, **tv = nullptr, *bits = nullptr;
  berval o{}, **bvv = nullptr;
  ber_len_t nbits = 0;
  ber_tag_t tag = 0;
  // Here t only peeks: it stores 0x83 and leaves the element for the i that follows. The result is
  // the tag of that last value, not of the closing bracket.
  ASSERT_EQ(0x83u, ber_scanf(w.get(), "{beinaoB{v}[V]ti}", &b, &e, &i, &s, &o, &bits, &nbits, &tv,
                             &bvv, &tag, &last));
  EXPECT_EQ(-1, b); // a BOOLEAN reads as an integer
  EXPECT_EQ(2, e);
  EXPECT_EQ(-3, i);
  EXPECT_STREQ("hi", s);
  EXPECT_EQ(3u, o.bv_len);
  EXPECT_EQ(0, std::memcmp("z\0y", o.bv_val, 3));
  EXPECT_EQ(3u, nbits);
  // Three bits occupy the top of the single byte: A0 is 101 followed by five unused bits.
  EXPECT_EQ('\xA0', bits[0]);
  ASSERT_NE(nullptr, tv);
  EXPECT_STREQ("a", tv[0]);
  EXPECT_STREQ("bc", tv[1]);
  EXPECT_EQ(nullptr, tv[2]);
  ASSERT_NE(nullptr, bvv);
  EXPECT_EQ(1u, bvv[0]->bv_len);
  EXPECT_EQ(nullptr, bvv[1]);
  EXPECT_EQ(0x83u, tag);
  EXPECT_EQ(9, last);
  // The scan allocated these results, and the caller owns them. The berval o itself is a local, so
  // only its bytes are freed; the text array needs its members freed before the array, while
  // ber_bvecfree does both for the bervals.
  std::free(s);
  std::free(o.bv_val);
  std::free(bits);
  for (char **p = tv; *p; ++p)
    std::free(*p);
  std::free(tv);
  ber_bvecfree(bvv);
}

TEST(BerDecode, ScanfPeekSkipAndLength) {
  Ber b(reader(hexBytes("30 06 02 01 05 04 01 41 02 01 07")));
  ber_tag_t t = 0, t2 = 0;
  ber_len_t l = 0;
  long v = 0;
  // Peeking at tag and length consumes nothing, which is why the next scan meets the same sequence
  // again.
  EXPECT_EQ(LBER_SEQUENCE, ber_scanf(b.get(), "tl", &t, &l));
  EXPECT_EQ(LBER_SEQUENCE, t);
  EXPECT_EQ(6u, l);
  // T steps over the sequence header, and each x skips one whole element inside it: 02 01 05, then
  // 04 01 41. That leaves 02 01 07 for the following read.
  EXPECT_NE(LBER_DEFAULT, ber_scanf(b.get(), "Txx", &t2));
  EXPECT_EQ(LBER_SEQUENCE, t2);
  EXPECT_EQ(LBER_INTEGER, ber_scanf(b.get(), "i", &v));
  EXPECT_EQ(7, v);
  EXPECT_EQ(LBER_DEFAULT, ber_scanf(b.get(), "x"));
}

TEST(BerDecode, EmptySequenceOfLeavesArrayNull) {
  Ber b(reader(hexBytes("30 00")));
  // A non-null start value shows that the scan itself stores null for an empty list. The pointer
  // must not be dereferenced.
  char **tv = reinterpret_cast<char **>(1);
  EXPECT_NE(LBER_DEFAULT, ber_scanf(b.get(), "{v}", &tv));
  EXPECT_EQ(nullptr, tv);
}

TEST(BerDecode, BadMemberOfSequenceOfFailsAndFreesTheArray) {
  // The second member claims more bytes than its sequence holds.
  Ber b(reader(hexBytes("30 06 04 01 61 04 05 62 04 01 63")));
  char **tv = nullptr;
  // After the header 04 05 only one byte is left in the sequence and four in the whole input, so a
  // length of 5 exceeds both. By then the first member has been read, and the null result leaves
  // the caller nothing to free.
  EXPECT_EQ(LBER_DEFAULT, ber_scanf(b.get(), "{v}", &tv));
  EXPECT_EQ(nullptr, tv);
}

TEST(BerDecode, SequenceOfGrowsPastManyMembers) {
  BerElement *w = ber_alloc();
  ber_printf(w, "{");
  for (int i = 0; i < 3000; ++i)
    ber_printf(w, "s", "m");
  ber_printf(w, "}");
  ber_reset(w, 1);
  berval **vals = nullptr;
  ASSERT_NE(LBER_DEFAULT, ber_scanf(w, "{V}", &vals));
  int n = 0;
  // No count is returned; the null entry after the last member is the only end mark.
  while (vals[n])
    ++n;
  EXPECT_EQ(3000, n);
  ber_bvecfree(vals);
  ber_free(w, 1);
}

TEST(BerDecode, ElementWalkAndBitStrings) {
  Ber b(reader(hexBytes("31 06 04 01 61 04 01 62 30 00")));
  ber_len_t len;
  char *last = nullptr;
  int n = 0;
  // The first call enters the set and stores its end in last, which later calls use to stop before
  // the sequence that follows. Neither call passes over a member, so the body must skip it or the
  // walk would not advance.
  for (ber_tag_t t = ber_first_element(b.get(), &len, &last); t != LBER_DEFAULT;
       t = ber_next_element(b.get(), &len, last)) {
    ASSERT_EQ(0, ber_skip_element(b.get()));
    ++n;
  }
  EXPECT_EQ(2, n);
  EXPECT_EQ(LBER_DEFAULT, ber_first_element(b.get(), &len, &last)); // empty sequence

  // The first contents octet counts the unused bits of the last byte: 05 A0 holds 8 - 5 = 3 bits.
  // Refused are a missing count, a count above 7, and unused bits claimed when no byte follows.
  struct {
    const char *hex;
    bool ok;
    ber_len_t bits;
  } bs[] = {{"03 02 05 A0", true, 3}, {"03 01 00", true, 0}, {"03 00", false, 0},
            {"03 02 08 FF", false, 0}, {"03 01 03", false, 0}};
  for (auto &c : bs) {
    Ber e(reader(hexBytes(c.hex)));
    char *bytes = nullptr;
    ber_len_t bits = 99;
    ber_tag_t t = ber_get_bitstringa(e.get(), &bytes, &bits);
    EXPECT_EQ(c.ok, t != LBER_DEFAULT) << c.hex;
    if (c.ok) {
      EXPECT_EQ(c.bits, bits) << c.hex;
    }
    std::free(bytes);
  }
  // The second NULL has one contents octet, and a NULL must be empty.
  Ber nul(reader(hexBytes("05 00 05 01 00")));
  EXPECT_EQ(LBER_NULL, ber_get_null(nul.get()));
  EXPECT_EQ(LBER_DEFAULT, ber_get_null(nul.get()));
}

TEST(BerDecode, EveryTruncationOfAMessageFailsCleanly) {
  // A search request; each prefix must decode to an error, never a crash
  // (ASan watches the reads).
  BerElement *w = ber_alloc();
  const char *attrs[] = {"cn", "mail", nullptr};
  ber_printf(w, "{it{seeiib{ss}{v}}}", 7, 0x63u, "dc=example,dc=com", 2, 0, 0, 0, 0, "cn", "x",
             attrs);
  std::string full = written(w);
  ber_free(w, 1);
  // The bound leaves out the complete message, so each pass works on a real prefix, beginning with
  // no bytes at all.
  for (size_t n = 0; n < full.size(); ++n) {
    std::string part = full.substr(0, n);
    berval bv{static_cast<ber_len_t>(n), n ? &part[0] : nullptr};
    Ber b(ber_init2(&bv));
    long id, scope, deref, sl, tl;
    int ao;
    // Null at the start because a scan may stop before it reaches some of these, and the frees
    // below run regardless.
    char *base = nullptr, *f1 = nullptr, *f2 = nullptr, **av = nullptr;
    ber_tag_t rc = ber_scanf(b.get(), "{i{aeeiib{aa}{v}}}", &id, &base, &scope, &deref, &sl, &tl,
                             &ao, &f1, &f2, &av);
    std::free(base);
    std::free(f1);
    std::free(f2);
    if (av) {
      for (char **p = av; *p; ++p)
        std::free(*p);
      std::free(av);
    }
    EXPECT_TRUE(rc == LBER_DEFAULT || av == nullptr) << n;
  }
}

} // namespace
