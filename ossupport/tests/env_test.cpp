// Environment variables through the serialised access.
#include "ossupport/include/osenv.h"
#include "ossupport/include/osstatus.h"
#include "ossupport/tests/os_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using ostest::CStr;

// The environment keeps every text it is given for good, so each case sets
// a variable of its own and leaves it set.
TEST(EnvVar, SetsAndReadsBack) {
  EXPECT_EQ(OS_SUCCESS, putEnvVar("WEV_OS_TEST_VAR", "a=b c"));
  EXPECT_STREQ("a=b c", getenv("WEV_OS_TEST_VAR"));
  CStr v(getEnvVar("WEV_OS_TEST_VAR"));
  ASSERT_TRUE(v);
  EXPECT_STREQ("a=b c", v.get());
  EXPECT_EQ(OS_SUCCESS, putEnvVar("WEV_OS_TEST_EMPTY", ""));
  CStr empty(getEnvVar("WEV_OS_TEST_EMPTY"));
  ASSERT_TRUE(empty);
  EXPECT_STREQ("", empty.get());
}

TEST(EnvVar, RefusesNullArguments) {
  EXPECT_EQ(OS_PARAM_ERROR, putEnvVar(nullptr, "x"));
  EXPECT_EQ(OS_PARAM_ERROR, putEnvVar("WEV_OS_TEST_NULL_VALUE", nullptr));
  EXPECT_EQ(nullptr, getenv("WEV_OS_TEST_NULL_VALUE"));
  EXPECT_EQ(nullptr, getEnvVar(nullptr));
  EXPECT_EQ(nullptr, getEnvVar("WEV_OS_TEST_UNSET_VAR"));
}

} // namespace
