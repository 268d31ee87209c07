/*
 * charconv_test.cpp - the converter between UTF-8 and one code set (both
 * directions, short output reported and resumable), the locale's code-set
 * name, and the catalog wrappers.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "textsvc/catalog/tests/cat_writer.h"
#include "textsvc/include/ldap_charconv.h"
#include "textsvc/tests/tis_test_env.h"

namespace {

// Drives the converter, the locale name and the catalog wrappers through their public calls.
// Converter tests mostly go through convert(), which makes one call and records the result, errno
// and how far the positions and counts moved.
class CharconvTest : public tistest::TisTest {};

struct Converted {
  size_t rc;
  int err;
  std::string out;
  size_t consumed;
  size_t inleft, outleft;
};

// Makes exactly one call with room bytes of output. errno is cleared first, so err reflects this
// call, and consumed comes from the moved input pointer, independently of inleft.
Converted convert(ldap_iconv_t cd, const std::string &in, size_t room) {
  std::string buf(room, '\0');
  char *ip = const_cast<char *>(in.data()), *op = buf.data();
  size_t il = in.size(), ol = room;
  errno = 0;
  const size_t rc = ldap_iconv(cd, &ip, &il, &op, &ol);
  return {rc, errno, std::string(buf.data(), static_cast<size_t>(op - buf.data())),
          static_cast<size_t>(ip - in.data()), il, ol};
}

TEST_F(CharconvTest, ConvertsBothWays) {
  ldap_iconv_t to = ldap_iconv_open("utf-8", "ISO8859-1");
  ldap_iconv_t from = ldap_iconv_open("ISO8859-1", "UTF-8");
  ASSERT_NE(to, nullptr);
  ASSERT_NE(from, nullptr);
  EXPECT_NE(to->cs, nullptr);
  // The literal is split because a hex escape would otherwise take the following "e" as another
  // digit.
  Converted r = convert(to, "Gr\xfc\xdf" "e", 32);
  EXPECT_EQ(r.rc, 0u);
  EXPECT_EQ(r.out, "Gr\xc3\xbc\xc3\x9f" "e");
  EXPECT_EQ(r.inleft, 0u);
  EXPECT_EQ(r.outleft, 32 - r.out.size());
  // A substituted character is not an error: the three euro bytes become one "?" and the result
  // stays 0.
  r = convert(from, "Gr\xc3\xbc\xc3\x9f" "e\xe2\x82\xac", 32);
  EXPECT_EQ(r.rc, 0u);
  EXPECT_EQ(r.out, "Gr\xfc\xdf" "e?"); // no euro sign in Latin-1
  EXPECT_EQ(ldap_iconv_close(to), 0);
  EXPECT_EQ(ldap_iconv_close(from), 0);
  EXPECT_EQ(ldap_iconv_close(nullptr), 0);
}

TEST_F(CharconvTest, ShortOutputIsReportedAndTheRestKept) {
  ldap_iconv_t to = ldap_iconv_open("UTF-8", "ISO8859-1");
  const std::string in = "\xfc\xfc\xfc";
  // Each input byte becomes two bytes, so 5 bytes of room take two characters (4 bytes) and leave
  // 1 byte unused.
  Converted r = convert(to, in, 5); // two whole characters fit
  EXPECT_EQ(r.rc, static_cast<size_t>(-1));
  EXPECT_EQ(r.err, E2BIG);
  EXPECT_EQ(r.out, "\xc3\xbc\xc3\xbc");
  EXPECT_EQ(r.consumed, 2u);
  EXPECT_EQ(r.inleft, 1u);
  EXPECT_EQ(r.outleft, 1u);
  r = convert(to, in, 0);
  EXPECT_EQ(r.rc, static_cast<size_t>(-1));
  EXPECT_EQ(r.err, E2BIG);
  EXPECT_EQ(r.consumed, 0u);
  EXPECT_EQ(r.inleft, in.size());
  // Calling again with fresh room converts all of it, nothing dropped.
  std::string all;
  const char *ip = in.data();
  size_t il = in.size();
  // The result is ignored because E2BIG is expected until the last round. Each round fits one
  // two-byte character in 3 bytes, so three rounds empty the input; a buffer under 2 bytes would
  // loop forever.
  while (il > 0) {
    char buf[3];
    char *op = buf;
    size_t ol = sizeof buf;
    ldap_iconv(to, const_cast<char **>(&ip), &il, &op, &ol);
    all.append(buf, static_cast<size_t>(op - buf));
  }
  EXPECT_EQ(all, "\xc3\xbc\xc3\xbc\xc3\xbc");
  ldap_iconv_close(to);
}

TEST_F(CharconvTest, AnIncompleteCharacterAtTheEndIsReported) {
  ldap_iconv_t from = ldap_iconv_open("ISO8859-1", "UTF-8");
  // 0xC3 starts a two-byte character, so "a" is converted and the lone lead byte stays in the
  // input.
  Converted r = convert(from, "a\xc3", 8);
  EXPECT_EQ(r.rc, static_cast<size_t>(-1));
  EXPECT_EQ(r.err, EINVAL);
  EXPECT_EQ(r.out, "a");
  EXPECT_EQ(r.inleft, 1u);
  ldap_iconv_close(from);
}

TEST_F(CharconvTest, AnUnknownCodeSetLeavesTheHandleAbsent) {
  // Open returns null only when memory runs out; an unknown name just leaves cs null, and each
  // conversion then asks for the default code set.
  ldap_iconv_t cd = ldap_iconv_open("NO-SUCH-SET", "UTF-8");
  ASSERT_NE(cd, nullptr);
  EXPECT_EQ(cd->cs, nullptr);
  EXPECT_STREQ(cd->to_code, "NO-SUCH-SET");
  EXPECT_STREQ(cd->from_code, "UTF-8");
  EXPECT_EQ(convert(cd, "abc", 8).out, "abc"); // the default code set
  ldap_iconv_close(cd);
}

TEST_F(CharconvTest, LocaleCodeSetName) {
  char *name = ldap_nl_langinfo();
  ASSERT_NE(name, nullptr);
  EXPECT_LE(std::strlen(name), 32u);
  EXPECT_GT(std::strlen(name), 0u);
  std::free(name);
  // From many threads at once, under the locale mutex.
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([] {
      for (int k = 0; k < 50; ++k) std::free(ldap_nl_langinfo());
    });
  for (auto &t : threads) t.join();
  // The mutex already exists by now; pthread_once still returns 0 without running the initialiser
  // again.
  EXPECT_EQ(initLocaleMutex(), 0);
}

TEST_F(CharconvTest, CatalogWrappers) {
  tistest::ScratchDir dir;
  cattest::write_one(dir.path() + "/wrap.cat", "wrapped");
  // %N stands for the catalog name, so "wrap" resolves to the wrap.cat written above.
  setenv("NLSPATH", (dir.path() + "/%N.cat").c_str(), 1);
  ldap_catd_t cd = ldap_catopen("wrap", 1);
  ASSERT_NE(cd, nullptr);
  EXPECT_STREQ(cd->path, "wrap");
  EXPECT_STREQ(ldap_catgets(cd, 1, 1, "x"), "wrapped");
  const char *def = "default";
  // Compares pointers, not text: a missing message returns the caller's own default.
  EXPECT_EQ(ldap_catgets(cd, 1, 2, def), def);
  EXPECT_EQ(ldap_catclose(cd), 0);

  testing::internal::CaptureStdout();
  ldap_catd_t missing = ldap_catopen("nothere", 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error opening nothere\n");
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->catalog, nullptr);
  EXPECT_EQ(ldap_catgets(missing, 1, 1, def), def);
  // -1 reports the absent catalog, but the record itself is released.
  EXPECT_EQ(ldap_catclose(missing), -1);

  EXPECT_EQ(ldap_catgets(nullptr, 1, 5, "x"), nullptr);
  EXPECT_EQ(ldap_catclose(nullptr), -1);
  unsetenv("NLSPATH");
}

} // namespace
