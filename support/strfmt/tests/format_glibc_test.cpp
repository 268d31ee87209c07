// format_glibc_test.cpp - wev_snprintf gives the platform's snprintf output
// and result, whole and cut at several buffer sizes, wherever the two are
// meant to agree: integers, strings, characters, non-null pointers and
// floating point, with flags, widths, precisions and positional arguments,
// including formats long enough to need heap storage.
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/include/strfmt.h"

// The table holds flag combinations on purpose ("0" with "-", "+" on %u).
#pragma GCC diagnostic ignored "-Wformat"

namespace {

// Variadic arguments cannot be kept in a table, so a row keeps calls instead: three callables with
// the same format and arguments built in, leaving just the destination open. That lets a test
// replay one row at any buffer size, against either implementation.
struct Case {
  // Used in failure messages to name the row; the callables carry their own copy of the literal.
  const char *format;
  std::function<int(char *, size_t)> wev;
  std::function<int(char **)> wevAlloc;
  std::function<int(char *, size_t)> libc;
};

// The lambdas capture nothing, so the arguments of a row must be constants or objects at namespace
// scope, not locals. They are evaluated again on each call. __VA_OPT__ drops the comma for rows
// without arguments, such as "100%%".
#define CASE(fmt, ...)                                                                          \
  Case {                                                                                        \
    fmt, [](char *b, size_t n) { return wev_snprintf(b, n, fmt __VA_OPT__(, ) __VA_ARGS__); },  \
        [](char **o) { return wev_asprintf(o, fmt __VA_OPT__(, ) __VA_ARGS__); },               \
        [](char *b, size_t n) { return snprintf(b, n, fmt __VA_OPT__(, ) __VA_ARGS__); }        \
  }

// Its address is all that matters: both implementations print the same pointer within one process,
// so the text can be compared without knowing its value.
int anObject;
void *const kPointer = &anObject;

// Built on the first call and shared by the tests after that. A new row is picked up by the whole,
// cut and allocating checks at once, so it must be one where the platform's behaviour is wanted;
// the deviations are tested elsewhere.
const std::vector<Case> &cases() {
  static const std::vector<Case> table = {
      // Signed integers.
      CASE("%d", 0), CASE("%d", 42), CASE("%d", -42), CASE("%d", INT_MIN), CASE("%i", INT_MAX),
      CASE("[%5d]", 42), CASE("[%-5d]", 42), CASE("[%05d]", -42), CASE("[%+d]", 5),
      CASE("[% d]", 5), CASE("[% d]", -5), CASE("[%+5d]", 5), CASE("[%-+6d]", 5),
      CASE("[%.3d]", 7), CASE("[%8.3d]", -7), CASE("[%-8.3d]", 7), CASE("[%.0d]", 0),
      CASE("[%+.0d]", 0), CASE("[%5.0d]", 0), CASE("[%-05d]", 42), CASE("[%0-5d]", 42),
      CASE("[%+ d]", 3), CASE("[%'d]", 1234567), CASE("[%1d]", 12345),
      CASE("%ld", LONG_MIN), CASE("%li", LONG_MAX), CASE("%lld", LLONG_MIN),
      CASE("%qd", static_cast<long long>(-1)), CASE("%Ld", static_cast<long long>(LLONG_MAX)),
      CASE("%hd", 65535), CASE("%hd", 32768), CASE("%hi", -1),
      // Unsigned integers.
      CASE("%u", UINT_MAX), CASE("%u", 0u), CASE("%x", 255u), CASE("%X", 0xBEEFu),
      CASE("%o", 8u), CASE("%#o", 8u), CASE("%#o", 0u), CASE("%#x", 255u), CASE("%#X", 255u),
      CASE("%#x", 0u), CASE("[%#06x]", 255u), CASE("[%#6x]", 255u), CASE("[%-#8x]", 255u),
      CASE("[%#.4x]", 255u), CASE("[%#10.4o]", 8u), CASE("[%08.3x]", 255u), CASE("[%+u]", 5u),
      CASE("[% u]", 5u), CASE("%lu", ULONG_MAX), CASE("%lx", ULONG_MAX), CASE("%llo", ULLONG_MAX),
      CASE("%llX", 0x123456789ABCDEFull), CASE("%hu", 65537), CASE("%hx", 0x12345),
      CASE("%ho", 0x1FFFF),
      // Star width and precision.
      CASE("[%*d]", 5, 42), CASE("[%-*d]", 5, 42), CASE("[%.*d]", 4, 7), CASE("[%*.*d]", 6, 3, 7),
      CASE("[%*s]", 4, "ab"), CASE("[%.*s]", 2, "abc"), CASE("[%*x]", 0, 255u),
      // Strings and characters.
      CASE("%s", "abc"), CASE("%s", ""), CASE("[%5s]", "abc"), CASE("[%-5s]", "abc"),
      CASE("[%.2s]", "abc"), CASE("[%5.2s]", "abc"), CASE("[%-5.1s]", "abc"),
      CASE("[%.0s]", "abc"), CASE("[%.10s]", "abc"), CASE("[%2s]", "abcdef"),
      CASE("%s and %s", "this", "that"), CASE("%c", 'x'), CASE("[%3c]", 'x'), CASE("[%-3c]", 'x'),
      CASE("%c%c%c", 'a', 'b', 'c'), CASE("%c", 0x141), CASE("100%%"), CASE("%d%%%d", 1, 2),
      // Pointers (non-null).
      CASE("%p", kPointer), CASE("[%-20p]", kPointer), CASE("%p %s", kPointer, "x"),
      // Floating point.
      CASE("%f", 3.14159), CASE("%.2f", 3.14159), CASE("[%10.3f]", 3.14159),
      CASE("[%-10.2f]", 3.14159), CASE("[%+.1f]", 2.25), CASE("[% f]", 1.0), CASE("%f", -0.0),
      CASE("[%010f]", -3.5), CASE("%e", 12345.678), CASE("%E", 0.000123), CASE("[%10.3e]", 3.14159),
      CASE("%g", 100000.0), CASE("%g", 1000000.0), CASE("%G", 1e-10), CASE("%#g", 1.0),
      CASE("%#.0f", 2.0), CASE("%.0e", 15.0), CASE("%f", 1e300), CASE("%.3f", 1e-300),
      CASE("%f", static_cast<double>(INFINITY)), CASE("[%6.1f]", static_cast<double>(-INFINITY)),
      CASE("%e", static_cast<double>(NAN)), CASE("%'.2f", 1234567.891), CASE("%Lf", 1.5L),
      CASE("%Le", 6.02214076e23L), CASE("%.10Lg", 3.14159265358979323846L), CASE("[%*.*f]", 8, 2, 3.14159),
      CASE("[%-*f]", 12, 2.5), CASE("%.400f", 1.0), CASE("[%600.2f]", 1.0),
      // Positional arguments.
      CASE("%2$s %1$s", "a", "b"), CASE("%1$d %1$d", 7), CASE("%3$d %2$d %1$d", 1, 2, 3),
      CASE("%1$*2$d|", 42, 5), CASE("%1$-*2$d|", 42, 5), CASE("%1$.*2$d|", 7, 3),
      CASE("%2$*1$.*3$f|", 10, 3.14159, 2), CASE("%1$d%%%2$d", 1, 2),
      CASE("%2$c%1$s%3$x", "mid", 'L', 255u), CASE("%1$s %2$lld %3$f", "mix", 1LL << 40, 0.5),
      // More than ten conversions, and arguments above nine (heap storage).
      CASE("%d %d %d %d %d %d %d %d %d %d %d", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11),
      CASE("%12$d %11$d %10$d %9$d %8$d %7$d %6$d %5$d %4$d %3$d %2$d %1$d", 1, 2, 3, 4, 5, 6, 7,
           8, 9, 10, 11, 12),
      CASE("%s=%d %s=%d %s=%d %s=%d %s=%d %s=%d %s=%d %s=%d %s=%d %s=%d %s=%d %s=%d %s", "a", 1,
           "b", 2, "c", 3, "d", 4, "e", 5, "f", 6, "g", 7, "h", 8, "i", 9, "j", 10, "k", 11, "l",
           12, "end"),
      CASE("%x%X%o%u%d%i%c%s%ld%lu%lld%llu%hd%hu%x%X%o%u%d%i%c%s%ld%lu%p", 1u, 2u, 3u, 4u, 5, 6,
           'g', "h", 9L, 10UL, 11LL, 12ULL, 13, 14, 15u, 16u, 17u, 18u, 19, 20, 'u', "v", 23L, 24UL,
           kPointer),
  };
  return table;
}

TEST(FormatLikeGlibc, WholeOutputAndResultAreTheSame) {
  for (const Case &c : cases()) {
    // Large enough for the longest rows, such as "[%600.2f]" with 602 characters. A longer row
    // would be cut here and its text not compared.
    char ours[1024], theirs[1024];
    memset(ours, 'Z', sizeof ours);
    memset(theirs, 'Z', sizeof theirs);
    int a = c.wev(ours, sizeof ours);
    int b = c.libc(theirs, sizeof theirs);
    EXPECT_EQ(a, b) << c.format;
    // A differing result has been reported already, so the texts are compared when the results
    // agree. A length that reaches the buffer size is replaced by 0, which keeps the string
    // constructor from reading past the array.
    if (a == b && a >= 0) {
      EXPECT_EQ(std::string(ours, static_cast<size_t>(a) < sizeof ours ? a : 0),
                std::string(theirs, static_cast<size_t>(b) < sizeof theirs ? b : 0))
          << c.format;
    }
  }
}

TEST(FormatLikeGlibc, CutOutputIsThePlatformsPrefixAndResultStaysTheFullLength) {
  for (const Case &c : cases()) {
    // Size 0 may write nothing and 1 has room for the terminator alone; the small sizes cut inside
    // signs, prefixes, padding and digits. 600 cuts the 602 characters of "[%600.2f]" but leaves
    // short rows whole.
    for (size_t size : {0, 1, 2, 5, 11, 600}) {
      char ours[1024], theirs[1024];
      // Both buffers need the same fill, because the comparison below covers bytes that neither
      // call should touch. For "%d" with 42 and size 2, both must hold '4', a terminator and then
      // 'Z'.
      memset(ours, 'Z', sizeof ours);
      memset(theirs, 'Z', sizeof theirs);
      EXPECT_EQ(c.wev(ours, size), c.libc(theirs, size)) << c.format << " size " << size;
      // Both write the same bytes, terminator included, and nothing beyond.
      EXPECT_EQ(std::string(ours, size + 1), std::string(theirs, size + 1))
          << c.format << " size " << size;
    }
    // A null buffer with size 0 measures without writing.
    EXPECT_EQ(c.wev(nullptr, 0), c.libc(nullptr, 0)) << c.format;
  }
}

TEST(FormatLikeGlibc, AsprintfAllocatesTheSameText) {
  for (const Case &c : cases()) {
    // The platform measures first, and the length must be known to be non-negative before it is
    // turned into a size. The extra byte is for the terminator that snprintf writes.
    int n = c.libc(nullptr, 0);
    ASSERT_GE(n, 0);
    std::string theirs(static_cast<size_t>(n) + 1, '\0');
    c.libc(theirs.data(), theirs.size());
    char *out = nullptr;
    // Fatal checks, so that the text is not read after a failed call.
    ASSERT_EQ(c.wevAlloc(&out), n) << c.format;
    ASSERT_NE(out, nullptr);
    // Going through c_str() leaves out the terminator that is part of theirs. The comparison stops
    // at the first zero byte, so a row that prints character 0 would not be fully checked here.
    EXPECT_EQ(std::string(out), theirs.c_str()) << c.format;
    // The caller owns the text and releases it with free.
    free(out);
  }
}

} // namespace
