// The tool's print engine: ordinary and positional formats.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "trace/tool/tracectl.h"

namespace {

// Formats through trcPrintStr and checks that the returned count is the length actually stored,
// for cut output as well.
template <typename... A>
std::string fmt(const char* f, A... args) {
  char buf[TRC_PRINT_SIZE];
  int n = trcPrintStr(buf, f, args...);
  EXPECT_EQ(static_cast<size_t>(n), strlen(buf));
  return buf;
}

// The reference: snprintf into a buffer of the same size, so both sides would be cut at the same
// point.
template <typename... A>
std::string libc(const char* f, A... args) {
  char buf[TRC_PRINT_SIZE];
  snprintf(buf, sizeof buf, f, args...);
  return buf;
}

TEST(TracePrint, OrdinaryFormatsAsTheCLibrary) {
  const char* m = "Records formatted       : %-6ld (pid: %d; tid: %d; node: %d)";
  EXPECT_EQ(fmt(m, 3L, 10, 1, 0), "Records formatted       : 3      (pid: 10; tid: 1; node: 0)");
  EXPECT_EQ(fmt("%s|%5.2f|%x", "a", 2.5, 255u), libc("%s|%5.2f|%x", "a", 2.5, 255u));
}

TEST(TracePrint, PositionalArguments) {
  EXPECT_EQ(fmt("%2$s %1$d", 7, "text"), "text 7");
  EXPECT_EQ(fmt("%1$d%% of %2$s", 50, "all"), "50% of all");
  // Argument 1 is the width and argument 2 the value: 42 in five columns gets three leading
  // blanks.
  EXPECT_EQ(fmt("[%2$*1$d]", 5, 42), "[   42]");
  // 1.25 is exact in binary, so one decimal is a tie and rounds to the even digit, 1.2.
  EXPECT_EQ(fmt("%2$ld %1$.1f %3$c", 1.25, 9L, 'z'), "9 1.2 z");
  // A position used twice prints its value twice; later ones stay in place.
  EXPECT_EQ(fmt("%1$s-%1$s %2$d", "ab", 3), "ab-ab 3");
}

TEST(TracePrint, MixedFormatIsOrdinary) {
  EXPECT_EQ(fmt("%d and %s", 4, "x"), "4 and x");
  // C leaves mixing the two styles undefined, so the expectation is taken from the library instead
  // of being spelled out.
  EXPECT_EQ(fmt("%1$d and %d", 4, 5), libc("%1$d and %d", 4, 5));
}

TEST(TracePrint, OutputIsBounded) {
  std::string big(5000, 'x');
  EXPECT_EQ(fmt("%s", big.c_str()).size(), TRC_PRINT_SIZE - 1u);
  EXPECT_EQ(fmt("%1$s", big.c_str()).size(), TRC_PRINT_SIZE - 1u);
  // A positional %n prints nothing and must leave its target alone.
  int stored = 12345;
  EXPECT_EQ(fmt("a%1$nb", &stored), "ab");
  EXPECT_EQ(stored, 12345);
}

}  // namespace
