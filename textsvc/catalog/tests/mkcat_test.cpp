/*
 * mkcat_test.cpp - the catalog compiler refuses what is no source: a
 * directory (which reads as an empty source) and a message number past the
 * range of numbers (which wrapped to another message).
 */
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "textsvc/tests/tis_test_env.h"

namespace {

int mkcat(const std::string &source, const std::string &out) {
  const std::string cmd = std::string(TEXTSVC_MKCAT) + " cat '" + source + "' '" + out +
                          "' 2>/dev/null";
  return WEXITSTATUS(std::system(cmd.c_str()));
}

TEST(Mkcat, RefusesADirectoryAndNumbersOutOfRange) {
  tistest::ScratchDir dir;
  const std::string out = dir.path() + "/out.cat";
  dir.write("good.msg", "$set 1\n1 first\n2 second\n");
  ASSERT_EQ(mkcat(dir.path() + "/good.msg", out), 0);
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  unlink(out.c_str());

  const std::string folder = dir.path() + "/folder";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  EXPECT_NE(mkcat(folder, out), 0);
  for (const char *line : {"4294967297 wraps to one\n", "99999999999999999999 too big\n"}) {
    dir.write("big.msg", std::string("$set 1\n1 first\n") + line);
    EXPECT_NE(mkcat(dir.path() + "/big.msg", out), 0) << line;
  }
  EXPECT_NE(stat(out.c_str(), &st), 0) << "nothing written";
}

} // namespace
