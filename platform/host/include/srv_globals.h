/*
 * srv_globals.h - the server-wide globals and the password-policy settings.
 *
 * libsrvutil defines each global once; the host, the store, the plug-ins
 * and the tools read and set them. configfile_read belongs to the debug
 * library.
 */
#ifndef WEV_HOST_SRV_GLOBALS_H
#define WEV_HOST_SRV_GLOBALS_H

#include "platform/host/include/slap_records.h"

WEV_EXTERN_C_BEGIN

WEV_EXPORT extern int g_server_state;     /* 0 starting, 1 running, 2 stopping */
WEV_EXPORT extern int g_safe_mode;        /* 1: configuration-only mode */
WEV_EXPORT extern int g_srvType;
WEV_EXPORT extern char *g_serverId;
WEV_EXPORT extern char *g_configFile;
WEV_EXPORT extern void *g_cfgKeyData;
WEV_EXPORT extern _Backend *g_backends;
WEV_EXPORT extern ThreadControl g_threadControl;
WEV_EXPORT extern char **g_ipAddressList;
WEV_EXPORT extern int g_ipAddressListSize;
WEV_EXPORT extern int g_InternalSearchLimit;   /* -1: none */
WEV_EXPORT extern int g_MaxSearchFilterLevel;  /* 400 */
WEV_EXPORT extern int g_repl_conflict_res_for_groups;

/* Password-policy settings. pwdSetPolicyInfo takes the record's texts over. */
WEV_EXPORT void pwdSetPolicyInfo(const pwdpolicy_info *rec);
WEV_EXPORT int pwdGetPolicyInfo(pwdpolicy_info *rec);  /* 0; texts are copies */
WEV_EXPORT void pwdFreePolicyInfo(void);
WEV_EXPORT int pwdIsPolicyOn(void);
WEV_EXPORT int pwdMustReset(void);
WEV_EXPORT int pwdIsPasswordLockoutOn(void);
WEV_EXPORT int pwdIsSafeModifyOn(void);
WEV_EXPORT int pwdIsAllowUserChangeOn(void);
WEV_EXPORT int pwdIsSyntaxCheckingOn(void);
WEV_EXPORT int pwdGetMaxAge(void);
WEV_EXPORT int pwdGetMinAge(void);
WEV_EXPORT int pwdGetExpireWarning(void);
WEV_EXPORT int pwdGetGraceLogins(void);
WEV_EXPORT int pwdGetLockoutDuration(void);
WEV_EXPORT int pwdGetMaxFailures(void);
WEV_EXPORT int pwdGetCountIntTime(void);
WEV_EXPORT int pwdGetInHistory(void);
WEV_EXPORT int pwdGetMinimumLength(void);
WEV_EXPORT int pwdGetMinAlphaChars(void);
WEV_EXPORT int pwdGetMinOtherChars(void);
WEV_EXPORT int pwdGetMinDiffChars(void);
WEV_EXPORT int pwdGetMaxRepeatChars(void);

WEV_EXTERN_C_END

#endif /* WEV_HOST_SRV_GLOBALS_H */
