// text_test.cpp - whitespace, hexadecimal pairs, the locale conversions
// (invalid UTF-8 refused with 162) and the case-insensitive string.
#include "config/model/cis_string.h"
#include "config/model/text_utils.h"
#include "config/tests/test_env.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using cfgtest::raised;

// The strip functions and isBlank are held to a fixed set of four characters. t is copied from s
// before the first call, so the trailing check starts from the whole text even if stripLeading
// edits its argument in place.
TEST(TextUtils, WhitespaceIsExactlyTabLineFeedCarriageReturnAndSpace) {
  std::string s = " \t\r\nabc  ";
  std::string t = s;
  EXPECT_EQ(stripLeading(s), "abc  ");
  EXPECT_EQ(stripTrailing(t), " \t\r\nabc");
  std::string blanks = " \t \r\n";
  EXPECT_EQ(stripLeading(blanks), "");
  blanks = " \t";
  EXPECT_EQ(stripTrailing(blanks), "");
  EXPECT_TRUE(isBlank(""));
  EXPECT_TRUE(isBlank(" \t"));
  EXPECT_FALSE(isBlank(" x"));
  // Vertical tab and form feed count as space for the C library's isspace, so these two strings
  // would fail if the functions were ever built on it.
  std::string vt = "\vx", ff = "\fx";
  EXPECT_EQ(stripLeading(vt), "\vx");
  EXPECT_EQ(stripLeading(ff), "\fx");
  // A non-breaking space is not whitespace either.
  std::string nbsp = "\xC2\xA0x";
  EXPECT_EQ(stripLeading(nbsp), "\xC2\xA0x");
}

// hex2byte takes two digits of either case from the front of the text: "4a=b" yields 0x4A and
// leaves "=b". With fewer than two digits, or a wrong character in either place, it returns false
// and the text stays whole, so "4g" is still "4g".
TEST(TextUtils, HexPairs) {
  struct {
    std::string text;
    bool ok;
    char byte;
    std::string rest;
  } cases[] = {
      {"4a=b", true, 0x4A, "=b"}, {"FFx", true, '\xFF', "x"}, {"0a", true, 0x0A, ""},
      {"4", false, 0, "4"},       {"4g", false, 0, "4g"},     {"", false, 0, ""},
      {"g4", false, 0, "g4"},
  };
  for (auto &c : cases) {
    // The call shortens its argument, so each case works on a copy and c.text stays intact for the
    // failure messages.
    std::string text = c.text;
    char byte = 0;
    EXPECT_EQ(hex2byte(text, byte), c.ok) << c.text;
    EXPECT_EQ(text, c.rest) << c.text;
    // The byte is compared only after a success; what a refusal leaves in it is not pinned down
    // here.
    if (c.ok) {
      EXPECT_EQ(byte, c.byte) << c.text;
    }
  }
  // byte2hex appends to out and returns the whole result, which is why the expected text grows
  // from call to call. Digits are upper case and padded to two, so 10 becomes "0A" and 0 becomes
  // "00".
  std::string out = "x";
  EXPECT_EQ(byte2hex(10, out), "x0A");
  EXPECT_EQ(byte2hex(255, out), "x0AFF");
  EXPECT_EQ(byte2hex(0, out), "x0AFF00");
}

TEST(TextUtils, ConversionsRoundTripValidUtf8) {
  // The text holds UTF-8 sequences of one, two, three and four bytes, so every valid length is
  // converted both ways.
  const std::string text = "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80";
  std::wstring w = multibyte2wide(text);
  EXPECT_EQ(w, L"caf\u00E9 \u20AC \U0001F600");
  EXPECT_EQ(wide2multibyte(w), text);
  EXPECT_EQ(multibyte2wide(""), L"");
  EXPECT_EQ(wide2multibyte(L""), "");
}

TEST(TextUtils, InvalidUtf8IsRefusedWith162) {
  const std::string bad[] = {
      "\xFF",             // never a UTF-8 byte
      "abc\x80",          // a continuation byte alone
      "\xC3",             // a sequence cut short
      "\xC0\xAF",         // overlong form of "/"
      "\xED\xA0\x80",     // a UTF-16 surrogate
      "\xF4\x90\x80\x80", // beyond U+10FFFF
  };
  for (const std::string &text : bad) {
    LDIF_Exception e = raised([&] { multibyte2wide(text); });
    EXPECT_EQ(e.ldapErr, 162);
    EXPECT_EQ(e.extErr, 162);
    // The refused text is put into the message byte for byte, and also travels alone in attrValue.
    EXPECT_EQ(e.msg, "mbstowcs( " + text + " )");
    EXPECT_EQ(e.attrValue, text);
  }
  // Every narrow function that converts lets the refusal through.
  std::string s = " \xFF ";
  EXPECT_EQ(raised([&] { stripLeading(s); }).ldapErr, 162);
  EXPECT_EQ(raised([&] { isBlank("\xFF"); }).ldapErr, 162);
}

TEST(TextUtils, WideCharactersWithoutMultibyteFormAreRefusedWith163) {
  // Both values are built by casts because a universal character name in a literal may be neither
  // a surrogate nor above 0x10FFFF. The leading "a" is convertible, so the failure comes in the
  // middle of the string.
  std::wstring w = L"a";
  w += static_cast<wchar_t>(0x110000);
  std::wstring surrogate = L"a";
  surrogate += static_cast<wchar_t>(0xDC00);
  EXPECT_EQ(raised([&] { wide2multibyte(surrogate); }).ldapErr, 163);
  LDIF_Exception e = raised([&] { wide2multibyte(w); });
  EXPECT_EQ(e.ldapErr, 163);
  EXPECT_EQ(e.extErr, 163);
  EXPECT_EQ(e.msg, "wcstombs()");
  EXPECT_EQ(e.attrValue, "");

  cisString c = "x";
  // The range covers the good "a" as well as the bad character. Had append stored characters as it
  // converted them, c would now read "xa".
  EXPECT_EQ(raised([&] { c.append(w, 0, 2); }).ldapErr, 163);
  EXPECT_EQ(c, "x") << "a failed append leaves the string as it was";
}

TEST(CisString, ComparesWithoutRegardToCase) {
  cisString abc = "ABC";
  for (const char *other : {"abc", "ABC", "aBc"}) {
    EXPECT_TRUE(abc == other);
    EXPECT_TRUE(abc == std::string(other));
    EXPECT_TRUE(abc == cisString(other));
    EXPECT_FALSE(abc != other);
    EXPECT_FALSE(abc < other);
    EXPECT_FALSE(abc > other);
    EXPECT_TRUE(abc <= other);
    EXPECT_TRUE(abc >= other);
  }
  // strcasecmp folds to lower case: '_' (0x5F) sorts before 'a' (0x61).
  EXPECT_TRUE(cisString("_") < "A");
  // A string that is a prefix of another sorts before it, and the empty string sorts before a
  // non-empty one.
  EXPECT_TRUE(cisString("ab") < cisString("abc"));
  EXPECT_TRUE(cisString("") < "a");
  EXPECT_TRUE(cisString("") == "");
  EXPECT_EQ(cisString("").compare(std::string()), 0);
  // The comparison ends at the first zero byte.
  EXPECT_TRUE(cisString(std::string("ab\0x", 4)) == std::string("AB\0y", 4));
}

// std::set calls two keys equal when neither is less than the other, so the case-blind operator<
// alone makes "cn" a duplicate of "CN" and lets "Cn" find it.
TEST(CisString, OrderedSetsAreCaseInsensitive) {
  std::set<cisString> names;
  EXPECT_TRUE(names.insert("CN").second);
  EXPECT_FALSE(names.insert("cn").second);
  EXPECT_NE(names.find("Cn"), names.end());
}

TEST(CisString, WideAppendConvertsAndBounds) {
  cisString s = "x";
  s.append(std::wstring(L"\u00E9t\u00E9"), 1, 10);
  // The cast selects the comparison of std::string, which is exact; cisString's own would also
  // accept a result in the wrong case.
  EXPECT_EQ(static_cast<const std::string &>(s), "xt\xC3\xA9");
  s.append(std::wstring(L"abc"), 5, 1); // past the end: nothing
  EXPECT_EQ(static_cast<const std::string &>(s), "xt\xC3\xA9");
}

} // namespace
