/*
 * ldap_locks.h - the client library's four process-wide locks.
 *
 * They guard what the library keeps per process rather than per session: the
 * client plug-in registry, the building of the default handle, the SSL
 * environment and the code-page translation state. All four are created
 * together, once, on first use. Each call returns the lock call's result
 * (0 on success).
 */
#ifndef WEV_CLIENT_LDAP_LOCKS_H
#define WEV_CLIENT_LDAP_LOCKS_H

#include "include/wev_export.h"

WEV_EXTERN_C_BEGIN

WEV_EXPORT int ldap_init_all_global_mutex(void);

WEV_EXPORT int ldap_lock_sasl_pb_mutex(void);
WEV_EXPORT int ldap_unlock_sasl_pb_mutex(void);
WEV_EXPORT int ldap_lock_def_ld_mutex(void);
WEV_EXPORT int ldap_unlock_def_ld_mutex(void);
WEV_EXPORT int ldap_lock_ssl_mutex(void);
WEV_EXPORT int ldap_unlock_ssl_mutex(void);
WEV_EXPORT int ldap_lock_xlate_mutex(void);
WEV_EXPORT int ldap_unlock_xlate_mutex(void);

WEV_EXTERN_C_END

#endif
