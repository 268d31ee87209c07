/*
 * ldap_ssl.h - client sessions over SSL/TLS: setting up the process's SSL
 * environment (key database or PKCS#11 token, password or stash file,
 * session time-out), creating sessions whose connections are secured at
 * connect time (ldaps://), the session's certificate label and cipher
 * list, and the FIPS switch. Compiles as C.
 *
 * Every secure connection verifies the server's certificate chain against
 * the key database's CA certificates and checks that the certificate names
 * the host connected to; TLS 1.2 is the lowest protocol used. StartTLS on a
 * plain session is in ldap_exop.h, included here.
 */
#ifndef WEV_CLIENT_LDAP_SSL_H
#define WEV_CLIENT_LDAP_SSL_H

#include "client/include/ldap_exop.h"
#include "client/include/ldap_session.h"

WEV_EXTERN_C_BEGIN

/* SSL result codes. */
#define LDAP_SSL_ALREADY_INITIALIZED 112
#define LDAP_SSL_INITIALIZE_FAILED 113
#define LDAP_SSL_CLIENT_INIT_NOT_CALLED 114
#define LDAP_SSL_PARAM_ERROR 115
#define LDAP_SSL_HANDSHAKE_FAILED 116
#define LDAP_SSL_NOT_AVAILABLE 118
#define LDAP_SSL_KEYRING_NOT_FOUND 119
#define LDAP_SSL_PASSWORD_NOT_SPECIFIED 120

/* Sets the process's SSL environment up once: a key database file (or,
 * with ORV_LDAP_USE_KEYS_ON_PKCS11 set, a PKCS#11 driver path; null: the
 * default key database), its password (null or empty: the stash file),
 * the session time-out in seconds (0: 43200, at most 86400). The kit's
 * status of a failed step goes to *reason when reason is not null. A
 * second call gives 112. */
WEV_EXPORT int ldap_ssl_client_init(const char *keyring, const char *password, int timeout,
                                    int *reason);
/* The same, building a new current environment every time; sessions made
 * before keep the environment they use. */
WEV_EXPORT int ldap_ssl_environment_init(const char *keyring, const char *password, int timeout,
                                         int *reason);
/* A session whose connections are secured at connect time; null before a
 * successful set-up. label names the certificate to present (may be
 * null). */
WEV_EXPORT LDAP *ldap_ssl_init(const char *host, int port, const char *label);
/* Deprecated: sets SSL up and secures the session's open connection. */
WEV_EXPORT int ldap_ssl_start(LDAP *ld, const char *keyring, const char *password,
                              const char *label);
/* The cipher list of the session's later connections: two-character codes
 * run together. */
WEV_EXPORT int ldap_set_cipher(LDAP *ld, const char *cipher);
/* Asks for FIPS processing at the next set-up (non-zero: on). A set-up
 * whose kit refuses FIPS processing fails. */
WEV_EXPORT int ldap_ssl_set_fips_mode_np(int on);

WEV_EXTERN_C_END

#endif
