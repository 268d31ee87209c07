// bind_internal.h - the bind workers that other parts of the library call
// (the option setter, referral chasing, the plug-in dispatch), and what the
// referral code may learn of the session's last bind.
//
// Referral chasing binds to servers the session did not choose. It may
// take the last bind's method and mechanism from copyLastBind, but the
// credentials for another server come only from the application's rebind
// procedure: the session's own credentials are never handed out.
#ifndef WEV_CLIENT_BIND_INTERNAL_H
#define WEV_CLIENT_BIND_INTERNAL_H

#include "client/include/ldap_bind.h"
#include "client/include/ldap_controls.h"
#include "client/session/session_internal.h"

// The session's last bind kinds (ld_bind_method).
constexpr int kBindMethodSimple = 1;
constexpr int kBindMethodSasl = 2;

extern "C" {
int ldap_simple_bind_direct(LDAP *ld, const char *dn, const char *passwd,
                            LDAPControl **serverctrls, int *msgidp, LDAPConn *conn);
int ldap_sasl_bind_direct(LDAP *ld, const char *dn, const char *mechanism,
                          const struct berval *cred, LDAPControl **serverctrls, int *msgidp,
                          LDAPConn *conn);
int ldap_sasl_bind_int(LDAP *ld, const char *dn, const char *mechanism,
                       const struct berval *cred, LDAPControl **serverctrls,
                       LDAPControl **clientctrls, struct berval **servercredp, int async,
                       int *msgidp);
int ldap_sasl_bind_encode_and_send(LDAP *ld, const char *dn, const char *mechanism,
                                   const struct berval *cred, LDAPControl **serverctrls,
                                   int *msgidp, LDAPConn *conn);
int ldap_sasl_bind_s_direct(LDAP *ld, const char *dn, const char *mechanism,
                            const struct berval *cred, LDAPControl **serverctrls,
                            LDAPControl **clientctrls, struct berval **servercredp);
int ldap_sasl_bind_call_plugin(LDAP *ld, const char *dn, const char *mechanism,
                               const struct berval *cred, LDAPControl **serverctrls,
                               LDAPControl **clientctrls, struct berval **servercredp,
                               int xlate, int async, int *msgidp);
int update_ld_with_bind_info(LDAP *ld, int method, const char *mechanism,
                             LDAPControl **serverctrls, LDAPControl **clientctrls,
                             const struct berval *cred);
void ldap_set_rebind_proc_direct(LDAP *ld, LDAP_REBINDPROC_CALLBACK proc);
}

namespace dirclient {
// The last bind's method (0 none, 1 simple, 2 SASL) and a copy of its
// mechanism (null when none; the caller frees it): 0, 90, 129.
int copyLastBind(LDAP *ld, int *method, char **mechanism);
// Waits for all responses to a bind without time limit, stores the
// response controls as the connection's bind controls, and gives the
// bind's code with the server credentials.
int finishSyncBind(LDAP *ld, int msgid, struct berval **servercredp, const char *who);
} // namespace dirclient

#endif
