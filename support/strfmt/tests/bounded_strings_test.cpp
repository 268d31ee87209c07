// bounded_strings_test.cpp - wev_strlcpy, wev_strlcat and wev_strcasecmp.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "support/include/strfmt.h"

namespace {

// The buffer starts out full of 'Z', so the table can tell "nothing written" (null, first byte
// still 'Z') from "an empty text written" (""). Size counts the terminator: "abcdef" into 4 gives
// "abc", while the result stays 6, so a result not below the size means the text was cut.
TEST(BoundedStrings, StrlcpyCutsTerminatesAndReturnsTheSourceLength) {
  struct Case {
    const char *src;
    size_t size;
    size_t result;
    const char *buffer; // null: untouched
  } cases[] = {
      {"abcdef", 4, 6, "abc"}, {"abcdef", 1, 6, ""},   {"abcdef", 0, 6, nullptr},
      {"abc", 8, 3, "abc"},    {"abc", 4, 3, "abc"},   {nullptr, 8, 0, nullptr},
      {"", 8, 0, ""},
  };
  for (const Case &c : cases) {
    char buf[8];
    memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(wev_strlcpy(buf, c.src, c.size), c.result) << (c.src ? c.src : "NULL") << c.size;
    if (c.buffer)
      EXPECT_STREQ(buf, c.buffer);
    else
      EXPECT_EQ(buf[0], 'Z');
  }
  EXPECT_EQ(wev_strlcpy(nullptr, "abc", 4), 3u); // measures only
}

TEST(BoundedStrings, StrlcatAppendsWhileRoomRemains) {
  struct Case {
    const char *dst;
    const char *src;
    size_t size;
    size_t result;
    const char *after;
  } cases[] = {
      {"abc", "defgh", 8, 8, "abcdefg"}, {"abc", "de", 8, 5, "abcde"},
      {"abcdefg", "x", 8, 8, "abcdefg"}, {"abc", "de", 0, 5, "abc"},
      {"abc", nullptr, 8, 3, "abc"},     {"", "xyz", 3, 3, "xy"},
      {"abc", "de", 4, 5, "abc"},
  };
  // The size is that of the whole destination, not the room left in it. "abc" + "defgh" into 8
  // keeps 7 characters and returns 3 + 5 = 8.
  for (const Case &c : cases) {
    char buf[16];
    strcpy(buf, c.dst);
    EXPECT_EQ(wev_strlcat(buf, c.src, c.size), c.result) << c.dst << "+" << (c.src ? c.src : "NULL");
    EXPECT_STREQ(buf, c.after);
  }
  EXPECT_EQ(wev_strlcat(nullptr, "abc", 8), 3u);
  EXPECT_EQ(wev_strlcat(nullptr, nullptr, 8), 0u);
  // A destination without a terminator inside the size is left alone.
  char full[4] = {'a', 'b', 'c', 'd'};
  // With no terminator among the 4 bytes, the size stands in for the destination's length: 4 + 1 =
  // 5.
  EXPECT_EQ(wev_strlcat(full, "x", sizeof full), 5u);
  EXPECT_EQ(std::string(full, 4), "abcd");
}

TEST(BoundedStrings, StrcasecmpOrdersByLengthFirst) {
  struct Case {
    const char *a;
    const char *b;
    int sign;
  } cases[] = {
      {"abc", "B", 1},  {"B", "abc", -1}, {"ABC", "abd", -1}, {"abc", "ABC", 0},
      {"zz", "aaa", -1}, {nullptr, nullptr, 0}, {nullptr, "a", -1}, {"a", nullptr, 1},
      {"", "", 0},      {"Hello", "hELLO", 0},
  };
  // Length decides before letters do, so "zz" sorts below "aaa", and null sorts below "a". The
  // test checks the sign alone, not the magnitude.
  for (const Case &c : cases) {
    int r = wev_strcasecmp(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << (c.a ? c.a : "NULL") << " " << (c.b ? c.b : "NULL");
  }
}

} // namespace
