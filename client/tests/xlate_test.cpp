// Code-page translation. The converter calls of the text services are not
// part of this library; the tests bind the C library's iconv in their place
// (with its names for the code pages), which also makes iconv the reference
// the piecewise conversions must agree with.
#include "client/include/ber.h"
#include "client/include/ldap_xlate.h"
#include "client/tests/ber_test_util.h"
#include "client/xlate/xlate_internal.h"

#include "client/tests/iconv_ref.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace bertest;

namespace {

// Puts iconv behind the library's converter interface and compares the library's output with what
// iconvAll gives for the same text. The hooks log each converter pair in gOpened and each input
// size in gPieces, which lets tests see how text was cut and when a converter was reused. The
// fixture clears the environment variables and logs and binds the hooks before each test, then
// unbinds them. The chosen code page belongs to the process and outlives a test, so tests that
// depend on it set it first.
std::vector<size_t> gPieces;
std::vector<std::string> gOpened; // "to<-from" of every converter opened

// Turns the library's converter names into those iconv knows. A modifier is cut off first, so
// "850@path=yes" becomes "850" and then "CP850".
std::string glibcName(std::string n) {
  auto at = n.find('@');
  if (at != std::string::npos)
    n.resize(at);
  static const std::map<std::string, std::string> names = {
      {"ISO88591", "ISO-8859-1"}, {"ISO8859-1", "ISO-8859-1"}, {"ISO88592", "ISO-8859-2"},
      {"ISO88595", "ISO-8859-5"}, {"ISO88596", "ISO-8859-6"},  {"ISO88597", "ISO-8859-7"},
      {"ISO88598", "ISO-8859-8"}, {"ISO88599", "ISO-8859-9"},  {"ISO885915", "ISO-8859-15"},
      {"TIS620", "TIS-620"},      {"EUCJP", "EUC-JP"},         {"EUCKR", "EUC-KR"},
      {"EUCCN", "EUC-CN"},        {"EUCTW", "EUC-TW"},         {"SJIS", "SHIFT_JIS"},
      {"BIG5", "BIG5"},           {"949", "CP949"},            {"UCS-2", "UCS-2BE"}};
  auto it = names.find(n);
  if (it != names.end())
    return it->second;
  // The test for empty is needed because find_first_not_of finds nothing in an empty string
  // either, which would give a bare "CP".
  if (!n.empty() && n.find_first_not_of("0123456789") == std::string::npos)
    return "CP" + n;
  // Other names, such as "UTF-8", pass unchanged.
  return n;
}

void *openConv(const char *to, const char *from) {
  // Logged as the library passed them, before the mapping and whether or not the opening succeeds.
  gOpened.push_back(std::string(to) + "<-" + from);
  iconv_t cd = iconv_open(glibcName(to).c_str(), glibcName(from).c_str());
  // iconv_open reports failure as -1 cast to a handle; the hook turns that into null.
  return cd == reinterpret_cast<iconv_t>(-1) ? nullptr : cd;
}
int convert(void *cd, char **in, size_t *inlen, char **out, size_t *outspace) {
  // Must precede the iconv call, which lowers *inlen as it consumes input.
  gPieces.push_back(*inlen);
  // iconv may return a positive count of inexact conversions. Only -1 is a failure here, and errno
  // stays as iconv set it.
  return iconv(static_cast<iconv_t>(cd), in, inlen, out, outspace) == static_cast<size_t>(-1) ? -1
                                                                                                : 0;
}
void closeConv(void *cd) { iconv_close(static_cast<iconv_t>(cd)); }

const dirclient::xlate::ConverterOps kIconvOps = {openConv, convert, closeConv, nullptr};

class Xlate : public ::testing::Test {
protected:
  void SetUp() override {
    // The tests share one process, so a variable set by an earlier one would otherwise still steer
    // this one.
    unsetenv("LDAP_CODEPAGE");
    unsetenv("LDAP_USE_UNICODE");
    unsetenv("LDAP_BACKSLASH");
    gOpened.clear();
    dirclient::xlate::bindConverter(&kIconvOps);
    gPieces.clear();
  }
  void TearDown() override { dirclient::xlate::bindConverter(nullptr); }

  std::string localToUtf8(const std::string &in) {
    // The buffer comes from malloc, and t and n are read back after the call, since the library
    // may change both. The extra byte keeps the allocation above zero for empty text.
    char *t = static_cast<char *>(std::malloc(in.size() + 1));
    std::memcpy(t, in.data(), in.size());
    unsigned int n = static_cast<unsigned int>(in.size());
    int rc = xlate_local_to_utf8(&t, &n, 1);
    // A failure becomes text such as "<rc 162>", so that tests compare results and errors in the
    // same way.
    std::string out = rc == 0 ? std::string(t, n) : "<rc " + std::to_string(rc) + ">";
    std::free(t);
    return out;
  }
  std::string utf8ToLocal(const std::string &in) {
    char *t = static_cast<char *>(std::malloc(in.size() + 1));
    std::memcpy(t, in.data(), in.size());
    unsigned int n = static_cast<unsigned int>(in.size());
    int rc = xlate_utf8_to_local(&t, &n, 1);
    std::string out = rc == 0 ? std::string(t, n) : "<rc " + std::to_string(rc) + ">";
    std::free(t);
    return out;
  }
};

TEST_F(Xlate, CharsetTableNamesTheCodePage) {
  EXPECT_EQ(0, ldap_set_iconv_local_charset("CP850"));
  char *cp = ldap_get_iconv_local_codepage();
  EXPECT_STREQ("850", cp);
  std::free(cp);
  // Charset names are matched with their case: "CP850" is known, "cp850" is not.
  EXPECT_EQ(89, ldap_set_iconv_local_charset("cp850"));
  EXPECT_EQ(89, ldap_set_iconv_local_charset(nullptr));
  EXPECT_EQ(0, ldap_set_iconv_local_charset("Shift-JIS"));
  cp = ldap_get_iconv_local_codepage();
  EXPECT_STREQ("SJIS", cp);
  std::free(cp);
  // An empty name while a code page is set is refused and changes nothing.
  EXPECT_EQ(89, ldap_set_iconv_local_codepage(""));
  cp = ldap_get_iconv_local_codepage();
  EXPECT_STREQ("SJIS", cp);
  std::free(cp);
  char *def = ldap_get_iconv_compliant_codepage("");
  EXPECT_STREQ("ISO8859-1", def);
  std::free(def);
}

TEST_F(Xlate, CodePageFromTheEnvironment) {
  setenv("LDAP_CODEPAGE", "1252", 1);
  // An empty name derives the code page only when none is set yet, as in a
  // process of its own; after other tests a locale name clears it first.
  const bool fresh = ldap_is_codepage_set() == 0;
  EXPECT_EQ(0, ldap_set_locale(fresh ? "" : "C"));
  char *cp = ldap_get_iconv_local_codepage();
  EXPECT_STREQ("1252", cp);
  std::free(cp);
  // Unlike ldap_set_iconv_local_codepage, this accepts an empty name while a code page is set, and
  // returns 0.
  EXPECT_EQ(0, ldap_set_locale("")); // a code page once set stays
  cp = ldap_get_iconv_local_codepage();
  EXPECT_STREQ("1252", cp);
  std::free(cp);
  setenv("LDAP_CODEPAGE", "850", 1);
  EXPECT_EQ(0, ldap_set_locale("C")); // a locale name derives it again
  cp = ldap_get_iconv_local_codepage();
  EXPECT_STREQ("850", cp);
  std::free(cp);
  EXPECT_EQ(1, ldap_is_locale_set());
}

TEST_F(Xlate, AgreesWithIconvForEveryCodePageOfTheTable) {
  // Text of each page: its printable upper half (single-byte pages) or a
  // few thousand bytes of its characters, so that pieces of 2000 bytes
  // split multibyte characters.
  const char *charsets[] = {"ISO-8859-1", "ISO-8859-2", "ISO-8859-5", "ISO-8859-6", "ISO-8859-7",
                            "ISO-8859-8", "ISO-8859-9", "ISO-8859-15", "CP437", "CP850",
                            "CP852", "CP857", "CP862", "CP864", "CP866", "CP869", "TIS-620",
                            "CP1250", "CP1251", "CP1253", "CP1254", "CP1255", "CP1256",
                            "EUC-JP", "EUC-KR", "EUC-CN", "EUC-TW", "Shift-JIS", "GBK", "Big5",
                            "KSC", "GB18030", "CP-1252"};
  for (const char *cs : charsets) {
    ASSERT_EQ(0, ldap_set_iconv_local_charset(cs)) << cs;
    char *cp = ldap_get_iconv_local_codepage();
    std::string g = glibcName(cp);
    std::free(cp);
    // Collect the bytes of the page that convert, as iconv sees them.
    std::string utf8;
    for (int c = 0x20; c < 0x7F; ++c) {
      std::string one(1, static_cast<char>(c));
      // A page may give an ASCII position to another character. Only bytes that map to themselves
      // are kept.
      if (iconvAll(g, "UTF-8", one) == one)
        utf8 += one;
    }
    const char *more[] = {"é", "ü", "ß", "Ж", "я", "α", "ω", "ש", "ش", "ก", "Ş", "ł", "€",
                          "日本語", "한국어", "中文", "漢字", "かな", "ｶﾅ"};
    // iconvAll marks a failure by a text beginning with '<', so characters the page lacks are
    // skipped.
    for (const char *m : more)
      if (iconvAll(g, "UTF-8", m)[0] != '<')
        utf8 += m;
    std::string local = iconvAll(g, "UTF-8", utf8);
    std::string big;
    // Whole copies are appended, so the text never ends inside a character. At 5000 bytes or more,
    // pieces of at most 2000 make at least three.
    while (big.size() < 5000)
      big += local;
    std::string expect = iconvAll("UTF-8", g, big);
    ASSERT_NE('<', expect[0]) << cs << " " << g;
    // Drops the sizes logged for earlier pages, so that the checks below see this one call.
    gPieces.clear();
    EXPECT_EQ(expect, localToUtf8(big)) << cs;
    for (size_t p : gPieces)
      EXPECT_LE(p, static_cast<size_t>(LDAP_XLATE_PIECE)) << cs;
    EXPECT_GE(gPieces.size(), 3u) << cs;
    EXPECT_EQ(big, utf8ToLocal(expect)) << cs;
  }
}

TEST_F(Xlate, PiecesOf2000Bytes) {
  ASSERT_EQ(0, ldap_set_iconv_local_charset("ISO-8859-1"));
  std::string in(5000, 'a');
  gPieces.clear();
  EXPECT_EQ(in, localToUtf8(in));
  ASSERT_EQ(3u, gPieces.size());
  EXPECT_EQ(2000u, gPieces[0]);
  EXPECT_EQ(2000u, gPieces[1]);
  EXPECT_EQ(1000u, gPieces[2]);
}

TEST_F(Xlate, ErrorsMapToLibraryCodes) {
  ASSERT_EQ(0, ldap_set_iconv_local_charset("ISO-8859-1"));
  EXPECT_EQ("<rc 162>", utf8ToLocal("\xE2\x82\xAC")); // the euro sign has no place in Latin-1
  // C3 opens a two-byte character whose second byte is missing.
  EXPECT_EQ("<rc 161>", utf8ToLocal("ab\xC3"));        // cut short
  char out[2];
  size_t inlen = 4, space = sizeof out;
  char in[] = "abcd";
  // Four characters cannot fit the two-byte output, which gives 160.
  EXPECT_EQ(160, ldap_xlate_local_to_utf8(in, &inlen, out, &space));
  EXPECT_EQ(89, ldap_xlate_local_to_utf8(nullptr, &inlen, out, &space));
}

TEST_F(Xlate, UnicodeRouteGivesTheSameUtf8) {
  ASSERT_EQ(0, ldap_set_iconv_local_charset("CP1251"));
  std::string local = iconvAll("CP1251", "UTF-8", "Привет, мир! abc");
  // Converted before the variable is set, so that the two routes can be compared.
  std::string direct = localToUtf8(local);
  setenv("LDAP_USE_UNICODE", "yes", 1);
  EXPECT_EQ(direct, localToUtf8(local));
  EXPECT_EQ(local, utf8ToLocal(direct));
  // This is U+1F600, too large for a single 16-bit unit.
  EXPECT_EQ("<rc 162>", utf8ToLocal("\xF0\x9F\x98\x80")); // outside UCS-2
}

TEST_F(Xlate, ConvertersOpenedPerDirectionAndReopenedAfterACodePageChange) {
  // Choosing a page opens nothing yet: a converter is opened at the first use of its direction, so
  // the log holds two entries after three translations.
  ASSERT_EQ(0, ldap_set_iconv_local_charset("CP850"));
  localToUtf8("a");
  localToUtf8("b"); // cached
  utf8ToLocal("c");
  ASSERT_EQ(2u, gOpened.size());
  EXPECT_EQ("UTF-8<-850", gOpened[0]);
  EXPECT_EQ("850<-UTF-8", gOpened[1]);
  ASSERT_EQ(0, ldap_set_iconv_local_charset("CP-1252")); // the table spells it so
  localToUtf8("d");
  ASSERT_EQ(3u, gOpened.size());
  EXPECT_EQ("UTF-8<-1252", gOpened[2]);
  // With LDAP_BACKSLASH the local side's partner carries the modifier, and
  // the other side stays the other code set in both directions.
  setenv("LDAP_BACKSLASH", "yes", 1);
  ASSERT_EQ(0, ldap_set_iconv_local_charset("CP850"));
  localToUtf8("e");
  utf8ToLocal("f");
  ASSERT_EQ(5u, gOpened.size());
  // The modifier stands on the target name in both directions.
  EXPECT_EQ("UTF-8@path=yes<-850", gOpened[3]);
  EXPECT_EQ("850@path=yes<-UTF-8", gOpened[4]);
  EXPECT_EQ(1, ldap_char_size("abc"));
  EXPECT_EQ(0, ldap_char_size(nullptr));
}

TEST_F(Xlate, OwnUnitConverters) {
  unsigned char units[] = {0x00, 0x41, 0x00, 0xE9, 0x20, 0xAC};
  unsigned char *out = nullptr;
  size_t len = 0;
  // Units are read high byte first: 00E9 becomes C3 A9 and 20AC becomes E2 82 AC.
  ASSERT_EQ(0, convert_UniCodetoUTF8(units, 6, 2, &out, &len));
  EXPECT_EQ("41 C3 A9 E2 82 AC", toHex(std::string(reinterpret_cast<char *>(out), len)));
  convert_free(out);
  // Five bytes are no whole number of two-byte units.
  EXPECT_EQ(83, convert_UniCodetoUTF8(units, 5, 2, &out, &len));

  int width = 0;
  std::string u = hexBytes("41 C3 A9 E2 82 AC");
  ASSERT_EQ(0, convert_UTF8toUniCode(reinterpret_cast<const unsigned char *>(u.data()), u.size(),
                                     &out, &len, &width));
  // The text decides the unit width: these characters all fit two bytes, while U+1F600 below needs
  // three and comes out as 01 F6 00.
  EXPECT_EQ(2, width);
  EXPECT_EQ("00 41 00 E9 20 AC", toHex(std::string(reinterpret_cast<char *>(out), len)));
  convert_free(out);
  std::string smile = hexBytes("F0 9F 98 80");
  ASSERT_EQ(0, convert_UTF8toUniCode(reinterpret_cast<const unsigned char *>(smile.data()), 4,
                                     &out, &len, &width));
  EXPECT_EQ(3, width);
  EXPECT_EQ("01 F6 00", toHex(std::string(reinterpret_cast<char *>(out), len)));
  convert_free(out);
  // A continuation byte without a lead, and a three-byte character lacking its last byte.
  unsigned char lone = 0x80, cut[] = {0xE2, 0x82};
  EXPECT_EQ(84, convert_UTF8toUniCode(&lone, 1, &out, &len, &width));
  EXPECT_EQ(84, convert_UTF8toUniCode(cut, 2, &out, &len, &width));
}

TEST_F(Xlate, BerStringsOfTranslatingSessions) {
  ASSERT_EQ(0, ldap_set_iconv_local_charset("ISO-8859-1"));
  for (bool fast : {false, true}) {
    BerElement *ber = fast ? fber_alloc() : ber_alloc();
    ber->version = static_cast<int *>(std::malloc(sizeof(int)));
    *ber->version = 3;
    ber->passthrough = static_cast<int *>(std::malloc(sizeof(int)));
    *ber->passthrough = 0;
    ASSERT_NE(-1, ber_printf(ber, "s", "caf\xE9"));
    // The length counts translated bytes: four Latin-1 characters become five bytes of UTF-8.
    EXPECT_EQ("04 05 63 61 66 C3 A9", toHex(written(ber)));
    // Goes back to the start to read what was just written; the reset with 0 further down prepares
    // for writing again.
    ber_reset(ber, 1);
    char *back = nullptr;
    ASSERT_NE(LBER_DEFAULT, ber_scanf(ber, "a", &back));
    EXPECT_STREQ("caf\xE9", back);
    std::free(back);
    // Version 2 sessions copy strings unchanged.
    *ber->version = 2;
    ber_reset(ber, 0);
    ASSERT_NE(-1, ber_printf(ber, "s", "caf\xE9"));
    if (fast) {
      fber_free(ber);
    } else {
      std::free(ber->version);
      std::free(ber->passthrough);
      ber_free(ber, 1);
    }
  }
}

TEST_F(Xlate, WithoutAConverterTranslationFails) {
  dirclient::xlate::bindConverter(nullptr);
  ASSERT_EQ(0, ldap_set_iconv_local_charset("ISO-8859-1"));
  // Setting the charset still succeeds without a converter; the failure shows only when text is
  // translated.
  EXPECT_EQ("<rc 82>", localToUtf8("abc"));
  BerElement *ber = fber_alloc();
  ber->version = static_cast<int *>(std::malloc(sizeof(int)));
  *ber->version = 3;
  // A string that cannot be translated fails the whole write instead of going out unchanged.
  EXPECT_EQ(-1, fber_printf(ber, "s", "abc"));
  fber_free(ber);
}

} // namespace
