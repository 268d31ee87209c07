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
/* What the configuration reader publishes for the plug-ins. */
typedef struct SlapiGlobal {
  _Backend *backends;     /* the back-end list head */
  char *adminDn;          /* copy of the administrator DN */
  void *extendedOps;      /* the extended-operation list */
} SlapiGlobal;
WEV_EXPORT extern SlapiGlobal slapi_global;

/* The listener and SSL settings of the configuration. */
#define SOCKET_SECURITY_NONE 1
#define SOCKET_SECURITY_SSLONLY 2
#define SOCKET_SECURITY_SSL 3
#define SOCKET_SECURITY_TLS 4
#define SOCKET_SECURITY_SSLTLS 7
typedef struct SocketConfig {
  int port;
  int securePort;
  int securityMode;       /* SOCKET_SECURITY_* */
  int clientAuth;         /* 1: clients present certificates */
  char *keyRingFile;
  char *keyRingPassword;  /* clear text; never traced */
  char *certLabel;
  int cipherSpecMask;
  char *crlHost;
  int crlPort;
  char *crlUserDn;
  char *crlPassword;
  char cipherString[21];
  int fipsMode;
} SocketConfig;
WEV_EXPORT extern SocketConfig gSocketConfig;
/* Defaults: ports 389 and 636, no security, no client certificates, FIPS
 * mode on, no texts (the texts held before are freed). 0. */
WEV_EXPORT int initSocketConfigValues(SocketConfig *cfg);

/* Cache statistics published by the store (null: not published). */
WEV_EXPORT extern int *g_num_filter_cache_hit_p;
WEV_EXPORT extern int *g_num_entry_cache_hit_p;
WEV_EXPORT extern int *g_num_filter_cache_miss_p;
WEV_EXPORT extern int *g_num_entry_cache_miss_p;
WEV_EXPORT extern int *g_entry_cache_size_p;
WEV_EXPORT extern int *g_filter_cache_size_p;
WEV_EXPORT extern int *g_filter_cache_bypass_limit_p;
WEV_EXPORT extern int *g_entry_cache_current_size_p;
WEV_EXPORT extern int *g_filter_cache_current_size_p;
WEV_EXPORT extern int *g_acl_cache_p;
WEV_EXPORT extern int *g_acl_cache_size_p;
/* The attribute caches of the primary store and of the change-log store
 * (_cl); null: no attribute cache is attached. */
WEV_EXPORT extern void *g_attr_cache_cached_attributes_p;
WEV_EXPORT extern pthread_mutex_t *g_attr_cache_cached_attributes_mutex_p;
WEV_EXPORT extern void *g_attr_cache_candidates_p;
WEV_EXPORT extern pthread_mutex_t *g_attr_cache_candidates_mutex_p;
WEV_EXPORT extern long *g_attr_cache_total_size_p;
WEV_EXPORT extern long *g_attr_cache_requested_size_p;
WEV_EXPORT extern void *g_attr_cache_cached_attributes_cl_p;
WEV_EXPORT extern pthread_mutex_t *g_attr_cache_cached_attributes_mutex_cl_p;
WEV_EXPORT extern void *g_attr_cache_candidates_cl_p;
WEV_EXPORT extern pthread_mutex_t *g_attr_cache_candidates_mutex_cl_p;
WEV_EXPORT extern long *g_attr_cache_total_size_cl_p;
WEV_EXPORT extern long *g_attr_cache_requested_size_cl_p;

/* The master servers of the configuration (24.107 fills the list). */
WEV_EXPORT extern _MasterSrvInfo *g_masterSrvInfoList;
WEV_EXPORT void dumpMasterSrvInfo(void);
/* Thread slot whose value is the current _Backend* of the thread. */
WEV_EXPORT extern pthread_key_t svrthread_key;
/* Makes svrthread_key (once). 0. */
WEV_EXPORT int svrthread_key_init(void);
/* The alias-dereferencing option of the configuration. */
WEV_EXPORT void setAliasOptGlobal(int value);
WEV_EXPORT int getAliasOptGlobal(void);
/* The dereferencing a search uses: the configured option when set (not
 * -1), else what the request asked. */
WEV_EXPORT int updateDerefOpt(int requested);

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
