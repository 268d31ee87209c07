// The password-policy settings: one record under a lock; readers get
// copies of its numbers, and of its text on request.
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "platform/host/include/srv_globals.h"

namespace {
pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
pwdpolicy_info g_policy = {};

template <class F>
int read(F f) {
  pthread_mutex_lock(&g_mutex);
  int v = f(g_policy);
  pthread_mutex_unlock(&g_mutex);
  return v;
}
}  // namespace

extern "C" {

void pwdSetPolicyInfo(const pwdpolicy_info* rec) {
  if (!rec) return;
  pthread_mutex_lock(&g_mutex);
  free(g_policy.pwdPolicyDn);
  g_policy = *rec;
  pthread_mutex_unlock(&g_mutex);
}

int pwdGetPolicyInfo(pwdpolicy_info* rec) {
  if (!rec) return -1;
  pthread_mutex_lock(&g_mutex);
  *rec = g_policy;
  rec->pwdPolicyDn = g_policy.pwdPolicyDn ? strdup(g_policy.pwdPolicyDn) : nullptr;
  pthread_mutex_unlock(&g_mutex);
  return 0;
}

void pwdFreePolicyInfo(void) {
  pthread_mutex_lock(&g_mutex);
  free(g_policy.pwdPolicyDn);
  g_policy = {};
  pthread_mutex_unlock(&g_mutex);
}

#define POLICY_GETTER(name, field) \
  int name(void) { return read([](const pwdpolicy_info& p) { return p.field; }); }

POLICY_GETTER(pwdIsPolicyOn, pwdPolicy)
POLICY_GETTER(pwdMustReset, pwdMustChange)
POLICY_GETTER(pwdIsPasswordLockoutOn, pwdLockout)
POLICY_GETTER(pwdIsSafeModifyOn, pwdSafeModify)
POLICY_GETTER(pwdIsAllowUserChangeOn, pwdAllowUserChange)
POLICY_GETTER(pwdIsSyntaxCheckingOn, pwdCheckSyntax)
POLICY_GETTER(pwdGetMaxAge, pwdMaxAge)
POLICY_GETTER(pwdGetMinAge, pwdMinAge)
POLICY_GETTER(pwdGetExpireWarning, pwdExpireWarning)
POLICY_GETTER(pwdGetGraceLogins, pwdGraceLoginLimit)
POLICY_GETTER(pwdGetLockoutDuration, pwdLockoutDuration)
POLICY_GETTER(pwdGetMaxFailures, pwdMaxFailure)
POLICY_GETTER(pwdGetCountIntTime, pwdFailureCountInterval)
POLICY_GETTER(pwdGetInHistory, pwdInHistory)
POLICY_GETTER(pwdGetMinimumLength, pwdMinLength)
POLICY_GETTER(pwdGetMinAlphaChars, pwdMinAlphaChars)
POLICY_GETTER(pwdGetMinOtherChars, pwdMinOtherChars)
POLICY_GETTER(pwdGetMinDiffChars, pwdMinDiffChars)
POLICY_GETTER(pwdGetMaxRepeatChars, pwdMaxRepeatedChars)

}  // extern "C"
