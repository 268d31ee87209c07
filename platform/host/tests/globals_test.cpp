// Server globals' start values and the password-policy settings.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "platform/host/include/srv_globals.h"

namespace {

TEST(Globals, StartValues) {
  EXPECT_EQ(g_server_state, 0);
  EXPECT_EQ(g_InternalSearchLimit, -1);
  EXPECT_EQ(g_MaxSearchFilterLevel, 400);
  EXPECT_EQ(memcmp(g_threadControl.eyecatcher, "LDAPTHC ", 8), 0);
  EXPECT_EQ(g_threadControl.maxThreads, 75000);
}

TEST(PwdPolicy, SetGetFree) {
  pwdpolicy_info p = {};
  p.pwdPolicy = 1;
  p.pwdLockout = 1;
  p.pwdMaxAge = 86400;
  p.pwdMinLength = 8;
  p.pwdMaxRepeatedChars = 2;
  p.pwdPolicyDn = strdup("CN=PWDPOLICY,CN=ORVPOLICIES");
  pwdSetPolicyInfo(&p);  // takes the text over
  EXPECT_EQ(pwdIsPolicyOn(), 1);
  EXPECT_EQ(pwdIsPasswordLockoutOn(), 1);
  EXPECT_EQ(pwdIsSafeModifyOn(), 0);
  EXPECT_EQ(pwdGetMaxAge(), 86400);
  EXPECT_EQ(pwdGetMinimumLength(), 8);
  EXPECT_EQ(pwdGetMaxRepeatChars(), 2);
  pwdpolicy_info got;
  ASSERT_EQ(pwdGetPolicyInfo(&got), 0);
  EXPECT_STREQ(got.pwdPolicyDn, "CN=PWDPOLICY,CN=ORVPOLICIES");
  free(got.pwdPolicyDn);
  pwdFreePolicyInfo();
  EXPECT_EQ(pwdIsPolicyOn(), 0);
}

}  // namespace
