/*
 * locale_test.cpp - canonical locale names and languages, setting a locale
 * by a name the system may not know, and time conversion in the code set
 * of a handle checked against the C library in the same locale.
 */
#include <gtest/gtest.h>

#include <iconv.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "textsvc/include/tis_locale.h"
#include "textsvc/tests/tis_test_env.h"

namespace {

// Checks the name functions as pure text mappings first, then locale setting and time conversion
// against the real C library. The name tests need no compiled locale and run without the fixture.
// The fixture points LOCPATH at the test locales and restores the process locale afterwards, since
// both are global to the process. The time test uses the C library's own output as its reference,
// directly for the locale's code set and through to_utf8 for UTF-8.
std::string canon_loc(const char *name, int size = 32) {
  char buf[64];
  tis_canonical_loc(name, buf, size);
  return buf;
}

std::string canon_lang(const char *name) {
  char buf[32];
  tis_canonical_lang(name, buf, sizeof buf);
  return buf;
}

TEST(LocaleNames, CanonicalLocaleNames) {
  // The pairs cover each branch: table hits ("cz"), a case-sensitive miss ("American"), the
  // letters-and-digit form ("enUS1"), and names that fit no shape and return unchanged ("e",
  // "en-", "en_USA").
  const std::pair<const char *, const char *> cases[] = {
      {"en_us.utf8", "en_US"}, {"EN-US", "en_US"},     {"de.ISO8859-1", "de"},
      {"japanese", "ja_JP"},   {"english", "english"}, {"American", "American"},
      {"american", "C"},       {"zh_TW.BIG5", "zh_TW"}, {"Jp_JP", "ja_JP"},
      {"cz", "cs"},            {"de", "de"},           {"DE", "de"},
      {"enUS1", "en_US"},      {"e", "e"},             {"", ""},
      {"en_USA", "en_USA"},    {"en-", "en-"},         {"fr_ca@euro", "fr_CA"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(canon_loc(in), out) << in;
  // Size 3 leaves room for two characters and the NUL, so "en_US" is cut to "en".
  EXPECT_EQ(canon_loc("en_us", 3), "en");
}

TEST(LocaleNames, CanonicalLanguages) {
  // "pt_PT" and "zh_HK" have no row of their own and go through the bare language, whereas "zh_TW"
  // matches whole. "english" shows the cut to five characters.
  const std::pair<const char *, const char *> cases[] = {
      {"ja_JP.SJIS", "ja_JP"}, {"C", "C"},         {"en", "C"},     {"en_US", "C"},
      {"fr_CA", "fr_FR"},      {"pt_PT", "pt_BR"}, {"zh_HK", "zh_CN"}, {"zh_TW", "zh_TW"},
      {"de_DE", "de"},         {"de_DE.ISO8859-1", "de"}, {"english", "engli"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(canon_lang(in), out) << in;
}

TEST(LocaleNames, LangNameAndTables) {
  char buf[8];
  unsetenv("LANG");
  tis_os_lang_name(buf, sizeof buf);
  EXPECT_STREQ(buf, "C");
  // An empty LANG must act like an unset one.
  setenv("LANG", "", 1);
  tis_os_lang_name(buf, sizeof buf);
  EXPECT_STREQ(buf, "C");
  setenv("LANG", "de_DE.ISO8859-1", 1);
  tis_os_lang_name(buf, sizeof buf);
  // Eight bytes hold seven characters and the NUL.
  EXPECT_STREQ(buf, "de_DE.I");
  // A size of 0 must leave the buffer untouched, so the marker has to survive.
  buf[0] = 'x';
  tis_os_lang_name(buf, 0);
  EXPECT_EQ(buf[0], 'x');
  unsetenv("LANG");
  EXPECT_STREQ(map_string(to_canonical_lang, "zh"), "zh_CN");
  EXPECT_EQ(map_string(to_canonical_lang, "xx"), nullptr);
  int rows = 0;
  while (to_os_loc[rows].name[0]) ++rows;
  // The closing row of empty texts is not counted. Adding or removing a row of to_os_loc means
  // changing this number.
  EXPECT_EQ(rows, 59);
  char *loc = tis_loc_new("EN-us");
  ASSERT_NE(loc, nullptr);
  EXPECT_STREQ(loc, "en_US");
  EXPECT_EQ(tis_loc_free(loc), 0);
}

// The locales the build compiles for the tests (LOCPATH).
class LocaleTest : public tistest::TisTest {
protected:
  void SetUp() override {
    tistest::TisTest::SetUp();
    setenv("LOCPATH", TEXTSVC_TEST_LOCPATH, 1);
    // setlocale returns storage that a later call may overwrite, so the name is copied into a
    // string before any test changes the locale.
    saved_ = std::setlocale(LC_ALL, nullptr);
  }
  void TearDown() override {
    std::setlocale(LC_ALL, saved_.c_str());
    unsetenv("LOCPATH");
    tistest::TisTest::TearDown();
  }
  std::string saved_;
};

TEST_F(LocaleTest, SettingALocaleFallsBackThroughTheTable) {
  EXPECT_STREQ(tis_setlocale(LC_ALL, "de_DE.ISO-8859-1"), "de_DE.ISO-8859-1");
  EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "de_DE.ISO-8859-1");
  EXPECT_STREQ(tis_setlocale(LC_ALL, nullptr), "de_DE.ISO-8859-1");
  // "en" is not a locale here; its row in the table maps it to "C".
  EXPECT_STREQ(tis_setlocale(LC_ALL, "EN"), "C");
  // Leaves "C" again, so that the next call shows the fallback really changing the locale and not
  // just returning a name.
  EXPECT_STREQ(tis_setlocale(LC_ALL, "de_DE.ISO-8859-1"), "de_DE.ISO-8859-1");
  // No table row starts with "xx", so nothing but the last resort remains.
  EXPECT_STREQ(tis_setlocale(LC_ALL, "xx_YY.nothing"), "C");
  EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
  EXPECT_STREQ(tis_setlocale(LC_ALL, "ja"), "C"); // no Japanese locale here
}

// The C library's text in the locale, converted to UTF-8 by iconv.
std::string to_utf8(const std::string &latin1) {
  iconv_t cd = iconv_open("UTF-8", "ISO-8859-1");
  // A Latin-1 byte takes at most two bytes in UTF-8, so the output always fits.
  std::string out(latin1.size() * 2 + 1, '\0');
  char *in = const_cast<char *>(latin1.data()), *o = out.data();
  size_t il = latin1.size(), ol = out.size();
  iconv(cd, &in, &il, &o, &ol);
  iconv_close(cd);
  // iconv leaves in ol the space it did not use. For the four bytes of "März" in Latin-1, out
  // starts with 9 bytes, 4 stay free and 5 are kept.
  out.resize(out.size() - ol);
  return out;
}

TEST_F(LocaleTest, TimeConversionAgreesWithTheCLibrary) {
  setenv("LANG", "de_DE.ISO-8859-1", 1);
  // LC_ALL would take precedence over LANG.
  unsetenv("LC_ALL");
  tis_uninit();
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.ISO-8859-1"), nullptr) << "locale not built";
  // The library is started again only after the environment and the locale are set; the next line
  // checks that os_loc_cs then has the German locale's code set.
  tis_init();
  ASSERT_STREQ(tis_get_cs_name(os_loc_cs), "ISO88591");
  struct tm march = {};
  // Years count from 1900 and months from 0, so this is 5 March 2024. strftime does not work out
  // the weekday from the date, so Tuesday is set by hand for "%A".
  march.tm_year = 124;
  march.tm_mon = 2;
  march.tm_mday = 5;
  march.tm_wday = 2;
  march.tm_hour = 14;
  for (const char *fmt : {"%B %Y", "%A, %d. %B %Y %H:%M", "%x %X", "%b"}) {
    char lib[128], ours[128];
    ASSERT_GT(std::strftime(lib, sizeof lib, fmt, &march), 0u);
    // In the locale's own code set: the C library itself.
    ASSERT_EQ(tis_strftime(os_loc_cs, nullptr, ours, sizeof ours, fmt, &march),
              static_cast<int>(std::strlen(lib)));
    EXPECT_STREQ(ours, lib) << fmt;
    // In UTF-8: the same text, converted.
    const std::string want = to_utf8(lib);
    EXPECT_EQ(tis_strftime(utf8_cs, nullptr, ours, sizeof ours, fmt, &march),
              static_cast<int>(want.size()));
    EXPECT_EQ(ours, want) << fmt;
  }
  // "März" takes five bytes in UTF-8, and its second character takes two. Four bytes of buffer
  // hold three and the NUL; three would hold only half of that character, so the output stops
  // after "M".
  char small[4];
  EXPECT_EQ(tis_strftime(utf8_cs, nullptr, small, sizeof small, "%B", &march), 3); // "Mä" and a NUL
  EXPECT_STREQ(small, "M\xc3\xa4");
  char tiny[3];
  EXPECT_EQ(tis_strftime(utf8_cs, nullptr, tiny, sizeof tiny, "%B", &march), 1); // never half of ä
  EXPECT_STREQ(tiny, "M");
  EXPECT_EQ(tis_strftime(utf8_cs, nullptr, tiny, sizeof tiny, nullptr, &march), 0);

  // The returned position must lie in the caller's UTF-8 text. The parsed part has 13 bytes here
  // but 12 in Latin-1, so an offset taken unchanged from the Latin-1 form would leave "4 Rest".
  const std::string text = "5. M\xc3\xa4rz 2024 Rest";
  struct tm parsed = {};
  const char *end = tis_strptime(utf8_cs, nullptr, text.c_str(), "%d. %B %Y", &parsed);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(parsed.tm_mon, 2);
  EXPECT_EQ(parsed.tm_year, 124);
  EXPECT_STREQ(end, " Rest");
  struct tm lib_parsed = {};
  // The C library parses in the current locale, so its reference text has to be in Latin-1.
  const std::string latin = "5. M\xe4rz 2024 Rest";
  const char *lib_end = strptime(latin.c_str(), "%d. %B %Y", &lib_parsed);
  ASSERT_NE(lib_end, nullptr);
  EXPECT_EQ(lib_parsed.tm_mon, parsed.tm_mon);
  EXPECT_STREQ(tis_strptime(os_loc_cs, nullptr, latin.c_str(), "%d. %B %Y", &parsed), " Rest");
  // "%d" finds no digit at the start, so the parse fails with null.
  EXPECT_EQ(tis_strptime(utf8_cs, nullptr, "kein Datum", "%d. %B %Y", &parsed), nullptr);
  EXPECT_EQ(tis_strptime(utf8_cs, nullptr, nullptr, "%Y", &parsed), nullptr);
  unsetenv("LANG");
}

} // namespace
