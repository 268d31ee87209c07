/*
 * iconv_parity_test.cpp - every ASCII-based table code set of this build
 * converts as the C library's iconv converts it, both ways: each byte
 * sequence iconv decodes (every single byte, every lead-byte sequence up to
 * four bytes) and each UCS-2 value from U+0080 to U+FFFF. (GB18030 and
 * EBCDIC have tests of their own.)
 *
 * Where the library deliberately differs, the difference has a test of its
 * own: bytes and values below 0x80 are ASCII in these code sets whatever
 * iconv says; tables hold UCS-2 values only, so characters outside the BMP
 * (and byte sequences iconv decodes to several characters) are unmappable;
 * a single-byte table holds one byte per character, so a value iconv writes
 * as two bytes is unmappable; a double-byte lead followed by a bad trail
 * byte is one "?" for both bytes.
 */
#include <cerrno>

#include "textsvc/tests/iconv_ref.h"
#include "textsvc/tests/tis_test_env.h"

using namespace tistest;

namespace {

// What comparing one code set with iconv found.
struct Survey {
  std::vector<std::string> mismatches;      // unexplained differences
  std::vector<std::string> beyond_ucs2;     // iconv decodes to non-BMP or several chars
  std::vector<std::string> bad_trail;       // double-byte lead + bad trail byte
  std::vector<char32_t> multi_byte_in_sbcs; // single-byte set, iconv writes 2+ bytes
  std::vector<char32_t> ascii_differs;      // iconv maps ASCII differently
  size_t sequences = 0, values = 0;
};

class Surveyor {
public:
  Surveyor(tis_cs_t cs, const Codeset &c)
      : cs_(cs), c_(c), dec_("UTF-32LE", c.iconv_name), enc_(c.iconv_name, "UTF-32LE") {}

  Survey run() {
    EXPECT_TRUE(dec_.ok() && enc_.ok());
    for (unsigned b = 0; b < 0x80; ++b) ascii(static_cast<char32_t>(b));
    std::string seq;
    for (unsigned b = 0x80; b < 256; ++b) walk(seq + static_cast<char>(b));
    for (char32_t u = 0x80; u < 0x10000; ++u) value(u);
    return s_;
  }

private:
  void fail(const std::string &what) {
    if (s_.mismatches.size() < 20) s_.mismatches.push_back(what);
  }

  // Our decoding of seq as one character: its units, UTF-8 and substitutions.
  void expect_decodes(const std::string &seq, const std::u16string &units, bool substituted) {
    tis_check_subs(cs_);
    Result w = to_ucs2(cs_, seq);
    const int subs = tis_check_subs(cs_);
    Result u = to_utf8(cs_, seq);
    tis_check_subs(cs_);
    std::string want8;
    for (char16_t c : units) want8 += utf8_of(c);
    if (w.rc != 0 || w.consumed != seq.size() || w.units != units || u.out != want8 ||
        subs != (substituted ? 1 : 0))
      fail("decode " + hex(seq));
  }

  void walk(const std::string &seq) {
    std::string out;
    const int st = dec_.run(seq, &out);
    if (st == EINVAL) {
      if (seq.size() >= 4) return;
      for (unsigned c = 0; c < 256; ++c) walk(seq + static_cast<char>(c));
      return;
    }
    if (st != 0) {
      if (seq.size() == 1) expect_decodes(seq, u"?", true);
      else if (c_.kind == 2 && seq.size() == 2) {
        s_.bad_trail.push_back(seq);
        expect_decodes(seq, u"?", true);
      }
      return;
    }
    ++s_.sequences;
    const std::u32string chars = as_utf32(out);
    if (chars.size() == 1 && chars[0] < 0x10000) {
      expect_decodes(seq, std::u16string(1, static_cast<char16_t>(chars[0])), false);
    } else {
      s_.beyond_ucs2.push_back(seq);
      expect_decodes(seq, u"?", true);
    }
  }

  void ascii(char32_t u) {
    std::string out;
    const std::string byte(1, static_cast<char>(u));
    if (dec_.run(byte, &out) != 0 || as_utf32(out) != std::u32string(1, u))
      s_.ascii_differs.push_back(u);
  }

  void value(char32_t u) {
    ++s_.values;
    std::string want;
    const bool surrogate = u >= 0xD800 && u <= 0xDFFF;
    const std::string in32(reinterpret_cast<const char *>(&u), 4);
    bool mapped = !surrogate && enc_.run(in32, &want) == 0 && !want.empty();
    if (mapped && c_.kind == 1 && want.size() > 1) {
      s_.multi_byte_in_sbcs.push_back(u);
      mapped = false;
    }
    tis_check_subs(cs_);
    Result r = from_ucs2(cs_, std::u16string(1, static_cast<char16_t>(u)));
    const int subs = tis_check_subs(cs_);
    Result r8 = surrogate ? r : from_utf8(cs_, utf8_of(u));
    const int subs8 = surrogate ? subs : tis_check_subs(cs_);
    // A real mapping to the byte "?" still counts as a substitution.
    const bool to_qmark = mapped && want == "?";
    if (!mapped) want = "?";
    const int want_subs = mapped && !to_qmark ? 0 : 1;
    if (r.rc != 0 || r.out != want || r8.out != want || subs != want_subs || subs8 != want_subs) {
      char t[16];
      std::snprintf(t, sizeof t, "U+%04X", static_cast<unsigned>(u));
      fail(std::string("encode ") + t + " -> " + hex(r.out) + " want " + hex(want));
    }
  }

  tis_cs_t cs_;
  const Codeset &c_;
  Iconv dec_, enc_;
  Survey s_;
};

class IconvParity : public TisTest, public ::testing::WithParamInterface<Codeset> {
protected:
  Survey survey() {
    tis_cs_t cs = open(GetParam().table.c_str());
    if (!cs) return {};
    EXPECT_EQ(cs->kind, GetParam().kind);
    return Surveyor(cs, GetParam()).run();
  }
};

std::string name_of(const ::testing::TestParamInfo<Codeset> &p) {
  return (std::isdigit(static_cast<unsigned char>(p.param.table[0])) ? "CP" : "") +
         p.param.table;
}

} // namespace

TEST_P(IconvParity, EveryCharacterBothWays) {
  Survey s = survey();
  EXPECT_GT(s.sequences, 0u);
  for (const std::string &m : s.mismatches) ADD_FAILURE() << GetParam().table << ": " << m;
}

// The library copies bytes and values below 0x80 unchanged in every
// ASCII-based code set, also where iconv maps some of them elsewhere.
TEST_P(IconvParity, BytesBelow0x80AreAscii) {
  tis_cs_t cs = open(GetParam().table.c_str());
  ASSERT_NE(cs, nullptr);
  std::string all;
  std::u16string units;
  for (int b = 1; b < 0x80; ++b) {
    all += static_cast<char>(b);
    units += static_cast<char16_t>(b);
  }
  EXPECT_EQ(to_ucs2(cs, all).units, units);
  EXPECT_EQ(to_utf8(cs, all).out, all);
  EXPECT_EQ(from_ucs2(cs, units).out, all);
  EXPECT_EQ(from_utf8(cs, all).out, all);
  EXPECT_EQ(tis_check_subs(cs), 0);
}

INSTANTIATE_TEST_SUITE_P(Codesets, IconvParity, ::testing::ValuesIn(codesets({1, 2, 3})), name_of);

class IconvExceptions : public TisTest {
protected:
  Survey survey(const char *table) {
    for (const Codeset &c : codesets({1, 2, 3}))
      if (c.table == table) {
        tis_cs_t cs = open(table);
        if (cs) return Surveyor(cs, c).run();
      }
    ADD_FAILURE() << "no code set " << table;
    return {};
  }
};

// EUC-TW codes of the CNS planes beyond the BMP decode in iconv to
// supplementary characters; a UCS-2 table cannot hold them: "?".
TEST_F(IconvExceptions, SupplementaryCharactersOfEucTwAreUnmappable) {
  Survey s = survey("EUCTW");
  EXPECT_TRUE(s.mismatches.empty());
  ASSERT_FALSE(s.beyond_ucs2.empty());
  tis_cs_t cs = open("EUCTW");
  for (const std::string &seq : s.beyond_ucs2) {
    Result r = to_utf8(cs, seq);
    EXPECT_EQ(r.out, "?") << hex(seq);
    EXPECT_EQ(r.consumed, seq.size());
  }
}

// Where iconv writes one value of a single-byte code set as two bytes (a
// letter and a combining mark), the one-byte table has no entry: "?".
TEST_F(IconvExceptions, CompositionsOfCp1255AreUnmappable) {
  Survey s = survey("1255");
  EXPECT_TRUE(s.mismatches.empty());
  ASSERT_FALSE(s.multi_byte_in_sbcs.empty());
  tis_cs_t cs = open("1255");
  for (char32_t u : s.multi_byte_in_sbcs) {
    EXPECT_EQ(from_ucs2(cs, std::u16string(1, static_cast<char16_t>(u))).out, "?");
    EXPECT_EQ(tis_check_subs(cs), 1);
  }
}

// A double-byte lead byte followed by a byte that cannot trail it gives one
// "?" for both bytes (iconv stops at the lead byte).
TEST_F(IconvExceptions, DoubleByteLeadWithBadTrailIsOneSubstitute) {
  Survey s = survey("SJIS");
  EXPECT_TRUE(s.mismatches.empty());
  ASSERT_FALSE(s.bad_trail.empty());
  tis_cs_t cs = open("SJIS");
  Result r = to_utf8(cs, "\x81\x20" "A");
  EXPECT_EQ(r.out, "?A");
  EXPECT_EQ(tis_check_subs(cs), 1);
}

// iconv reads some bytes below 0x80 of these code sets as other
// characters (yen sign, overline, Arabic percent sign); the library keeps
// them ASCII, as BytesBelow0x80AreAscii shows for every code set.
TEST_F(IconvExceptions, AsciiBytesIconvMapsElsewhere) {
  for (const char *table : {"SJIS", "864"}) {
    for (const Codeset &c : codesets({1, 2, 3})) {
      if (c.table != table) continue;
      tis_cs_t cs = open(table);
      ASSERT_NE(cs, nullptr);
      Survey s = Surveyor(cs, c).run();
      EXPECT_FALSE(s.ascii_differs.empty()) << table;
      for (char32_t u : s.ascii_differs) {
        const std::string b(1, static_cast<char>(u));
        EXPECT_EQ(to_utf8(cs, b).out, b) << table;
      }
    }
  }
}
