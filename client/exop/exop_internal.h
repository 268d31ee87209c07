// exop_internal.h - what the extended-operation calls share inside the
// library: the unguarded send bodies and the StartTLS handshake.
#ifndef WEV_CLIENT_EXOP_INTERNAL_H
#define WEV_CLIENT_EXOP_INTERNAL_H

#include "client/include/ldap_controls.h"
#include "client/include/ldap_exop.h"
#include "client/session/session_internal.h"

extern "C" {
// Without the operation frame (callers hold it).
int ldap_extended_operation_int(LDAP *ld, const char *reqoid, const struct berval *reqdata,
                                LDAPControl **serverctrls, LDAPControl **clientctrls, int *msgidp);
// Encodes and sends on `lc`, or on the caller's default connection.
int ldap_extended_operation_direct(LDAP *ld, const char *reqoid, const struct berval *reqdata,
                                   LDAPControl **serverctrls, LDAPControl **clientctrls, int *msgidp,
                                   LDAPConn *lc);
// The TLS set-up on the default connection, with ld_lock held.
int doHandshake(LDAP *ld, void *unused);
}

#endif
