// Mask strings and their text, both ways.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "trace/tool/tracectl.h"

namespace {

using Set = std::vector<int>;

// Tests all 256 values of one level's set in ascending order, so the result can be compared
// directly with range().
Set members(const unsigned char* mask, int level) {
  Set s;
  for (int n = 0; n < 256; ++n)
    if (trcSetHas(mask + level * TRC_SET_SIZE, static_cast<unsigned>(n))) s.push_back(n);
  return s;
}

// Both ends are included; a start above the end gives an empty set.
Set range(int a, int b) {
  Set s;
  for (int n = a; n <= b; ++n) s.push_back(n);
  return s;
}

const Set kAll = range(0, 255);

// Also checks that the returned length leaves out the terminator.
std::string text(const unsigned char* mask) {
  char buf[TRC_MASK_TEXT_SIZE];
  int n = trcMaskToStr(mask, buf);
  EXPECT_EQ(static_cast<size_t>(n), strlen(buf));
  return buf;
}

TEST(TraceMask, ParsesLevelsAndFillsTheRest) {
  struct Case { const char* in; std::vector<Set> sets; };
  // Levels left out at the end of a string are filled with everything: 1.50,51.*.* names four
  // levels and the last two become full.
  const Case cases[] = {
      {"1.50,51.*.*", {{1}, {50, 51}, kAll, kAll, kAll, kAll}},
      {"3", {{3}, kAll, kAll, kAll, kAll, kAll}},
      {"*", {kAll, kAll, kAll, kAll, kAll, kAll}},
      {"1,2-4.*", {{1, 2, 3, 4}, kAll, kAll, kAll, kAll, kAll}},
      {"1.2.3.4.5.6", {{1}, {2}, {3}, {4}, {5}, {6}}},
      {"0-2,200-255.255", {[] { Set s = {0, 1, 2}; for (int n = 200; n < 256; ++n) s.push_back(n); return s; }(), {255}, kAll, kAll, kAll, kAll}},
  };
  for (const Case& c : cases) {
    // Left uninitialized, so each level has to be written by the parser for the comparison to
    // hold.
    unsigned char mask[TRC_MASK_SIZE];
    ASSERT_EQ(trcStrToMask(c.in, mask), 0) << c.in;
    for (int l = 0; l < 6; ++l) EXPECT_EQ(members(mask, l), c.sets[static_cast<size_t>(l)]) << c.in << " level " << l;
  }
}

TEST(TraceMask, RefusesInvalidStrings) {
  unsigned char mask[TRC_MASK_SIZE];
  // Covers empty levels and list items, values over 255, backward and open ranges, a seventh
  // level, spaces and stray characters. The long run of zeros ends in 256 and is still out of
  // range.
  for (const char* bad : {"", "1..2", "256", "5-3", "1.2.3.4.5.6.7", "1.2.3.4.5.6.", " 1", "1 ", "1,",
                          "-1", "1-", "0000000000000000256", "a", "1.*x", "**"})
    EXPECT_EQ(trcStrToMask(bad, mask), -1) << '"' << bad << '"';
  EXPECT_EQ(trcStrToMask(nullptr, mask), -1);
  EXPECT_EQ(trcStrToMask("0255", mask), 0);  // leading zeros are digits like any other
}

TEST(TraceMask, TextOfSets) {
  unsigned char mask[TRC_MASK_SIZE];
  ASSERT_EQ(trcStrToMask("1.50,51.*.*", mask), 0);
  // Neighbours are joined, so 50,51 comes back as 50-51, and the levels filled by the parser are
  // written out as stars.
  EXPECT_EQ(text(mask), "1.50-51.*.*.*.*");
  ASSERT_EQ(trcStrToMask("0-2,200-255.255.7,9,10.0-254.*.1-255", mask), 0);
  EXPECT_EQ(text(mask), "0-2,200-255.255.7,9-10.0-254.*.1-255");
  // Six empty sets give five dots with nothing between them. The parser refuses empty levels, so
  // this text can't be read back.
  memset(mask, 0, sizeof mask);
  EXPECT_EQ(text(mask), ".....");
}

TEST(TraceMask, RoundTripsIncludingTheLongestText) {
  // Runs of two with one gap make the longest text of a set: 609 characters.
  std::string pairs;
  // Gives 0-1,3-4 and so on up to 252-253. The gap of one keeps the pairs from merging, and 255 is
  // added on its own because 256 is out of range.
  for (int a = 0; a <= 252; a += 3) pairs += (a ? "," : "") + std::to_string(a) + "-" + std::to_string(a + 1);
  pairs += ",255";
  std::string worst = pairs;
  for (int l = 1; l < 6; ++l) worst += "." + pairs;
  for (const std::string& in : {worst, std::string("1.50-51.*.*.*.*"), std::string("0,2,4,6,8,10,100,254.3")}) {
    unsigned char mask[TRC_MASK_SIZE], again[TRC_MASK_SIZE];
    ASSERT_EQ(trcStrToMask(in.c_str(), mask), 0);
    std::string t = text(mask);
    ASSERT_EQ(trcStrToMask(t.c_str(), again), 0) << t;
    // The masks are compared, not the strings, because one set can be written in several ways.
    EXPECT_EQ(memcmp(mask, again, sizeof mask), 0);
  }
  unsigned char mask[TRC_MASK_SIZE];
  ASSERT_EQ(trcStrToMask(worst.c_str(), mask), 0);
  std::string t = text(mask);
  EXPECT_EQ(t, worst);
  // Six sets of 609 characters and five dots make 3659, and the terminator brings it to 3660,
  // exactly the size of the text buffer.
  EXPECT_EQ(t.size(), 6u * 609 + 5);
  EXPECT_EQ(t.size() + 1, static_cast<size_t>(TRC_MASK_TEXT_SIZE));
}

TEST(TraceMask, CrashMaskSkipsTheFirstLevel) {
  unsigned char mask[TRC_MASK_SIZE];
  // The 9 is dropped and the other four numbers fill levels 0 to 3, which leaves level 4 full. The
  // skipped number must still be numeric, and something has to follow it.
  ASSERT_EQ(trcCrashStrToMask("9.3.64.0.0", mask), 0);
  EXPECT_EQ(members(mask, 0), Set{3});
  EXPECT_EQ(members(mask, 1), Set{64});
  EXPECT_EQ(members(mask, 2), Set{0});
  EXPECT_EQ(members(mask, 3), Set{0});
  EXPECT_EQ(members(mask, 4), kAll);
  for (const char* bad : {"9", "x.3", "9.", "9.3.a"}) EXPECT_EQ(trcCrashStrToMask(bad, mask), -1) << bad;
}

}  // namespace
