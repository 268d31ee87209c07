/*
 * ldap_bind.h - authenticating a session: simple binds, SASL binds (EXTERNAL
 * sent by the library itself, the conversational mechanisms handed to a
 * client plug-in), the raw exchange plug-ins drive, the rebind procedure
 * used when referrals are followed, and the Kerberos ticket functions of
 * the GSSAPI plug-in. Compiles as C.
 */
#ifndef WEV_CLIENT_LDAP_BIND_H
#define WEV_CLIENT_LDAP_BIND_H

#include "client/include/ldap_controls.h"
#include "client/include/ldap_session.h"
#include "include/wev_export.h"

WEV_EXTERN_C_BEGIN

#define LDAP_AUTH_NONE 0x00
#define LDAP_AUTH_SIMPLE 0x80
#define LDAP_AUTH_SASL 0xA3

#define LDAP_SASL_EXTERNAL "EXTERNAL"
#define LDAP_SASL_GSSAPI "GSSAPI"
#define LDAP_SASL_DIGEST_MD5 "DIGEST-MD5"
#define LDAP_SASL_CRAM_MD5 "CRAM-MD5"

#define LDAP_STRONG_AUTH_NOT_SUPPORTED 0x07
#define LDAP_SASL_BIND_IN_PROGRESS 0x0E
#define LDAP_INVALID_CREDENTIALS 0x31
#define LDAP_AUTH_UNKNOWN 0x56

/* Called when a referral is followed: with freeit 0 it supplies the DN,
 * password and method (LDAP_AUTH_SIMPLE) to bind with at the referred
 * server; with freeit 1 it releases what it supplied. 0 or an LDAP code.
 * It runs with the referred server's connection as the session's current
 * one: LDAP_OPT_HOST_NAME then names the referred host. */
typedef int (*LDAP_REBINDPROC_CALLBACK)(LDAP *ld, char **dn, char **passwd, int *method,
                                        int freeit);

/* Asynchronous calls give the message id (or -1); synchronous calls give
 * the LDAP code of the bind. */
WEV_EXPORT int ldap_simple_bind(LDAP *ld, const char *dn, const char *passwd);
WEV_EXPORT int ldap_simple_bind_s(LDAP *ld, const char *dn, const char *passwd);
WEV_EXPORT int ldap_bind(LDAP *ld, const char *dn, const char *cred, int method);
WEV_EXPORT int ldap_bind_s(LDAP *ld, const char *dn, const char *cred, int method);
WEV_EXPORT int ldap_sasl_bind(LDAP *ld, const char *dn, const char *mechanism,
                              const struct berval *cred, LDAPControl **serverctrls,
                              LDAPControl **clientctrls, int *msgidp);
WEV_EXPORT int ldap_sasl_bind_s(LDAP *ld, const char *dn, const char *mechanism,
                                const struct berval *cred, LDAPControl **serverctrls,
                                LDAPControl **clientctrls, struct berval **servercredp);
/* One raw SASL exchange for a plug-in inside the application's
 * ldap_sasl_bind_s: the mechanism and credentials are sent as given. */
WEV_EXPORT int ldap_plugin_sasl_bind_s(LDAP *ld, const char *dn, const char *mechanism,
                                       const struct berval *cred, LDAPControl **serverctrls,
                                       LDAPControl **clientctrls, struct berval **servercredp);
/* The canonical name of the host the session's default connection talks
 * to (the connection is opened first when it is not), as a new text the
 * caller frees: 0, 82 no name, 89, 90, or the connection's error. The
 * DIGEST-MD5 plug-in names its digest-uri with it. */
WEV_EXPORT int get_remote_canonical_hostname(LDAP *ld, char **host);
WEV_EXPORT void ldap_set_rebind_proc(LDAP *ld, LDAP_REBINDPROC_CALLBACK proc);

/* Kerberos tickets through the plug-in registered for SASL mechanism
 * "GSSAPI"; the values are the plug-in's and passed through unchanged.
 * Without that plug-in the ticket call gives 12 and the releases 0. */
WEV_EXPORT int ldap_krb_init_tkt(LDAP *ld, void *value1, void *value2, void **ccache,
                                 void **context);
WEV_EXPORT int ldap_krb_cc_destroy(LDAP *ld, void *ccache, void *context);
WEV_EXPORT int ldap_krb_ctx_destroy(LDAP *ld, void *context);

WEV_EXTERN_C_END

#endif
