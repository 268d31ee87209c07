// format_rules_test.cpp - where wev_snprintf deliberately differs from the
// platform's printf, what it refuses, how it cuts and counts, and that it
// stays inside its buffers whatever the format or argument.
#include <limits.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <string>

#include <gtest/gtest.h>

#include "support/include/strfmt.h"

// Refused and deviating formats are the point of these tests.
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
#pragma GCC diagnostic ignored "-Wformat-zero-length"
#pragma GCC diagnostic ignored "-Wformat-overflow"
#pragma GCC diagnostic ignored "-Wformat-truncation"

namespace {

// The text wev_snprintf gives, or "<-1>" when it refuses.
template <typename... Args> std::string fmt(const char *format, Args... args) {
  // Results of 256 characters or more come back cut to 255, so longer output needs a test with its
  // own buffer.
  char buf[256];
  int n = wev_snprintf(buf, sizeof buf, format, args...);
  if (n < 0)
    return "<-1>";
  // The length comes from the result and not from a search for the terminator, so a zero byte
  // inside the output is kept.
  return std::string(buf, static_cast<size_t>(n) < sizeof buf ? n : sizeof buf - 1);
}

TEST(FormatDeviations, NullTextAndNullPointerPrintEmptyFields) {
  EXPECT_EQ(fmt("[%s]", static_cast<char *>(nullptr)), "[]");
  EXPECT_EQ(fmt("[%5s]", static_cast<char *>(nullptr)), "[     ]");
  EXPECT_EQ(fmt("[%-3s]", static_cast<char *>(nullptr)), "[   ]");
  EXPECT_EQ(fmt("[%S]", static_cast<wchar_t *>(nullptr)), "[]");
  EXPECT_EQ(fmt("[%p]", static_cast<void *>(nullptr)), "[]");
  EXPECT_EQ(fmt("[%4p]", static_cast<void *>(nullptr)), "[    ]");
}

TEST(FormatDeviations, PointerIsZeroPaddedHexadecimal) {
  // A made-up address with a short, known spelling; it is printed but never dereferenced.
  void *p = reinterpret_cast<void *>(0xabc);
  EXPECT_EQ(fmt("%p", p), "0xabc");
  // The width includes the "0x": 10 leaves 8 digits, so abc gets five zeros. With left
  // justification the field is filled with blanks on the right instead.
  EXPECT_EQ(fmt("[%10p]", p), "[0x00000abc]");
  EXPECT_EQ(fmt("[%-10p]", p), "[0xabc     ]");
}

// The platform reads a lone dot as precision 0, which would print "", "" and "3" for the first
// three lines. Here the dot has no effect unless digits or a star follow, and an explicit ".0"
// still means zero.
TEST(FormatDeviations, LoneDotLeavesThePrecisionUnset) {
  EXPECT_EQ(fmt("%.s", "abc"), "abc");
  EXPECT_EQ(fmt("%.d", 0), "0");
  EXPECT_EQ(fmt("%.f", 3.14159), "3.141590");
  EXPECT_EQ(fmt("%.0s", "abc"), "");
  EXPECT_EQ(fmt("%.0d", 0), "");
}

TEST(FormatDeviations, NegativeStarValues) {
  // A negative width is no width (the platform would left-justify).
  EXPECT_EQ(fmt("[%*d]", -5, 42), "[42]");
  EXPECT_EQ(fmt("[%*s]", -5, "ab"), "[ab]");
  EXPECT_EQ(fmt("[%*f]", -12, 1.5), "[1.500000]");
  // A negative precision: none for numbers, zero for texts.
  EXPECT_EQ(fmt("[%.*d]", -1, 7), "[7]");
  EXPECT_EQ(fmt("[%.*x]", -3, 255u), "[ff]");
  // Texts differ from numbers here: the negative precision becomes 0 and nothing is printed, where
  // the platform would print all of "abc".
  EXPECT_EQ(fmt("[%.*s]", -1, "abc"), "[]");
  EXPECT_EQ(fmt("[%.*f]", -1, 1.5), "[1.500000]");
}

TEST(FormatDeviations, PrecisionCancelsZeroPaddingAlsoForFloatingPoint) {
  EXPECT_EQ(fmt("[%08.3d]", 7), "[     007]");
  // The platform would give "0003.142" here, since it ignores the zero flag with a precision for
  // integers but not for floating point.
  EXPECT_EQ(fmt("[%08.3f]", 3.14159), "[   3.142]");
  // The default six decimals already fill the 8 columns, so no padding shows.
  EXPECT_EQ(fmt("[%08f]", 3.5), "[3.500000]");
}

TEST(FormatDeviations, PercentTakesWidthAndNarrowLengthLettersStayNarrow) {
  // "%%" with a width is padded like a character. It takes no argument; the 0 is merely passed
  // along.
  EXPECT_EQ(fmt("[%5%]", 0), "[    %]");
  EXPECT_EQ(fmt("[%-3%]", 0), "[%  ]");
  EXPECT_EQ(fmt("%1$d%%%2$d", 1, 2), "1%2");
  // The 'l' does not switch to wide characters, so plain char arguments are right here. Wide ones
  // need %C and %S.
  EXPECT_EQ(fmt("%lc%ls", 'a', "bc"), "abc");
}

TEST(FormatDeviations, CharacterZeroIsWrittenAndCounted) {
  char buf[8];
  memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(wev_snprintf(buf, sizeof buf, "a%cb", 0), 3);
  // Compared with explicit lengths, because a C string comparison would stop at the zero in the
  // middle and miss the 'b'. The result 3 counts that zero but not the terminator.
  EXPECT_EQ(std::string(buf, 4), std::string("a\0b\0", 4));
  EXPECT_EQ(fmt("[%-5c]", 'x'), "[x    ]");
}

TEST(FormatPositional, ArgumentsFollowTheirNumbers) {
  EXPECT_EQ(fmt("%2$s %1$s", "a", "b"), "b a");
  EXPECT_EQ(fmt("%1$d %d", 1, 2), "1 2");
  EXPECT_EQ(fmt("%1$s %1$s", "twice"), "twice twice");
  EXPECT_EQ(fmt("%1$*2$d|", 42, 5), "   42|");
  // The last number used is 1, so the plain %d takes argument 2, not a third one.
  EXPECT_EQ(fmt("%2$d %1$d %d", 1, 2), "2 1 2"); // unnumbered ones follow the last number
  EXPECT_EQ(fmt("%1$d %1$x %1$u", 255), "255 ff 255");
}

TEST(FormatRefusals, RefusedFormatsReturnMinusOneAndWriteNothing) {
  int counted = 0;
  // Besides unsupported conversions and unfinished ones, the list has numbers that leave a gap
  // ("%2$d" never gives argument 1 a type, so the list cannot be walked past it) and one argument
  // used with two types ("%1$d %1$s", or "%1$*1$s" as both width and text).
  const char *formats[] = {
      "%n",      "abc%n",    "%hhd",    "%zd",       "%jd",      "%td",     "%lf",
      "%hf",     "%le",      "%lg",     "%",         "abc%",     "%5",      "%-",
      "%.",      "%l",       "%lld%llld", "%Lld",    "%hld",     "%qh",     "%k",
      "%F",      "%a",       "%2$d",    "%3$d %1$d", "%*2$d",    "%.*2$d",  "%5*d",
      "%.5*d",   "%0$d",     "%999999999$d", "%4096$d", "%4097$d", "%1$*2d", "%1$*0$d",
      "%99999999999d", "%.99999999999d", "%1$d %1$s", "%1$s %1$f", "%1$*1$s",
  };
  for (const char *f : formats) {
    char buf[16];
    // Filling and comparing the whole buffer shows that not even the literal start of "abc%n" is
    // written: the format is checked to its end before any output.
    memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(wev_snprintf(buf, sizeof buf, f, 1, 2, 3, &counted), -1) << f;
    EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, 'Z')) << f;
    // A marker that is never dereferenced. It shows that a refusal does not even set the pointer
    // to null, so callers must go by the result and not by the pointer.
    char *out = reinterpret_cast<char *>(0x1);
    EXPECT_EQ(wev_asprintf(&out, f, 1, 2, 3, &counted), -1) << f;
    EXPECT_EQ(out, reinterpret_cast<char *>(0x1)) << f; // untouched
  }
  EXPECT_EQ(counted, 0);
  EXPECT_EQ(wev_snprintf(nullptr, 0, nullptr), -1);
}

TEST(FormatBounds, CutOutputIsTerminatedAndTheResultIsTheFullLength) {
  char buf[8];
  EXPECT_EQ(wev_snprintf(nullptr, 0, "%d", 12345), 5);
  memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(wev_snprintf(buf, 0, "%d", 12345), 5);
  EXPECT_EQ(buf[0], 'Z'); // size 0 writes nothing
  // Size 3 holds two characters and the terminator; the result 5 still tells the caller how much
  // room the text needs.
  EXPECT_EQ(wev_snprintf(buf, 3, "%d", 12345), 5);
  EXPECT_STREQ(buf, "12");
  EXPECT_EQ(wev_snprintf(buf, 1, "%s", "abc"), 3);
  EXPECT_STREQ(buf, "");
  memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(wev_snprintf(buf, 5, "plain text"), 10);
  EXPECT_EQ(std::string(buf, 6), std::string("plai\0Z", 6));
  EXPECT_EQ(wev_snprintf(buf, sizeof buf, "%d-%s", 7, "x"), 3);
  EXPECT_STREQ(buf, "7-x");
  // A size above INT_MAX is accepted; what must fit an int is the length of the output, 3 here.
  EXPECT_EQ(wev_snprintf(buf, static_cast<size_t>(INT_MAX) + 10, "%s", "big"), 3);
  EXPECT_STREQ(buf, "big");
}

TEST(FormatBounds, HugeWidthsAndPrecisionsStayInsideTheBuffer) {
  char buf[16];
  // The field is 2147483646 blanks and one digit. The count runs through all of it while the
  // buffer receives its first 15 characters.
  EXPECT_EQ(wev_snprintf(buf, sizeof buf, "%2147483647d", 1), INT_MAX);
  EXPECT_EQ(std::string(buf), std::string(15, ' '));
  EXPECT_EQ(wev_snprintf(buf, sizeof buf, "%.2147483647d", 1), INT_MAX);
  EXPECT_EQ(std::string(buf), std::string(15, '0'));
  // The field alone is INT_MAX long, and the '|' makes it one more than the int result can
  // express, so the call fails.
  EXPECT_EQ(wev_snprintf(buf, sizeof buf, "%-2147483647s|", "ab"), -1); // length beyond INT_MAX
  EXPECT_EQ(wev_snprintf(buf, sizeof buf, "%2147483647d%2147483647d", 1, 2), -1);
  EXPECT_EQ(wev_snprintf(buf, sizeof buf, "%*d", INT_MAX, 5), INT_MAX);
  EXPECT_EQ(wev_snprintf(buf, sizeof buf, "%.*s", 3, "abcdef"), 3);
  EXPECT_STREQ(buf, "abc");
  // A precision bounds what is read of a text that has no terminator.
  const char unterminated[3] = {'x', 'y', 'z'};
  EXPECT_EQ(wev_snprintf(buf, sizeof buf, "%.3s", unterminated), 3);
  EXPECT_STREQ(buf, "xyz");
  // Floating point wider than any scratch area.
  EXPECT_EQ(wev_snprintf(buf, sizeof buf, "%10000000.1f", 2.5), 10000000);
  EXPECT_EQ(std::string(buf), std::string(15, ' '));
  std::string big(20000, '\0');
  // Left-justified, the 9 characters of the number come first, then blanks up to index 19989, then
  // '|' at 19990, for a total of 19991. The checks look at both ends of the field.
  EXPECT_EQ(wev_snprintf(big.data(), big.size(), "%-19990.3e|", 1.0), 19991);
  EXPECT_EQ(big.substr(0, 9), "1.000e+00");
  EXPECT_EQ(big[19990], '|');
}

TEST(FormatBounds, ManyConversionsUseHeapStorage) {
  std::string format, expected;
  for (int i = 0; i < 25; ++i)
    format += "%d,";
  char buf[256];
  int n = wev_snprintf(buf, sizeof buf, format.c_str(), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                       14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25);
  for (int i = 1; i <= 25; ++i)
    expected += std::to_string(i) + ",";
  EXPECT_EQ(n, static_cast<int>(expected.size()));
  EXPECT_EQ(buf, expected);
  // Many "%%" need elements but no arguments.
  std::string percents;
  for (int i = 0; i < 1000; ++i)
    percents += "%%";
  std::string out(2000, 'x');
  // The string owns one byte beyond its size for a terminator, hence the + 1. The 1000 pairs give
  // 1000 characters.
  EXPECT_EQ(wev_snprintf(out.data(), out.size() + 1, percents.c_str()), 1000);
  EXPECT_EQ(out.substr(0, 1000), std::string(1000, '%'));
}

TEST(FormatWide, WideTextNeedsALocaleThatCanHoldIt) {
  const wchar_t text[] = {L'a', 0xE9, L'b', 0};
  // The C locale cannot hold U+00E9: the render fails and leaves what was
  // written so far, without a terminator.
  char buf[16];
  memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(wev_snprintf(buf, sizeof buf, "ab%S", text), -1);
  EXPECT_EQ(std::string(buf, 3), "abZ");
  EXPECT_EQ(fmt("%C", static_cast<wint_t>(0xE9)), "<-1>");
  EXPECT_EQ(fmt("%S|%C", L"plain", static_cast<wint_t>(L'x')), "plain|x");

  // The locale is switched with uselocale, which affects the calling thread alone. The check for a
  // missing locale comes before the switch, so an early exit leaves the old one in place.
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  ASSERT_NE(utf8, static_cast<locale_t>(0)) << "no C.UTF-8 locale";
  locale_t old = uselocale(utf8);
  // The literal is split because a hexadecimal escape takes all hex digits that follow: "\xA9b"
  // would be read as one number.
  EXPECT_EQ(fmt("%S", text), "a\xC3\xA9" "b");
  // The width counts bytes too: the text takes 1 + 2 + 1 = 4, leaving two blanks.
  EXPECT_EQ(fmt("[%6S]", text), "[  a\xC3\xA9" "b]");
  EXPECT_EQ(fmt("[%.2S]", text), "[a]"); // the precision counts bytes, whole characters only
  EXPECT_EQ(fmt("%C", static_cast<wint_t>(0xE9)), "\xC3\xA9");
  // A cut keeps only whole multibyte characters.
  memset(buf, 'Z', sizeof buf);
  // Two bytes are free before the terminator: 'a' takes one, and the two-byte character no longer
  // fits, so it is dropped whole. The result is still the full 4 bytes.
  EXPECT_EQ(wev_snprintf(buf, 3, "%S", text), 4);
  EXPECT_STREQ(buf, "a");
  // The old locale must be back before the other is freed, because a locale must not be freed
  // while a thread uses it.
  uselocale(old);
  freelocale(utf8);
}

TEST(FormatAsprintf, AllocatesExactlyAndReportsRefusals) {
  char *out = nullptr;
  ASSERT_EQ(wev_asprintf(&out, "%s=%d", "count", 42), 8);
  EXPECT_STREQ(out, "count=42");
  free(out);
  out = nullptr;
  // Empty output is still an allocated text that has to be freed, not a null pointer.
  ASSERT_EQ(wev_asprintf(&out, ""), 0);
  EXPECT_STREQ(out, "");
  free(out);
  EXPECT_EQ(wev_asprintf(nullptr, "%d", 1), -1);
}

TEST(FormatPhases, RenderRunsAgainOnTheCapturedArguments) {
  wev_vsnprintf_context_t ctx;
  // The va_list has ended by the time this returns, so the renders below work from the values held
  // in ctx.
  auto parse = [&ctx](const char *f, ...) {
    va_list ap;
    va_start(ap, f);
    int rc = wev_vsnprintf_parse(&ctx, f, ap);
    va_end(ap);
    return rc;
  };
  ASSERT_EQ(parse("%2$s:%1$05d", 42, "id"), 0);
  EXPECT_EQ(ctx.count, 2);
  // Small formats use the arrays inside ctx, with the pointers aimed at them. A bytewise copy of
  // ctx would therefore still point into the original.
  EXPECT_EQ(ctx.elements, ctx.inline_elements);
  char a[4], b[32];
  // Three renders from one parse: measuring, cut to 4 bytes and whole. The length is 8 in all of
  // them, "id:" plus the five columns of 00042.
  EXPECT_EQ(wev_vsnprintf_render(&ctx, nullptr, 0), 8);
  EXPECT_EQ(wev_vsnprintf_render(&ctx, a, sizeof a), 8);
  EXPECT_STREQ(a, "id:");
  EXPECT_EQ(wev_vsnprintf_render(&ctx, b, sizeof b), 8);
  EXPECT_STREQ(b, "id:00042");
  wev_vsnprintf_done(&ctx);
  // Once done, the pointers are back on the inline arrays, and the same ctx can be parsed into
  // again.
  EXPECT_EQ(ctx.elements, ctx.inline_elements);
  EXPECT_EQ(ctx.values, ctx.inline_values);
  // Eleven conversions no longer fit the inline arrays, so both elements and values move to the
  // heap and must be released by wev_vsnprintf_done. The text is 9 + 2 * 2 digits and 10 blanks,
  // 23 in all.
  EXPECT_EQ(parse("%d %d %d %d %d %d %d %d %d %d %d", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11), 0);
  EXPECT_NE(ctx.elements, ctx.inline_elements);
  EXPECT_NE(ctx.values, ctx.inline_values);
  EXPECT_EQ(wev_vsnprintf_render(&ctx, b, sizeof b), 23);
  EXPECT_STREQ(b, "1 2 3 4 5 6 7 8 9 10 11");
  wev_vsnprintf_done(&ctx);
  EXPECT_EQ(parse("%n", nullptr), -1);
  wev_vsnprintf_done(&ctx); // also after a refusal
}

} // namespace
