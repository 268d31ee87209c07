/*
 * ldap_exop.h - extended operations of the client library: sending any
 * extended request (asynchronously or waiting for its response), StartTLS
 * on a session's own connection and its undoing, the start and end of a
 * client transaction, and the resume-role request value. Compiles as C.
 *
 * StartTLS needs the process's SSL environment (ldap_ssl_client_init in
 * ldap_ssl.h) before it can secure a connection.
 */
#ifndef WEV_CLIENT_LDAP_EXOP_H
#define WEV_CLIENT_LDAP_EXOP_H

#include "client/include/ldap_session.h"

WEV_EXTERN_C_BEGIN

#define LDAP_EXOP_START_TLS "1.3.6.1.4.1.1466.20037"
#define LDAP_EXOP_START_TRANSACTION "1.3.6.1.4.1.32473.1.12.5"
#define LDAP_EXOP_END_TRANSACTION "1.3.6.1.4.1.32473.1.12.6"

/* Sends an extended request; *msgidp receives its message id (-1 on
 * failure). The value may be null (the request then carries the name
 * only). */
WEV_EXPORT int ldap_extended_operation(LDAP *ld, const char *reqoid, const struct berval *reqdata,
                                       LDAPControl **serverctrls, LDAPControl **clientctrls,
                                       int *msgidp);
/* Sends and waits for the response: the server's result code; the
 * response name and value (when sent) go to the out pointers, which the
 * caller frees (ldap_memfree, ber_bvfree). */
WEV_EXPORT int ldap_extended_operation_s(LDAP *ld, const char *reqoid, const struct berval *reqdata,
                                         LDAPControl **serverctrls, LDAPControl **clientctrls,
                                         char **retoidp, struct berval **retdatap);

/* StartTLS on the session's default connection: 0 once the handshake
 * succeeded; 112 when the connection is secure already and 114 before any
 * SSL set-up (nothing sent); the server's code when it refuses; 116 when
 * the handshake fails, which also closes the connection. Closing the
 * secure layer again ends the session (ldap_unbind's result); 80 when
 * there is no layer to close or the close fails. */
WEV_EXPORT int ldap_start_tls_s_np(LDAP *ld, char *unused);
WEV_EXPORT int ldap_stop_tls_s_np(LDAP *ld);

/* Client transactions: the identifier handed out by the start is passed,
 * as text, to the end; commit 1 commits, 0 rolls back. */
WEV_EXPORT int ldap_start_transaction(LDAP *ld, LDAPControl **serverctrls,
                                      LDAPControl **clientctrls, int *msgidp);
WEV_EXPORT int ldap_start_transaction_s(LDAP *ld, LDAPControl **serverctrls,
                                        LDAPControl **clientctrls, struct berval **tranid);
WEV_EXPORT int ldap_end_transaction(LDAP *ld, const char *tranid, int commit,
                                    LDAPControl **serverctrls, LDAPControl **clientctrls,
                                    int *msgidp);
WEV_EXPORT int ldap_end_transaction_s(LDAP *ld, const char *tranid, int commit,
                                      LDAPControl **serverctrls, LDAPControl **clientctrls);
/* The identifier's bytes as a new text (ldap_memfree), null for null. */
WEV_EXPORT char *ldap_get_tran_id(const struct berval *tranid);
/* Request values: the identifier with its terminator (length without it),
 * and the end request's flag byte followed by the identifier. */
WEV_EXPORT struct berval *createTransIDReqVal(const char *tranid);
WEV_EXPORT struct berval *createEndTransIDReqVal(const char *tranid, int commit);

/* SEQUENCE { ENUMERATED number, OCTET STRING first, OCTET STRING second },
 * a null text written empty; free with ber_bvfree. */
WEV_EXPORT struct berval *ldap_create_resume_role_request(int number, const char *first,
                                                          const char *second);

WEV_EXTERN_C_END

#endif
