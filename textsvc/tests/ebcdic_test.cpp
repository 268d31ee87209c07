/*
 * ebcdic_test.cpp - the EBCDIC converters against the C library's iconv:
 * the single-byte code pages (every byte, every BMP value) and the
 * double-byte code pages with shift-out/shift-in (every single byte, every
 * double-byte code, every BMP value), and their shift states across calls.
 *
 * Where the library deliberately differs from iconv, the difference has a
 * test of its own: the invariant characters come from the built-in code
 * page 1047 tables whatever the code set's table says, 0x15 reads as LINE
 * FEED (iconv: NEXT LINE) and LINE FEED is written as 0x15 (iconv: 0x25).
 */
#include <cerrno>

#include "textsvc/include/tis_ebcdic.h"
#include "textsvc/tests/iconv_ref.h"
#include "textsvc/tests/tis_test_env.h"

using namespace tistest;

namespace {

constexpr char kSO = 0x0E, kSI = 0x0F;

std::string u_name(char32_t c) {
  char t[16];
  std::snprintf(t, sizeof t, "U+%04X", static_cast<unsigned>(c));
  return t;
}

// One UCS-2 text to EBCDIC, then the closing call (shift-in if needed).
std::string encode_closed(tis_cs_t cs, const std::u16string &in, int *rc = nullptr) {
  std::basic_string<tis_wchar_t> w(in.begin(), in.end());
  unsigned char buf[64];
  const tis_wchar_t *p = w.data();
  unsigned char *o = buf;
  const int r = ebcdic_dbcs_from_ucs2_r(cs, &p, p + w.size(), &o, buf + sizeof buf);
  ebcdic_dbcs_from_ucs2_r(cs, nullptr, nullptr, &o, buf + sizeof buf);
  if (rc) *rc = r;
  return std::string(reinterpret_cast<char *>(buf), static_cast<size_t>(o - buf));
}

class Ebcdic : public TisTest, public ::testing::WithParamInterface<Codeset> {
protected:
  void SetUp() override {
    TisTest::SetUp();
    cs_ = open(GetParam().table.c_str());
    ASSERT_NE(cs_, nullptr);
    ASSERT_EQ(cs_->kind, GetParam().kind);
    ASSERT_TRUE(dec_.ok() && enc_.ok());
  }
  bool dbcs() const { return GetParam().kind == TIS_KIND_EBCDIC_DBCS; }
  void fail(const std::string &what) {
    if (m_.size() < 20) m_.push_back(what);
  }
  // Bytes (a single byte, or SO lead trail) against iconv.
  void decode(const std::string &code) {
    std::string want;
    if (dec_.run(code, &want) != 0) return;
    const std::u32string chars = as_utf32(want);
    if (chars.size() != 1 || chars[0] > 0xFFFF) return;
    const unsigned b = static_cast<unsigned char>(code[0]);
    // Exceptions with tests of their own.
    if (code.size() == 1 && b == 0x15) return;
    Result r = to_ucs2(cs_, code);
    cs_->to_ucs_state = 0;
    if (r.rc != 0 || r.units != std::u16string(1, static_cast<char16_t>(chars[0])))
      fail("decode " + hex(code) + " -> " + u_name(r.units.empty() ? 0 : r.units[0]) + " want " +
           u_name(chars[0]));
  }
  void encode(char32_t c) {
    if (c == 0x0A || c == 0x0E || c == 0x0F) return; // tests of their own
    std::string want;
    const std::string in32(reinterpret_cast<const char *>(&c), 4);
    if (enc_.run(in32, &want) != 0 || want.empty()) want = "\x6F";
    const std::u16string u(1, static_cast<char16_t>(c));
    const std::string got = dbcs() ? encode_closed(cs_, u) : from_ucs2(cs_, u).out;
    Result r8 = from_utf8(cs_, utf8_of(c));
    cs_->from_ucs_state = 0;
    if (got != want || (!dbcs() && r8.out != want))
      fail("encode " + u_name(c) + " -> " + hex(got) + " want " + hex(want));
  }

  tis_cs_t cs_ = nullptr;
  Iconv dec_{"UTF-32LE", GetParam().iconv_name}, enc_{GetParam().iconv_name, "UTF-32LE"};
  std::vector<std::string> m_;
};

TEST_P(Ebcdic, EveryCharacterAsIconv) {
  for (unsigned b = 0; b < 256; ++b)
    if (!dbcs() || (b != 0x0E && b != 0x0F)) decode(std::string(1, static_cast<char>(b)));
  if (dbcs())
    for (unsigned lead = 0x40; lead < 0xFF; ++lead)
      for (unsigned trail = 0x40; trail < 0xFF; ++trail)
        decode({kSO, static_cast<char>(lead), static_cast<char>(trail)});
  for (char32_t c = 0; c < 0xFFFF; ++c)
    if (c < 0xD800 || c > 0xDFFF) encode(c);
  for (const std::string &s : m_) ADD_FAILURE() << GetParam().table << ": " << s;
}

TEST_P(Ebcdic, LineFeedMapping) {
  // 0x15 and 0x25 both read as LINE FEED; iconv reads 0x15 as NEXT LINE.
  std::string iconv_reading;
  ASSERT_EQ(dec_.run("\x15", &iconv_reading), 0);
  EXPECT_EQ(as_utf32(iconv_reading), U"\u0085");
  EXPECT_EQ(to_ucs2(cs_, "\x15\x25").units, u"\n\n");
  EXPECT_EQ(to_utf8(cs_, "\x15").out, "\n");
  // LINE FEED is written as 0x15; iconv writes 0x25.
  std::string iconv_writing;
  ASSERT_EQ(enc_.run(std::string("\x0A\0\0\0", 4), &iconv_writing), 0);
  EXPECT_EQ(iconv_writing, "\x25");
  EXPECT_EQ(from_ucs2(cs_, u"\n").out, "\x15");
  EXPECT_EQ(from_utf8(cs_, "\n").out, "\x15");
  EXPECT_EQ(tis_check_subs(cs_), 0);
}

TEST_P(Ebcdic, UnmappableIsEbcdicQuestionMark) {
  const std::string want = dbcs() ? "\x6F\x6F" : "\x6F\x6F\x6F";
  EXPECT_EQ(from_utf8(cs_, dbcs() ? "\xF0\x9F\x98\x80\xEF\xBF\xBF"
                                  : "\xE4\xB8\x80\xF0\x9F\x98\x80\xEF\xBF\xBF")
                .out,
            want);
  EXPECT_EQ(tis_check_subs(cs_), dbcs() ? 2 : 3);
  EXPECT_EQ(from_ucs2(cs_, u"?").out, "\x6F");
  EXPECT_EQ(tis_check_subs(cs_), 0);
}

std::string name_of(const ::testing::TestParamInfo<Codeset> &p) { return p.param.table; }

INSTANTIATE_TEST_SUITE_P(CodePages, Ebcdic, ::testing::ValuesIn(codesets({4, 8})), name_of);

class EbcdicTables : public TisTest {};

// The invariant characters come from the built-in tables: a code set whose
// table maps 0xC1 and "A" elsewhere still converts them as "A" and 0xC1.
TEST_F(EbcdicTables, InvariantsIgnoreTheCodeSetsTable) {
  ScratchDir dir;
  std::string t = dir.read_table("IBM037");
  ASSERT_GT(t.size(), 0x6E0u);
  auto be16 = [&](size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(t[at]) << 8 |
                                                            static_cast<unsigned char>(t[at + 1])); };
  t[0x2E0 + 2 * 0xC1] = 0x00;
  t[0x2E0 + 2 * 0xC1 + 1] = 'Z';
  const size_t row0 = be16(0) + 4 * be16(0xE0);
  t[row0 + 'A'] = '\xE9';
  dir.write("IBM037", t);
  setenv("TISDIR", dir.path().c_str(), 1);
  tis_cs_t cs = tis_cs_new("IBM037");
  ASSERT_NE(cs, nullptr);
  EXPECT_EQ(to_utf8(cs, "\xC1").out, "A");
  EXPECT_EQ(from_utf8(cs, "A").out, "\xC1");
  tis_cs_free(cs);
}

TEST_F(EbcdicTables, CodeSetNames) {
  struct Name {
    const char *name, *table;
    int kind;
  } names[] = {{"IBM-1047", "IBM1047", 8}, {"CP1047", "IBM1047", 8}, {"IBM-037", "IBM037", 8},
               {"cp037", "IBM037", 8},     {"EBCDIC-US", "IBM037", 8}, {"IBM-939", "IBM939", 4},
               {"CP937", "IBM937", 4},     {"gb18030", "GB18030", 10}};
  for (const Name &n : names) {
    tis_cs_t cs = tis_cs_new(n.name);
    ASSERT_NE(cs, nullptr) << n.name;
    EXPECT_STREQ(cs->name, n.table);
    EXPECT_EQ(cs->kind, n.kind) << n.name;
    tis_cs_free(cs);
  }
}

TEST_F(EbcdicTables, BuiltInTablesAreCodePage1047) {
  Iconv dec("UTF-32LE", "IBM1047");
  int invariant_bytes = 0, invariant_values = 0;
  for (unsigned b = 0; b < 256; ++b) {
    std::string out;
    ASSERT_EQ(dec.run(std::string(1, static_cast<char>(b)), &out), 0);
    const char32_t c = as_utf32(out)[0];
    EXPECT_EQ(def_eb_to_ucs[b], b == 0x15 ? 0x0A : c) << b;
    if (c != 0x0A) {
      EXPECT_EQ(def_ucs_to_eb[c], b == 0x15 ? 0x15 : b) << b;
    }
    invariant_bytes += invar_eb_to_ucs[b];
    invariant_values += invar_ucs_to_eb[b];
    if (invar_eb_to_ucs[b] && b != 0x15) {
      EXPECT_TRUE(invar_ucs_to_eb[c]) << b;
    }
  }
  EXPECT_EQ(def_ucs_to_eb[0x0A], 0x15);
  EXPECT_EQ(invariant_bytes, 115);
  EXPECT_EQ(invariant_values, 114);
}

// Shift states of the double-byte kind.
class EbcdicShift : public TisTest {
protected:
  void SetUp() override {
    TisTest::SetUp();
    cs_ = open("IBM939");
    ASSERT_NE(cs_, nullptr);
    // U+4E00 in the code page, from iconv.
    Iconv enc("IBM939", "UTF-32LE");
    std::string out;
    ASSERT_EQ(enc.run(std::string("\x00\x4E\x00\x00", 4), &out), 0);
    ASSERT_EQ(out.size(), 4u);
    dbc_ = out.substr(1, 2);
  }
  tis_cs_t cs_ = nullptr;
  std::string dbc_; // the two bytes of U+4E00
};

TEST_F(EbcdicShift, DecodeAcrossCalls) {
  EXPECT_EQ(to_utf8(cs_, kSO + dbc_ + kSI + "\xC1").out, "\xE4\xB8\x80" "A");
  EXPECT_EQ(cs_->to_ucs_state, 0);
  // Split right after the shift-out: the next call is still in double-byte
  // mode.
  Result r = to_ucs2(cs_, std::string(1, kSO));
  EXPECT_EQ(r.rc, TIS_CONV_DONE);
  EXPECT_TRUE(r.units.empty());
  EXPECT_EQ(to_ucs2(cs_, dbc_ + kSI + "\xC1").units, u"\u4E00A");
  // A lead byte that ends the input in double-byte mode.
  r = to_ucs2(cs_, std::string(1, kSO) + dbc_[0]);
  EXPECT_EQ(r.rc, TIS_CONV_INCOMPLETE);
  EXPECT_EQ(r.consumed, 1u);
  EXPECT_EQ(cs_->to_ucs_state, 1);
  // A null input position resets the input to single-byte mode.
  const char *none = nullptr;
  tis_wchar_t buf[4];
  tis_wchar_t *o = buf;
  int left = 0, room = 4;
  tis_to_ucs2_r(cs_, &none, &left, &o, &room);
  EXPECT_EQ(cs_->to_ucs_state, 0);
  // Controls in double-byte mode are single bytes.
  EXPECT_EQ(to_ucs2(cs_, std::string(1, kSO) + "\x15" + kSI).units, u"\n");
}

TEST_F(EbcdicShift, EncodeClosesWithShiftIn) {
  EXPECT_EQ(encode_closed(cs_, u"AB\u4E00"), "\xC1\xC2" + std::string(1, kSO) + dbc_ + kSI);
  EXPECT_EQ(encode_closed(cs_, u"\u4E00\u4E00a"),
            kSO + dbc_ + dbc_ + kSI + "\x81");
  // U+000E in double-byte mode: shift-in, then the byte 0x0E, and the output
  // stays in double-byte mode.
  EXPECT_EQ(encode_closed(cs_, u"\u4E00\u000E\u4E00"),
            kSO + dbc_ + kSI + kSO + dbc_ + kSI);
  // An unmappable value in single-byte mode, and in double-byte mode.
  EXPECT_EQ(encode_closed(cs_, u"\uFFFF\u4E00\uFFFF"),
            "\x6F" + std::string(1, kSO) + dbc_ + kSI + "\x6F");
  EXPECT_EQ(tis_check_subs(cs_), 2);
  // The simple conversion closes the output too.
  char out[16];
  EXPECT_EQ(tis_from_utf8(cs_, "\xE4\xB8\x80", -1, out, sizeof out), 5);
  EXPECT_EQ(std::string(out), kSO + dbc_ + kSI);
}

TEST_F(EbcdicShift, FullOutputWritesNothingOfTheCharacter) {
  std::basic_string<tis_wchar_t> in = {u'A', 0x4E00};
  unsigned char buf[8];
  const tis_wchar_t *p = in.data();
  unsigned char *o = buf;
  // SO, high, low need three bytes.
  EXPECT_EQ(ebcdic_dbcs_from_ucs2_r(cs_, &p, p + 2, &o, buf + 3), TIS_CONV_OUTPUT_FULL);
  EXPECT_EQ(o - buf, 1);
  EXPECT_EQ(p - in.data(), 1);
  EXPECT_EQ(cs_->from_ucs_state, 0);
  EXPECT_EQ(ebcdic_dbcs_from_ucs2_r(cs_, &p, p + 1, &o, buf + 4), TIS_CONV_DONE);
  EXPECT_EQ(cs_->from_ucs_state, 1);
  // No room for the closing shift-in.
  EXPECT_EQ(ebcdic_dbcs_from_ucs2_r(cs_, nullptr, nullptr, &o, buf + 4), TIS_CONV_OUTPUT_FULL);
  EXPECT_EQ(cs_->from_ucs_state, 1);
  EXPECT_EQ(ebcdic_dbcs_from_ucs2_r(cs_, nullptr, nullptr, &o, buf + 5), TIS_CONV_DONE);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 5), "\xC1" + std::string(1, kSO) + dbc_ + kSI);
}

} // namespace
