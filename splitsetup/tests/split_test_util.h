// split_test_util.h - what the splitter's tests share: a private working
// directory for the duration of a test, and small file helpers.
#ifndef WEV_SPLITSETUP_TESTS_SPLIT_TEST_UTIL_H
#define WEV_SPLITSETUP_TESTS_SPLIT_TEST_UTIL_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/support/read_file.h"
#include "tests/support/test_util.h"

namespace splittest {

// Each test runs in a fresh directory of its own, its working directory.
class InTempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    old_ = buf;
    dir_ = wevtest::makeTempDir("splitsetup");
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    EXPECT_EQ(chdir(old_.c_str()), 0);
    wevtest::removeTree(dir_);
  }
  static void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
  static bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
  static std::string read(const std::string& path) { return wevtest::readFile(path); }

  std::string dir_, old_;
};

}  // namespace splittest

#endif
