/*
 * pwtools.h - the administrator password policy (libpwtools): the policy
 * entry "cn=PwdPolicy Admin, cn=Configuration" of the server's
 * configuration file, the quality rules it sets for the passwords of the
 * root administrator, the administration-group members and the
 * replication suppliers, and the failed-logon state of each of those
 * identities.
 *
 * The policy is read from the file g_configFile names (with the key data
 * g_cfgKeyData), again whenever the file changed; a missing file or entry
 * is a policy that is off. The state is the process's own, kept per
 * identity by its normalised DN. Every call is thread-safe. Compiles as C.
 */
#ifndef WEV_PWTOOLS_H
#define WEV_PWTOOLS_H

#include "include/wev_export.h"

#ifdef __cplusplus
class Operation;
#else
typedef struct Operation Operation;
#endif

WEV_EXTERN_C_BEGIN

/* The failed-logon state of one identity (opaque). */
typedef struct pwdAdminState pwdAdminState;

/* 94: there was nothing to remove, to lock or to find ("go on"). */
#define PWD_ADMIN_NOTHING 94

/* Non-zero when orv-slapdConfigPwdPolicyOn is "true" (any case). */
WEV_EXPORT int pwdIsAdminPolicyOn(void);
/* Non-zero when the policy is on and pwdLockout is "true" (any case). */
WEV_EXPORT int pwdIsAdminPasswordLockoutOn(void);
/* The new password against the quality rules (pwdMinLength,
 * passwordMinAlphaChars, passwordMinOtherChars, passwordMaxRepeatedChars,
 * and passwordMinDiffChars against the old one when it is given in the
 * clear): 0, 19 refused, 89 no password. Lengths count characters of
 * UTF-8 text. op may be null. */
WEV_EXPORT int verify_admin_password(char *newPassword, char *oldPassword, Operation *op);
/* The state of an identity (a DN as given), or null when it has none. */
WEV_EXPORT pwdAdminState *findAdminPWDPAttrib(const char *identity);
/* which 1: forgets the failed logons; 2: the lock. 0, or 94 when there was
 * none; 89 for another which or a null state. */
WEV_EXPORT int pwdAdminRemoveTimes(int which, pwdAdminState *state);
/* *locked 1 while the identity is locked (pwdLockoutDuration seconds after
 * the lock, for ever with 0), else 0. 0, or 89 for null arguments. */
WEV_EXPORT int pwdIsAdminAccountLocked(int *locked, pwdAdminState *state);
/* A failed logon of the identity: counted within pwdFailureCountInterval
 * seconds (0: for ever); pwdMaxFailure of them lock it while lockout is
 * on. 0, 89, 90. */
WEV_EXPORT int pwdAdminRecordFailure(const char *identity);

WEV_EXTERN_C_END

#endif /* WEV_PWTOOLS_H */
