/*
 * tisconv_test.cpp - the demonstration converter over a pipe: a long text
 * whose characters straddle its 4 KiB pieces comes out whole, and an
 * output in a shift state is closed at the end; read and write errors fail
 * the run.
 */
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "textsvc/tests/tis_test_env.h"

using namespace tistest;

TEST_F(TisTest, TisconvCarriesCharactersAcrossPieces) {
  ScratchDir dir;
  Bytes sjis = "x"; // shifts every two-byte character across the 4096 boundary
  Bytes utf8 = "x";
  for (int i = 0; i < 5000; ++i) {
    sjis += "\x82\xA0";
    utf8 += "\xE3\x81\x82";
  }
  dir.write("in", sjis);
  const std::string tool = TEXTSVC_TISCONV;
  const std::string cmd = tool + " Shift-JIS UTF-8 < " + dir.path() +
                          "/in > " + dir.path() + "/out";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream out(dir.path() + "/out", std::ios::binary);
  const Bytes got((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got.size(), utf8.size());
  EXPECT_TRUE(got == utf8);
  const std::string bad = tool + " NOSUCH UTF-8 < /dev/null 2>/dev/null";
  EXPECT_EQ(WEXITSTATUS(std::system(bad.c_str())), 1);
}

TEST_F(TisTest, TisconvClosesShiftedOutput) {
  ScratchDir dir;
  dir.write("in", "A\xE4\xB8\x80");
  const std::string cmd = std::string(TEXTSVC_TISCONV) + " UTF-8 IBM-939 < " + dir.path() +
                          "/in > " + dir.path() + "/out";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream out(dir.path() + "/out", std::ios::binary);
  const Bytes got((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got.substr(0, 2), "\xC1\x0E");
  EXPECT_EQ(got.back(), '\x0F');
}

// An output that cannot be written, or an input that cannot be read, fails
// the run instead of passing for a converted text.
TEST_F(TisTest, TisconvReportsReadAndWriteErrors) {
  ScratchDir dir;
  dir.write("in", "text\n");
  const std::string tool = TEXTSVC_TISCONV;
  const std::string full = tool + " UTF-8 UTF-8 < " + dir.path() + "/in > /dev/full 2>/dev/null";
  EXPECT_EQ(WEXITSTATUS(std::system(full.c_str())), 3);
  const std::string unreadable = tool + " UTF-8 UTF-8 < " + dir.path() + " > /dev/null 2>&1";
  EXPECT_EQ(WEXITSTATUS(std::system(unreadable.c_str())), 3);
}
