/*
 * ldx_printf_test.cpp - printing message formats: types learned per
 * argument number, arguments a numbered text leaves out, refused
 * conversions, the argument limit, and a string
 * insert that cannot be converted.
 */
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/catmsg/tests/catmsg_test_env.h"

namespace {

using namespace catmsgtest;

struct Printed {
  int rc;
  std::string out;
};

Printed print(const char *format, ...) {
  char *buf = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&buf, &size);
  va_list ap;
  va_start(ap, format);
  const int rc = ldx_printf(f, format, ap);
  va_end(ap);
  std::fclose(f);
  Printed p{rc, std::string(buf, size)};
  std::free(buf);
  return p;
}

class LdxPrintf : public CatmsgTest {};

TEST_F(LdxPrintf, FormatsAndRefusals) {
  runInChild([] {
    InitPrintMessage();
    getmessage(1, 1, 1); // the missing catalog is reported here, once
    EXPECT_EQ(print("%2$d of %1$d", 5, 3).out, "3 of 5");
    EXPECT_EQ(print("100%% done").out, "100% done");
    EXPECT_EQ(print("%s=%d, %lu %x %c", "k", -4, 7ul, 255u, 'z').out, "k=-4, 7 ff z");
    EXPECT_EQ(print("%1$*2$d|", 7, 4).out, "   7|");
    EXPECT_EQ(print("%3$s%1$s%2$s", "a", "b", "c").out, "cab");
    EXPECT_EQ(print("%1$hd %2$ld %3$p", 7, -5L, reinterpret_cast<void *>(0xabc)).out, "7 -5 ABC");
    EXPECT_EQ(print("%1$s%2$d%3$d%4$d%5$d%6$d%7$d%8$d%9$d %10$d", "a", 2, 3, 4, 5, 6, 7, 8, 9, 10).out,
              "a23456789 10");
    // A numbered text may leave arguments out: they are passed and stepped
    // over, whatever their place and kind.
    EXPECT_EQ(print("%1$s %3$d", "a", 2, 3).out, "a 3");
    EXPECT_EQ(print("to %2$s port %3$d.", "o=sample", "h", 389).out, "to h port 389.");
    EXPECT_EQ(print("%4$s%2$d", "x", -2, static_cast<const char *>(nullptr), "y").out, "y-2");
    EXPECT_EQ(print("%3$*2$d|", "x", 4, 7).out, "   7|");
    EXPECT_EQ(print("%1$s", "a", 2).out, "a");
    // The other refusals hold for such texts: unnumbered conversions beside
    // a gap, two kinds for one argument, floating point, the count, too many.
    for (const char *refused : {"%s %3$d", "%2$s %2$d", "%2$f", "%3$n", "%12$d"}) {
      const Printed p = print(refused, "a", "b", 3, 4, 5, 6, 7, 8, 9, 10, 11, 12);
      EXPECT_EQ(p.rc, -1) << refused;
      EXPECT_EQ(p.out, "") << refused;
    }
    for (const char *refused : {"%f", "%1$e", "x %g", "%n", "%1$hn"}) {
      const Printed p = print(refused, 1, nullptr);
      EXPECT_EQ(p.rc, -1) << refused;
      EXPECT_EQ(p.out, "") << refused;
    }
    const Printed many = print("%11$d", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11);
    EXPECT_EQ(many.rc, -1);
    EXPECT_EQ(many.out, "");
    EXPECT_EQ(ldx_printf(stdout, nullptr, nullptr), -1);
  });
}

TEST_F(LdxPrintf, AStringThatCannotBeConvertedPrintsTheTransformationError) {
  runInChild([] {
    InitPrintMessage();
    getmessage(1, 1, 1);
    const Printed p = print("file %1$s\n", static_cast<const char *>(nullptr));
    EXPECT_EQ(p.rc, -1);
    EXPECT_EQ(p.out, "QMZCAT003E A character transformation error occurred while trying to output a "
                     "message. The UTF-8 codepage conversion failed.\n");
    EXPECT_EQ(xlate_utf8_to_localcp(nullptr), nullptr);
  });
}

// With a UTF-8 code page a valid insert comes out as it is; one that is not
// valid still goes through the converter.
TEST_F(LdxPrintf, InsertsForAUtf8CodePage) {
  runInChild([] {
    setenv("LC_ALL", "C.UTF-8", 1);
    InitPrintMessage();
    getmessage(1, 1, 1);
    EXPECT_EQ(print("[%1$s]", "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac").out,
              "[Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac]");
    for (const char *bad : {"a\xffz", "a\xc3", "\xc0\xaf", "\xed\xa0\x80x"}) {
      char *converted = xlate_utf8_to_localcp(bad);
      ASSERT_NE(converted, nullptr) << bad;
      EXPECT_EQ(print("%1$s", bad).out, converted) << bad;
      std::free(converted);
    }
  });
}

} // namespace
