// ldap_string_test.cpp - Ldap::String: construction, assignment, appends,
// comparisons, editing, searching, and where it throws.
#include <limits.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/include/ldap_string.h"

using Ldap::String;

namespace {

// These tests pin down the visible behaviour of Ldap::String, edge cases included. Three of them
// are table-driven: one row holds the input and the expected outcome, and a loop checks it and
// labels a failure with the row's own text. Building and editing rows run a callable that returns
// a finished string, while comparison and search rows hold raw text that the loop turns into
// strings. The last test covers what a table of results cannot show, namely thrown positions and
// writes through the index operator. Tests share no state, so they can run in any order.
struct Case {
  const char *what;
  std::function<String()> make;
  const char *expected;
};

// Null text depends on the operation: construction gives an empty string, while assignment and
// append leave the old value. Appending the same object changes nothing, yet appending a pointer
// into its own buffer does add text: "abcdefgh" plus its text from offset 2 gives
// "abcdefghcdefgh".
TEST(LdapString, BuildsTheExpectedText) {
  // Erase and replace clip a count that runs past the end but ignore one larger than the whole
  // length. On the six characters of "abcdef", erase(4, 6) leaves "abcd", while erase(1, 7)
  // changes nothing. The substr rows differ: substr(4, 10) is still cut to "ef".
  const std::vector<Case> cases = {
      {"from null", [] { return String(nullptr); }, ""},
      {"from empty", [] { return String(""); }, ""},
      {"copy", [] { String a("abc"); return String(a); }, "abc"},
      {"copy of empty", [] { String a; return String(a); }, ""},
      {"assign int 0", [] { String s("x"); s = 0; return s; }, "0"},
      {"assign INT_MAX", [] { String s; s = INT_MAX; return s; }, "2147483647"},
      {"assign -123", [] { String s; s = -123; return s; }, "-123"},
      {"assign char", [] { String s("long text"); s = 'q'; return s; }, "q"},
      {"assign text", [] { String s("old"); s = "new"; return s; }, "new"},
      {"assign null text", [] { String s("kept"); s = static_cast<const char *>(nullptr); return s; }, "kept"},
      {"assign string", [] { String s("old"), t("other"); s = t; return s; }, "other"},
      {"self-assign", [] { String s("same"); String &r = s; s = r; return s; }, "same"},
      {"append text", [] { String s("ab"); s += "cd"; return s; }, "abcd"},
      {"append string", [] { String s("ab"), t("cd"); s += t; return s; }, "abcd"},
      {"append empty string", [] { String s("ab"), t; s += t; return s; }, "ab"},
      {"append to itself", [] { String s("ab"); s += s; return s; }, "ab"},
      {"append null", [] { String s("ab"); s += static_cast<const char *>(nullptr); return s; }, "ab"},
      {"append char", [] { String s("ab"); s += 'c'; return s; }, "abc"},
      {"append own text", [] { String s("abcdefgh"); s += s.c_str() + 2; return s; }, "abcdefghcdefgh"},
      {"append int", [] { String s("x"); s += 5; return s; }, "x5"},
      {"append long to empty", [] { String s; s += -7L; return s; }, "-7"},
      {"append int to empty", [] { String s; s += 12; return s; }, "12"},
      {"append percent text then int", [] { String s("%s%d"); s += 1; return s; }, "%s%d1"},
      {"plus appends", [] { String s("a"); s + "b" + 'c' + 1 + String("d"); return s; }, "abc1d"},
      {"shift appends", [] { String s("dn="); s << "cn=x" << ',' << 3 << 4L; return s; }, "dn=cn=x,34"},
      {"insert at end", [] { String s("abc"); s.insert(3, String("de")); return s; }, "abcde"},
      {"insert at start", [] { String s("abc"); s.insert(0, String("de")); return s; }, "deabc"},
      {"insert in middle", [] { String s("abc"); s.insert(1, String("XY")); return s; }, "aXYbc"},
      {"insert past end", [] { String s("abc"); s.insert(4, String("de")); return s; }, "abc"},
      {"insert empty", [] { String s("abc"); s.insert(1, String()); return s; }, "abc"},
      {"insert into empty", [] { String s; s.insert(0, String("x")); return s; }, "x"},
      {"insert itself", [] { String s("ab"); s.insert(1, s); return s; }, "aabb"},
      {"erase middle", [] { String s("abcdef"); s.erase(2, 2); return s; }, "abef"},
      {"erase to end", [] { String s("abcdef"); s.erase(4, 6); return s; }, "abcd"},
      {"erase more than length", [] { String s("abcdef"); s.erase(1, 7); return s; }, "abcdef"},
      {"erase zero", [] { String s("abcdef"); s.erase(1, 0); return s; }, "abcdef"},
      {"erase past end", [] { String s("abcdef"); s.erase(7, 1); return s; }, "abcdef"},
      {"erase at end", [] { String s("abcdef"); s.erase(6, 1); return s; }, "abcdef"},
      {"erase empty", [] { String s; s.erase(0, 1); return s; }, ""},
      {"replace", [] { String s("abcdef"); s.replace(1, 2, String("XYZ")); return s; }, "aXYZdef"},
      {"replace tail", [] { String s("abcdef"); s.replace(4, 5, String("!")); return s; }, "abcd!"},
      {"replace n zero", [] { String s("abc"); s.replace(1, 0, String("X")); return s; }, "abc"},
      {"replace n too big", [] { String s("abc"); s.replace(0, 4, String("X")); return s; }, "abc"},
      {"replace past end", [] { String s("abc"); s.replace(4, 1, String("X")); return s; }, "abc"},
      {"substr", [] { return String("abcdef").substr(2, 3); }, "cde"},
      {"substr cut", [] { return String("abcdef").substr(4, 10); }, "ef"},
      {"substr at end", [] { return String("abcdef").substr(6, 1); }, ""},
      {"substr keeps percent", [] { return String("a%sb%n").substr(1, 5); }, "%sb%n"},
  };
  for (const Case &c : cases) {
    String s = c.make();
    // The row label is streamed in because every row fails at this same source line.
    EXPECT_STREQ(s.c_str(), c.expected) << c.what;
    // Checked apart from the text because EXPECT_STREQ stops at the first terminator and would not
    // notice a stored length that disagrees with it.
    EXPECT_EQ(s.length(), strlen(c.expected)) << c.what;
    EXPECT_EQ(s.size(), s.length()) << c.what;
    EXPECT_EQ(s.npos, 0x7FFFFFFFu) << c.what;
  }
}

// Content outranks length, so "b" is greater than "abc". The "\x80" row needs bytes compared as
// unsigned, since a signed char would put 0x80 below 0x7f.
TEST(LdapString, ComparesWithEmptyFirstThenByteWise) {
  struct Cmp {
    const char *a;
    const char *b; // compared both as String and as text
    bool eq, lt, gt;
  } cases[] = {
      {"abc", "abd", false, true, false}, {"b", "abc", false, false, true},
      {"", "a", false, true, false},      {"a", "", false, false, true},
      {"abc", "abc", true, false, false}, {"", "", true, false, false},
      {nullptr, "", true, false, false},  {"", nullptr, true, false, false},
      {"a\x80", "a\x7f", false, false, true},
  };
  for (const Cmp &c : cases) {
    String a(c.a), b(c.b);
    // Null is replaced by a word here because building a std::string from a null pointer is
    // undefined.
    SCOPED_TRACE(std::string(c.a ? c.a : "NULL") + " vs " + (c.b ? c.b : "NULL"));
    EXPECT_EQ(a == b, c.eq);
    // The raw pointer goes straight to the text overload, so the row with a null right side also
    // tests comparison against null itself.
    EXPECT_EQ(a == c.b, c.eq);
    EXPECT_EQ(a != b, !c.eq);
    EXPECT_EQ(a != c.b, !c.eq);
    EXPECT_EQ(a < b, c.lt);
    EXPECT_EQ(a < c.b, c.lt);
    EXPECT_EQ(a > b, c.gt);
    EXPECT_EQ(a > c.b, c.gt);
    // The expected value is derived from lt and eq, so a row must set exactly one of its three
    // flags to be consistent.
    EXPECT_EQ(a <= b, c.lt || c.eq);
    EXPECT_EQ(a <= c.b, c.lt || c.eq);
    EXPECT_EQ(a >= b, c.gt || c.eq);
    EXPECT_EQ(a >= c.b, c.gt || c.eq);
  }
}

// find wants a match starting at or after pos; rfind wants one ending at or before it. In
// "abcabc", rfind of "abc" gives 3 from position 6, but 0 from 5, because the second match ends at
// 6. An empty needle is not found, nor is anything when pos lies beyond the text.
TEST(LdapString, FindAndRfind) {
  const unsigned npos = String().npos;
  struct Search {
    const char *text;
    const char *needle;
    unsigned pos;
    unsigned find, rfind;
  } cases[] = {
      {"xabc", "abc", 0, 1, npos},   {"xabc", "abc", 2, npos, npos}, {"abc", "abc", 0, 0, npos},
      {"abcabc", "abc", 6, npos, 3}, {"abcabc", "abc", 5, npos, 0},    {"abcabc", "abc", 2, 3, npos},
      {"abcabc", "abc", 3, 3, 0},    {"abc", "", 0, npos, npos},    {"", "a", 0, npos, npos},
      {"ab", "abc", 0, npos, npos},  {"abc", "c", 7, npos, npos},   {"abc", "abc", 3, npos, 0},
  };
  for (const Search &c : cases) {
    String s(c.text), n(c.needle);
    EXPECT_EQ(s.find(n, c.pos), c.find) << c.text << " find " << c.needle << " " << c.pos;
    EXPECT_EQ(s.rfind(n, c.pos), c.rfind) << c.text << " rfind " << c.needle << " " << c.pos;
  }
}

TEST(LdapString, BadPositionsThrowOnlyFromIndexAndSubstr) {
  String s("abcdef");
  // Returns the position carried by the exception, or -1 when nothing was thrown. Other exception
  // types pass through and fail the test.
  auto thrownAt = [](const std::function<void()> &f) -> long {
    try {
      f();
    } catch (const Ldap::out_of_range &e) {
      return e.position();
    }
    return -1;
  };
  EXPECT_EQ(thrownAt([&] { s.substr(7, 1); }), 7);
  // A zero count throws even though position 1 is valid, and the exception reports the position,
  // not the count.
  EXPECT_EQ(thrownAt([&] { s.substr(1, 0); }), 1);
  // Index 4 is the first bad one for three characters, since index 3 reads the terminator, as
  // checked below.
  EXPECT_EQ(thrownAt([&] { String("abc")[4]; }), 4);
  EXPECT_EQ(thrownAt([&] { String()[1]; }), 1);
  // out_of_range is a string_exception, caught by value as the others are.
  bool caught = false;
  // Catching by the base type shows that a handler for string_exception also receives
  // out_of_range.
  try {
    s.substr(9, 1);
  } catch (const Ldap::string_exception &) {
    caught = true;
  }
  EXPECT_TRUE(caught);

  String abc("abc");
  EXPECT_EQ(abc[3], '\0');
  // The index operator yields a writable reference, so this changes the string's own text.
  abc[0] = 'X';
  EXPECT_STREQ(abc.c_str(), "Xbc");
  String empty;
  EXPECT_EQ(empty[0], '\0');
  empty[0] = 'Q'; // writes inside the object only; the string stays empty
  EXPECT_EQ(empty[0], '\0');
  EXPECT_STREQ(empty.c_str(), "");
  String emptied("x");
  // After the cleanup call the object must still be usable as an empty string, with length 0 and a
  // readable, non-null text pointer.
  emptied._cleanUp();
  EXPECT_EQ(emptied.length(), 0u);
  EXPECT_STREQ(emptied.c_str(), "");
}

} // namespace
