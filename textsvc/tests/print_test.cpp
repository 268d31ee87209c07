/*
 * print_test.cpp - the tis_printf family against the C library's printf
 * on a table of conversions, flags, widths, precisions, positional
 * arguments and thousands grouping (in locales this build makes with
 * localedef), then the points where the engine deliberately differs, the
 * sinks' bounds and the refused formats.
 */
#include <cerrno>
#include <climits>
#include <cmath>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "textsvc/include/tis_print.h"
#include "textsvc/tests/tis_test_env.h"

using namespace tistest;

namespace {

struct Out {
  int rc;
  std::string text;
  bool operator==(const Out &o) const { return rc == o.rc && text == o.text; }
};
std::ostream &operator<<(std::ostream &os, const Out &o) {
  return os << o.rc << " [" << o.text << "]";
}

Out vtis(tis_cs_t cs, const char *format, va_list ap) {
  char buf[512];
  const int rc = tis_vsnprintf(cs, 0, buf, sizeof buf, format, ap);
  return {rc, buf};
}

Out tis(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  Out o = vtis(nullptr, format, ap);
  va_end(ap);
  return o;
}

Out tis_cs(tis_cs_t cs, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  Out o = vtis(cs, format, ap);
  va_end(ap);
  return o;
}

Out libc(const char *format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  const int rc = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return {rc, buf};
}

#define SAME(...) EXPECT_EQ(tis(__VA_ARGS__), libc(__VA_ARGS__)) << #__VA_ARGS__

// Switches the process to a locale of this build for one test.
class InLocale {
public:
  explicit InLocale(const char *name) {
    setenv("LOCPATH", TEXTSVC_TEST_LOCPATH, 1);
    ok_ = std::setlocale(LC_ALL, name) != nullptr;
  }
  ~InLocale() {
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
  }
  bool ok() const { return ok_; }

private:
  bool ok_;
};

class Print : public TisTest {};

TEST_F(Print, IntegersAsLibc) {
  SAME("%d|%i|%u|%o|%x|%X", 42, -42, 42u, 42u, 255u, 255u);
  SAME("%d %d", INT_MIN, INT_MAX);
  SAME("%u %x %o", UINT_MAX, UINT_MAX, UINT_MAX);
  SAME("%ld %lu %lx", LONG_MIN, ULONG_MAX, 0xdeadbeefL);
  SAME("%lld %llu %llX %Lx", LLONG_MIN, ULLONG_MAX, 0x123456789abcdefULL, 0xfeULL);
  SAME("%hd %hu %hx", 1000, 65535, 0xab);
  SAME("[%8d][%-8d][%08d][%+8d][% 8d][%+08d]", 42, 42, -42, 42, 42, 42);
  SAME("[%.5d][%8.3d][%-8.3d][%08.3d][%.0d][%.3d]", 42, 42, 42, 42, 7, -7);
  SAME("[%#x][%#X][%#o][%#o][%#x][%#10x][%#010x][%-#10o]", 255u, 255u, 8u, 0u, 0u, 255u, 255u,
       8u);
  SAME("[%+u][% x][%+5o]", 5u, 5u, 5u);
  SAME("[%d][%.1d][%5d][%-5d]", 0, 0, 0, 0);
}

TEST_F(Print, TextAsLibc) {
  SAME("[%s][%.3s][%10s][%-10s][%10.2s][%.0s]", "hello", "hello", "hello", "hello", "hello",
       "hello");
  SAME("[%c][%5c][%-5c]", 'A', 'B', 'C');
  SAME("[%%][a%%b][%s%%]", "x");
  SAME("plain text, no conversion");
}

TEST_F(Print, FloatingPointAsLibc) {
  SAME("[%f][%f][%f][%f]", 3.14159, -2.71828, 0.5, 100.0);
  SAME("[%.2f][%.0f][%.3f][%.10f]", 1234567.891, 3.7, 0.0006, 1.0 / 3);
  SAME("[%10.4f][%-10.2f][%010.3f][%+f][% f][%+010.2f]", 3.14159, 2.5, -1.5, 1.25, 1.25, -1.0);
  SAME("[%f][%.1f][%f]", 1e20, 9.99, 0.0);
  SAME("[%e][%.2e][%E][%e][%.0e][%#.0e]", 0.0, 12345.0, 1e100, 6.02e23, 1.5e-7, 3.0);
  SAME("[%12.3e][%-12.3E][%+e][%e]", 1234.5678, 0.000123, 1.0, 1e-300);
  SAME("[%g][%g][%g][%g][%g][%g]", 0.0001, 0.00001, 100000.0, 1000000.0, 123456789.0, 0.0);
  SAME("[%#g][%#g][%.3g][%.10g][%G][%G]", 1.0, 123.0, 3.14159, 0.1, 1e-10, 2.5e20);
  SAME("[%10g][%-10g][%010g][%+g][%.1g][%.0g]", 1.5, 1.5, -1.5, 2.0, 0.05, 7.3);
  SAME("[%.17g][%.15g][%.20g]", 0.1, 2.0 / 3, 1e20);
  SAME("[%Lf][%Le][%Lg][%.3Lf]", 3.25L, 1e-300L, 12345.678L, 2.0L / 3);
  SAME("[%f][%e][%g][%E][%5f][%-6g|]", HUGE_VAL, -HUGE_VAL, NAN, HUGE_VAL, HUGE_VAL, HUGE_VAL);
}

// Every combination of flags, widths and precisions for each conversion,
// over values that stay clear of the deliberate differences (no exact
// rounding ties, no 0 with precision 0, no "h" narrowing).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
TEST_F(Print, EveryFlagWidthAndPrecisionAsLibc) {
  const char *flag_chars = "-+ #0";
  std::vector<std::string> flag_sets;
  for (int m = 0; m < 32; ++m) {
    std::string f;
    for (int b = 0; b < 5; ++b)
      if (m & (1 << b)) f += flag_chars[b];
    flag_sets.push_back(f);
  }
  const char *widths[] = {"", "1", "9", "25"};
  const char *precisions[] = {"", ".0", ".1", ".4", ".12"};
  const int ints[] = {0, 1, -1, 42, -4711, INT_MAX, INT_MIN};
  const double doubles[] = {1.3, -2.7182818, 1234.5678, 1e-5, 6.02e15, 0.1, 98765.4321, 1e-300};
  int reported = 0;
  auto report = [&](const std::string &f, const Out &a, const Out &b) {
    if (!(a == b) && reported++ < 20) ADD_FAILURE() << f << ": " << a << " want " << b;
  };
  size_t compared = 0;
  for (const std::string &flags : flag_sets)
    for (const char *w : widths)
      for (const char *p : precisions) {
        for (char conv : std::string("diouxX")) {
          const std::string f = "%" + flags + w + p + conv;
          for (int v : ints) {
            if (v == 0 && std::strcmp(p, ".0") == 0) continue;
            report(f, tis(f.c_str(), v), libc(f.c_str(), v));
            ++compared;
          }
        }
        for (char conv : std::string("eEfgG")) {
          const std::string f = "%" + flags + w + p + conv;
          for (double v : doubles) {
            report(f, tis(f.c_str(), v), libc(f.c_str(), v));
            ++compared;
          }
        }
        if (flags.find_first_not_of('-') == std::string::npos) {
          const std::string f = "%" + flags + w + p + "s";
          report(f, tis(f.c_str(), "text"), libc(f.c_str(), "text"));
          ++compared;
        }
      }
  EXPECT_GT(compared, 20000u);
}

TEST_F(Print, EveryFlagWithGroupingAsLibc) {
  InLocale l("en_US.UTF-8");
  ASSERT_TRUE(l.ok()) << "no en_US.UTF-8 locale built";
  const char *flag_sets[] = {"'", "'-", "'+", "' ", "'0", "'-0", "'+0", "'#"};
  // The C library drops the zeros "#" keeps when rounding carries into a
  // new exponent ("%#.3g" of 999.7 gives "1.e+03"); here they stay, as C
  // asks.
  EXPECT_EQ(tis("%'#.3g", 999.7), (Out{8, "1.00e+03"}));
  EXPECT_EQ(tis("%#.3g", 999.7), (Out{8, "1.00e+03"}));
  const char *widths[] = {"", "5", "20"};
  const char *precisions[] = {"", ".1", ".3", ".10"};
  const int ints[] = {1, -999, 1000, 1234567, INT_MIN, INT_MAX};
  const double doubles[] = {1234567.891, -1000.27, 999.7, 0.001234, 12345678901234.5};
  int reported = 0;
  auto report = [&](const std::string &f, const Out &a, const Out &b) {
    if (!(a == b) && reported++ < 20) ADD_FAILURE() << f << ": " << a << " want " << b;
  };
  for (const char *flags : flag_sets)
    for (const char *w : widths)
      for (const char *p : precisions) {
        for (char conv : std::string("diu")) {
          const std::string f = std::string("%") + flags + w + p + conv;
          for (int v : ints) report(f, tis(f.c_str(), v), libc(f.c_str(), v));
        }
        for (char conv : std::string("fgG")) {
          const std::string f = std::string("%") + flags + w + p + conv;
          for (double v : doubles)
            if (v != 999.7 || std::strchr(flags, '#') == nullptr)
              report(f, tis(f.c_str(), v), libc(f.c_str(), v));
        }
      }
}
#pragma GCC diagnostic pop

TEST_F(Print, WidthsAndPrecisionsFromArgumentsAsLibc) {
  SAME("[%*d][%-*d][%.*d][%*.*f][%.*s]", 6, 42, 6, 42, 4, 42, 10, 3, 3.14159, 2, "hello");
  SAME("[%*s][%.*f]", 8, "ab", 0, 2.5001);
}

TEST_F(Print, PositionalArgumentsAsLibc) {
  SAME("%2$s-%1$s", "a", "b");
  SAME("%3$s %1$s %2$s %1$s", "one", "two", "three");
  SAME("%1$d %1$x %1$o", 255);
  SAME("[%3$*1$.*2$d]", 8, 4, 42);
  SAME("[%2$*1$s][%3$.*1$f]", 6, "ab", 3.14159);
  SAME("%2$lld %1$f %3$c", 1.5, 1234567890123LL, 'z');
}

TEST_F(Print, GroupingAsLibc) {
  InLocale l("en_US.UTF-8");
  ASSERT_TRUE(l.ok()) << "no en_US.UTF-8 locale built";
  SAME("[%'d][%'d][%'d][%'d]", 1234567, -1234567, 999, 1000);
  SAME("[%'15d][%'-15d][%'015d][%'.10d][%'+d]", 1234567, 1234567, 1234567, 1234567, 1234567);
  SAME("[%'u][%'lu][%'lld]", 4294967295u, 12345678901UL, -1234567890123LL);
  SAME("[%'f][%'.2f][%'12.1f][%'f]", 1234567.891, 1234567.891, 9876543.21, 12.5);
  SAME("[%'g][%'g][%'.10g][%'G]", 123456.0, 1234567.0, 1234567.891, 1e10);
  SAME("[%2$'d %1$'d]", 1000, 2000000);
}

TEST_F(Print, GroupingAndDecimalPointOfAnotherLocaleAsLibc) {
  InLocale l("tis_GROUP.UTF-8");
  ASSERT_TRUE(l.ok()) << "no tis_GROUP.UTF-8 locale built";
  SAME("[%'d][%'d][%'d]", 123456789, 1234, 12345);
  SAME("[%'.2f][%f][%e][%g][%'.3f]", 1234567.891, 2.5, 2.5, 0.25, 1234567.891);
}

// The C library groups hexadecimal and octal digits too, and counts a
// separator of several bytes as one position of the width; here only "d",
// "u" and the floating conversions are grouped, and widths count bytes.
TEST_F(Print, GroupingDifferences) {
  {
    InLocale l("en_US.UTF-8");
    ASSERT_TRUE(l.ok()) << "no en_US.UTF-8 locale built";
    EXPECT_EQ(tis("[%'x][%'o][%'d]", 0x123456u, 01234567u, 123456), (Out{26, "[123456][1234567][123,456]"}));
  }
  InLocale l("tis_GROUP.UTF-8");
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(tis("[%'16.3f]", 1234567.891), (Out{18, "[ 12\xC2\xA0" "34\xC2\xA0" "567,891]"}));
}

TEST_F(Print, WideCharactersAndStrings) {
  tis_cs_t utf8 = open("UTF-8");
  const char16_t *hello = u"h\u00E9llo \u4E00";
  EXPECT_EQ(tis_cs(utf8, "[%S][%ls]", hello, hello),
            (Out{24, "[h\xC3\xA9llo \xE4\xB8\x80][h\xC3\xA9llo \xE4\xB8\x80]"}));
  EXPECT_EQ(tis_cs(utf8, "[%C][%lc][%3C]", 0x00E9, 0x4E00, 'x'),
            (Out{14, "[\xC3\xA9][\xE4\xB8\x80][  x]"}));
  // A precision keeps whole characters only.
  EXPECT_EQ(tis_cs(utf8, "[%.3S]", u"\u00E9\u00E8"), (Out{4, "[\xC3\xA9]"}));
  EXPECT_EQ(tis_cs(utf8, "[%-8S][%8S]", u"\u00E9", u"ab"), (Out{20, "[\xC3\xA9      ][      ab]"}));
  // An absent or empty text, or a precision of 0: only the padding.
  EXPECT_EQ(tis_cs(utf8, "[%S][%4S][%.0S]", nullptr, u"", u"abc"), (Out{10, "[][    ][]"}));
  // Another code set.
  tis_cs_t sjis = open("SJIS");
  EXPECT_EQ(tis_cs(sjis, "%S", u"a\uFF21"), (Out{3, "a\x82\x60"}));
}

// Where the engine is not the C library's printf.
TEST_F(Print, DeliberateDifferences) {
  struct Case {
    Out got;
    Out want;
  } cases[] = {
      // Pointers: upper-case hexadecimal, "0X" only with "#".
      {tis("%p", reinterpret_cast<void *>(0x1f)), {2, "1F"}},
      {tis("%#p", reinterpret_cast<void *>(0x1f)), {4, "0X1F"}},
      // An absent text prints empty.
      {tis("[%s][%5s]", static_cast<char *>(nullptr), static_cast<char *>(nullptr)), {9, "[][     ]"}},
      // 0 with precision 0 prints nothing, not even padding.
      {tis("[%.0d][%5.0d][%#.0o][%d]", 0, 0, 0, 0), {9, "[][][][0]"}},
      // "h" does not narrow.
      {tis("%hd", 70000), {5, "70000"}},
      // "%" is padded to the width; an invalid conversion prints as text;
      // a "%" that ends the format prints.
      {tis("[%5%][%-3%]", 0), {12, "[    %][%  ]"}},
      {tis("%y %5k", 1), {6, "%y %5k"}},
      {tis("100%"), {4, "100%"}},
      // A negative width from an argument means no padding.
      {tis("[%*d]", -5, 42), {4, "[42]"}},
      // Rounding half up on the digit string.
      {tis("[%.0f][%.2f][%.0f]", 0.5, 0.125, 2.5), {12, "[1][0.13][3]"}},
      // At most 19 significant digits (printf: 601999999999999995805696).
      {tis("%.0f", 6.02e23), {24, "601999999999999995800000"}},
      // %1$s and %s both use argument 1.
      {tis("%1$s %s", "a"), {3, "a a"}},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, c.want);
}

TEST_F(Print, RefusedFormatsWriteNothing) {
  int counted = 7;
  short counted_short = 7;
  struct Case {
    const char *format;
  } formats[] = {{"%3$d"}, {"%2$d %4$d"}, {"%1$d %1$s"}, {"%1$d %1$f"}, {"%1$*2$d %2$s"},
                 {"%99999999999d"}, {"%2000$d"}};
  for (const Case &c : formats) {
    char buf[16] = "untouched";
    EXPECT_EQ(tis_sprintf(nullptr, 0, buf, c.format, 1, "x", 2.0), -1) << c.format;
    EXPECT_STREQ(buf, "untouched") << c.format;
  }
  // The count conversion is refused in every form.
  for (const char *f : {"ab%n", "ab%hn", "ab%ln", "ab%lln", "ab%1$n"}) {
    char buf[16] = "untouched";
    EXPECT_EQ(tis_sprintf(nullptr, 0, buf, f, &counted), -1) << f;
    EXPECT_STREQ(buf, "untouched");
  }
  char buf[16] = "untouched";
  EXPECT_EQ(tis_sprintf(nullptr, 0, buf, "%hn", &counted_short), -1);
  EXPECT_EQ(counted, 7);
  EXPECT_EQ(counted_short, 7);
  // No format, no destination.
  EXPECT_EQ(tis_sprintf(nullptr, 0, nullptr, "x"), -1);
  EXPECT_EQ(tis_sprintf(nullptr, 0, buf, nullptr), -1);
  EXPECT_EQ(tis_fprintf(nullptr, 0, nullptr, "x"), -1);
}

int sn(char *buf, size_t size, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  const int rc = tis_vsnprintf(nullptr, 0, buf, size, format, ap);
  va_end(ap);
  return rc;
}

int count(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  const int rc = tis_vscprintf(nullptr, 0, format, ap);
  va_end(ap);
  return rc;
}

TEST_F(Print, BoundedStrings) {
  char buf[16];
  std::memset(buf, 'X', sizeof buf);
  EXPECT_EQ(sn(buf, 4, "%s", "hello"), -1);
  EXPECT_STREQ(buf, "hel");
  EXPECT_EQ(buf[4], 'X');
  EXPECT_EQ(sn(buf, 6, "%s", "hello"), 5);
  EXPECT_STREQ(buf, "hello");
  EXPECT_EQ(sn(buf, 5, "%s", "hello"), -1);
  EXPECT_STREQ(buf, "hell");
  // Padding and zeros are cut at the bound as well.
  std::memset(buf, 'X', sizeof buf);
  EXPECT_EQ(sn(buf, 8, "%100d|%.300f", 1, 1.0), -1);
  EXPECT_EQ(std::string(buf), "       ");
  EXPECT_EQ(buf[8], 'X');
  // Size 0 writes nothing.
  std::memset(buf, 'X', sizeof buf);
  EXPECT_EQ(sn(buf, 0, "%s", ""), 0);
  EXPECT_EQ(sn(buf, 0, "x"), -1);
  EXPECT_EQ(buf[0], 'X');
  // Counting only.
  EXPECT_EQ(count("%s-%d", "abc", 12345), 9);
  EXPECT_EQ(count("%2147483647d", 1), INT_MAX);
  EXPECT_EQ(count("%2147483647d%d", 1, 2), -1);
  EXPECT_EQ(count("%.2147483647f", 1.0), -1);
}

TEST_F(Print, Streams) {
  FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  // Pieces longer than the stream's 496-byte buffer, text and padding.
  std::string want;
  for (int i = 0; i < 300; ++i) want += std::to_string(i) + ",";
  EXPECT_EQ(tis_fprintf(nullptr, 0, f, "%s|%600d|%s", want.c_str(), 7, "end"),
            static_cast<int>(want.size() + 1 + 600 + 1 + 3));
  std::rewind(f);
  char got[2048] = {};
  const size_t n = std::fread(got, 1, sizeof got - 1, f);
  std::fclose(f);
  EXPECT_EQ(std::string(got, n), want + "|" + std::string(599, ' ') + "7|end");
}

// A message text: the printer's own parse gives the argument types, every
// "%s" insert goes through the hook once, and a refusal writes nothing.
struct Inserts {
  int calls = 0;
  const char *refuse = nullptr;
};
int bracket(void *ctx, const char *in, const char **out, char **owned) {
  auto *state = static_cast<Inserts *>(ctx);
  ++state->calls;
  if (in == nullptr || (state->refuse && std::strcmp(in, state->refuse) == 0)) return -1;
  if (in[0] == 'k') { // kept as it is
    *out = in;
    return 0;
  }
  std::string text = "<" + std::string(in) + ">";
  *owned = strdup(text.c_str());
  *out = *owned;
  return 0;
}

struct Message {
  int rc, status, calls;
  std::string text;
};
Message message(int max_args, const char *refuse, const char *format, ...) {
  char *buf = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&buf, &size);
  Inserts state{0, refuse};
  tis_insert_hook hook{max_args, bracket, &state, -1};
  va_list ap;
  va_start(ap, format);
  const int rc = tis_vfprintf_inserts(nullptr, 0, f, format, ap, &hook);
  va_end(ap);
  std::fclose(f);
  Message m{rc, hook.status, state.calls, std::string(buf, size)};
  std::free(buf);
  return m;
}

TEST_F(Print, MessageTextsReplaceTheirInsertsBeforePrinting) {
  struct Case {
    Message got;
    int rc, status, calls;
    const char *text;
  } cases[] = {
      {message(10, nullptr, "%2$s=%1$d %3$s|%2$s", 7, "a", "keep"), 14, 0, 2, "<a>=7 keep|<a>"},
      {message(10, nullptr, "%s and %-5.2s!", "xyz", "kq"), 16, 0, 2, "<xyz> and kq   !"},
      {message(10, nullptr, "%d%%", 5), 2, 0, 0, "5%"},
      // Refused: floating point, too many arguments, the count
      // conversion, a gap; then an insert the hook refuses.
      {message(10, nullptr, "%s %f", "a", 1.0), -1, 1, 0, ""},
      {message(2, nullptr, "%3$d", 1, 2, 3), -1, 1, 0, ""},
      {message(10, nullptr, "%s%n", "a", nullptr), -1, 1, 0, ""},
      {message(10, nullptr, "%1$s %3$s", "a", "b", "c"), -1, 1, 0, ""},
      {message(10, "bad", "%1$s %2$s %3$s", "a", "bad", "c"), -1, 2, 2, ""},
      {message(10, nullptr, "%s", static_cast<const char *>(nullptr)), -1, 2, 1, ""},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.got.rc, c.rc) << c.text;
    EXPECT_EQ(c.got.status, c.status) << c.text;
    EXPECT_EQ(c.got.calls, c.calls) << c.text;
    EXPECT_EQ(c.got.text, c.text);
  }
  // A format longer than the call's own area: the rest from the heap.
  std::string format, want;
  for (int i = 0; i < 300; ++i) {
    format += "%1$s.";
    want += "<z>.";
  }
  const Message big = message(10, nullptr, format.c_str(), "z");
  EXPECT_EQ(big.status, 0);
  EXPECT_EQ(big.text, want);
  tis_insert_hook none{10, nullptr, nullptr, -1};
  EXPECT_EQ(tis_vfprintf_inserts(nullptr, 0, nullptr, "x", nullptr, &none), -1);
  EXPECT_EQ(none.status, 1);
}

TEST(DigitGenerator, Digits) {
  char buf[24];
  int point = 0, sign = 0;
  EXPECT_STREQ(tis_ecvt_r(5, &point, &sign, buf, sizeof buf, 3.14159), "31416");
  EXPECT_EQ(point, 1);
  EXPECT_EQ(sign, 0);
  EXPECT_STREQ(tis_qecvt_r(3, &point, &sign, buf, sizeof buf, -1.5e10L), "150");
  EXPECT_EQ(point, 11);
  EXPECT_EQ(sign, 1);
  EXPECT_STREQ(tis_real_ecvt_r("0.00123", 4, &point, &sign, buf), "1230");
  EXPECT_EQ(point, -2);
  EXPECT_STREQ(tis_real_ecvt_r("0", 3, &point, &sign, buf), "000");
  EXPECT_EQ(point, 0);
  EXPECT_STREQ(tis_real_ecvt_r("123,45", 5, &point, &sign, buf), "12345");
  EXPECT_EQ(point, 3);
  // At most 19 digits, and never more than the buffer holds.
  EXPECT_EQ(std::strlen(tis_ecvt_r(40, &point, &sign, buf, sizeof buf, 1.0 / 3)), 19u);
  char small[4];
  EXPECT_STREQ(tis_ecvt_r(10, &point, &sign, small, sizeof small, 2.0 / 3), "667");
}

} // namespace
