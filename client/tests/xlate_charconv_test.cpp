// The shared library translates through the text services' converter
// wrappers, bound when it is loaded: results agree with the C library's
// iconv for single-byte and multibyte code pages.
#include "client/include/ldap_xlate.h"

#include "client/tests/iconv_ref.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string translate(int (*fn)(char **, unsigned int *, int), const std::string &in) {
  char *t = static_cast<char *>(std::malloc(in.size() + 1));
  std::memcpy(t, in.data(), in.size());
  unsigned int n = static_cast<unsigned int>(in.size());
  int rc = fn(&t, &n, 1);
  std::string out = rc == 0 ? std::string(t, n) : "<rc " + std::to_string(rc) + ">";
  std::free(t);
  return out;
}

TEST(XlateThroughCharconv, AgreesWithIconvBothWays) {
  setenv("TISDIR", WEV_TEST_TISDIR, 1);
  struct Case {
    const char *charset; // as the client's table names it
    const char *iconvName;
    std::string local;
  } cases[] = {
      {"ISO-8859-1", "ISO-8859-1", "caf\xe9 \xe0 la cr\xe8me, \xa9 \xff"},
      {"CP-1252", "CP1252", "\x80 euro, \x93quoted\x94"},
      {"Shift-JIS", "SHIFT_JIS", "\x93\xfa\x96\x7b\x8c\xea abc"},
  };
  for (const auto &c : cases) {
    ASSERT_EQ(0, ldap_set_iconv_local_charset(c.charset)) << c.charset;
    std::string utf8 = iconvAll("UTF-8", c.iconvName, c.local);
    EXPECT_EQ(utf8, translate(xlate_local_to_utf8, c.local)) << c.charset;
    EXPECT_EQ(c.local, translate(xlate_utf8_to_local, utf8)) << c.charset;
  }
}

} // namespace
