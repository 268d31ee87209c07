/*
 * c_client_test.cpp - runs the C program c_client against a catalogued
 * database: libqx7 links into C and works there.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/qx7/tests/qx7_test_env.h"

using namespace qx7test;

TEST(CProgram, ConnectsThroughACataloguedAliasAndRunsAPreparedStatement) {
  TestDatabase db("cclient");
  // The runner names the build's lib folder; bin is beside it.
  const char* lib = getenv("WEV_BUILD_LIB");
  ASSERT_NE(lib, nullptr);
  std::string bin = lib;
  bin = bin.substr(0, bin.rfind('/')) + "/bin";
  setenv("QX7_TEST_PASSWORD", db.cluster().password.c_str(), 1);
  const std::string cmd = bin + "/qx7_c_client " + kTcpAlias + " postgres";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[128] = {0};
  ASSERT_NE(fgets(line, sizeof line, p), nullptr);
  int status = pclose(p);
  EXPECT_STREQ(line, "count=2\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
