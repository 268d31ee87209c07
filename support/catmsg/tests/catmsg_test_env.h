/*
 * catmsg_test_env.h - what the message library tests share. The library
 * starts once per process and reads the environment then, so every test
 * runs its body in a forked child (runInChild) after setting the
 * environment: the tables of this build, no catalogs unless asked, the C
 * locale.
 */
#ifndef WEV_SUPPORT_CATMSG_TESTS_CATMSG_TEST_ENV_H
#define WEV_SUPPORT_CATMSG_TESTS_CATMSG_TEST_ENV_H

#include <gtest/gtest.h>

#include <string>

#include "support/debuglog/tests/child_process.h"
#include "support/include/catmsg.h"

namespace catmsgtest {

using debuglogtest::readFile;
using debuglogtest::readLines;
using debuglogtest::writeText;
using debuglogtest::runInChild;
using debuglogtest::TempDir;

class CatmsgTest : public ::testing::Test {
protected:
  void SetUp() override;
  // The catalogs of this build for the "C" language, through NLSPATH.
  void use_built_catalogs() const;
  std::string err_file() const { return dir_.file("stderr"); }
  std::string err() const { return readFile(err_file()); }
  TempDir dir_;
};

// A log line's time stamp: the locale's date and time, each and a blank.
bool starts_with_stamp(const std::string &line, std::string *rest);

} // namespace catmsgtest

#endif
