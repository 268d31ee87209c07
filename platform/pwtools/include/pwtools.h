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

#include <time.h>

#include "include/wev_export.h"

#ifdef __cplusplus
class Operation;
class Connection;
#else
typedef struct Operation Operation;
typedef struct Connection Connection;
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

/* The administrator policy a program installs in place of the file's
 * (the administration daemon sets it from its own configuration). Times
 * in seconds: a pwdLockoutDuration of 0 locks until the lock is removed,
 * a pwdFailureCountInterval of 0 keeps failures for ever; maxRepeated 0
 * is no limit. */
typedef struct _Admin_pwdPolicy {
  int pwdPolicyOn;
  int pwdLockout;
  long pwdLockoutDuration;
  int pwdMaxFailure;
  long pwdFailureCountInterval;
  int pwdMinLength;
  int minAlpha;
  int minOther;
  int maxRepeated;
  int minDiff;
} _Admin_pwdPolicy;

/* The process's policy globals (once at start-up), then the server's own
 * addresses recorded beside them: 0, or 89 out of order, 90. */
WEV_EXPORT int allocateAdminPwdPolicyGlobals(void);
WEV_EXPORT int addServerIPToPwdPolicyGlobal(void);
/* The policy in force (the installed one, else the file's). */
WEV_EXPORT _Admin_pwdPolicy getGlobalAdminPWDPolicyLocal(void);
/* 0 when the settings can be installed; 53 for a negative value, a
 * lockout without a failure count, or more required characters than a
 * password may have (256). */
WEV_EXPORT int validate_new_settings(const _Admin_pwdPolicy *policy);
/* Installs the policy (validated first): 0 or validate_new_settings's
 * code. keepState 0 forgets the failures and locks recorded so far. A
 * null policy goes back to the file's. */
WEV_EXPORT int updateGlobalAdminPolicy(const _Admin_pwdPolicy *policy, int keepState);
/* Registers an administrator identity, so that it has a state: 0, 89, 90. */
WEV_EXPORT int pwdpolicy_add_admin_group_member(const char *dn, int primary, int fromBind);
/* The policy applied to a bind of dn whose password was compared
 * (*result 0: it matched). 32 when dn has no state; 53 while it is
 * locked (a failure counts nonetheless); else 0, with *result 4 when the
 * bind succeeded and ended an expired lock. A failed bind is counted and
 * may lock the identity. Without a policy on, 0 and nothing changes. */
WEV_EXPORT int pwdAdminBindProcessing(const char *dn, int *result, Connection *conn, Operation *op);

/* The clock of the failure windows and locks (null: the system's); for
 * tests. */
WEV_EXPORT void pwdAdminSetClock(time_t (*now)(void));

/* The quality rules one by one, over the first len bytes of UTF-8 text
 * (characters counted): 0 passes, 19 fails, 89 no text. */
WEV_EXPORT int verify_minalpha(const char *pw, int len, int minAlpha);
WEV_EXPORT int verify_minother(const char *pw, int len, int minOther);
WEV_EXPORT int verify_maxrepeated(const char *pw, int len, int maxRepeated);
WEV_EXPORT int verify_mindiff(const char *pw, int len, const char *old, int oldLen, int minDiff);

WEV_EXTERN_C_END

#endif /* WEV_PWTOOLS_H */
