// The socket configuration's texts and the password-policy settings.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srvutil.h"

namespace {

TEST(Globals, SocketConfigDefaultsReleaseTexts) {
  // A struct copy shares its text pointers with the global, so the texts set below are fresh heap
  // copies that the reset can free without touching the global's.
  SocketConfig cfg = gSocketConfig;
  cfg.port = 1389;
  cfg.securityMode = SOCKET_SECURITY_SSLTLS;
  cfg.keyRingFile = strdup("/k.kdb");
  cfg.keyRingPassword = strdup("secret");
  cfg.crlPassword = strdup("other");
  cfg.fipsMode = 0;
  ASSERT_EQ(initSocketConfigValues(&cfg), 0);  // ASan: the texts are freed
  EXPECT_EQ(cfg.port, 389);
  EXPECT_EQ(cfg.securePort, 636);
  EXPECT_EQ(cfg.securityMode, SOCKET_SECURITY_NONE);
  EXPECT_EQ(cfg.keyRingFile, nullptr);
  EXPECT_EQ(cfg.keyRingPassword, nullptr);
  EXPECT_EQ(cfg.fipsMode, 1);
  // The getter reads the global configuration, not the local copy that was just reset.
  EXPECT_EQ(getFIPSProcessingMode(), gSocketConfig.fipsMode);
  EXPECT_STREQ(cfg.cipherString, "");
  EXPECT_EQ(initSocketConfigValues(nullptr), 89);
}

TEST(PwdPolicy, SetGetFree) {
  // Fields not set here stay zero, which is why safe modify reads as off further down.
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
  // The caller owns the text that pwdGetPolicyInfo hands out and frees it apart from the stored
  // policy.
  free(got.pwdPolicyDn);
  pwdFreePolicyInfo();
  EXPECT_EQ(pwdIsPolicyOn(), 0);
}

TEST(Globals, MasterServersThreadSlotAndAliasOption) {
  _MasterSrvInfo m{};
  m.dn = const_cast<char*>("cn=master, cn=configuration");
  g_masterSrvInfoList = &m;
  // The names match although case and the space after the comma differ.
  EXPECT_NE(checkMasterSrvDn(nullptr, "CN=MASTER,CN=CONFIGURATION"), 0);
  EXPECT_EQ(checkMasterSrvDn(nullptr, "cn=other"), 0);
  dumpMasterSrvInfo();
  // The list points at a local variable, so it must be emptied before this function returns.
  g_masterSrvInfoList = nullptr;
  ASSERT_EQ(svrthread_key_init(), 0);
  int marker = 0;
  pthread_setspecific(svrthread_key, &marker);
  EXPECT_EQ(pthread_getspecific(svrthread_key), &marker);
  EXPECT_EQ(updateDerefOpt(3), 3);
  setAliasOptGlobal(0);
  // A global option of 0 overrides the 3 that was passed through unchanged above.
  EXPECT_EQ(updateDerefOpt(3), 0);
  setAliasOptGlobal(-1);
}

TEST(ReplaceDn, NormalisesInPlaceOrLeavesTheText) {
  char* dn = strdup("cn=Admin, cn=Configuration");
  // The name goes in by address because the call may replace the text; the caller frees whatever
  // the pointer holds afterwards. Flag 1 raises types and values, flag 0 only the types.
  EXPECT_EQ(replace_DN(&dn, 1), 0);
  EXPECT_STREQ(dn, "CN=ADMIN,CN=CONFIGURATION");
  free(dn);
  dn = strdup("cn=Admin, cn=Configuration");
  EXPECT_EQ(replace_DN(&dn, 0), 0);
  EXPECT_STREQ(dn, "CN=Admin,CN=Configuration");
  free(dn);
  // An escaped zero byte, an empty last RDN and a part without "=" are each refused with 34,
  // invalid DN syntax.
  for (const char* bad : {"cn=bad\\00", "cn=a,", "cn"}) {
    dn = strdup(bad);
    EXPECT_EQ(replace_DN(&dn, 1), 34) << bad;
    EXPECT_STREQ(dn, bad);  // left as it was
    free(dn);
  }
}

}  // namespace
