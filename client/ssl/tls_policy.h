// tls_policy.h - the process-wide TLS policy of the SSL layer: the protocol
// and cipher lists and the FIPS mode read once from the environment, and
// the calls that apply them to the SSL kit's environment and sockets.
//
// The lists are read and accepted as the environment gives them, but the
// kit is never asked for less than TLS 1.2 nor for a weak suite: SSL 3.0
// and TLS 1.0 in a list stand for the kit's TLS (1.2 or later), and cipher
// codes of weak suites are dropped before the kit sees them.
#ifndef WEV_CLIENT_SSL_TLS_POLICY_H
#define WEV_CLIENT_SSL_TLS_POLICY_H

extern "C" {

extern int g_ClientSecurityInitialized;
extern char *g_ClientSecurityProtocol; // the list in force (may be the default below)
extern char g_ClientDefaultSecurityProtocol[];
extern char *g_sslV3Ciphers;
extern char *g_tls10Ciphers;
extern char g_SSL_SSLV3_TLS10_default_ciphers[];
extern int g_SSL_FIPS_processing_mode;
extern int g_SSL_FIPS_processing_mode_env; // -1: not set by the environment

// Reads the environment once per process: 0, or 1 when no usable protocol
// is listed or memory ran out.
int loadClientControlEnvVars(void);
// A new copy of the variable's value; null when unset or empty.
char *getClientEnvVar(const char *name);
// 1: name is a whole word of text (ended by its end, a blank or a comma);
// 2: found only inside longer words; 0: absent or an argument null.
int ldap_ssl_isStrValue(const char *text, const char *name);
// Number of recognised protocols (TLS10, SSLV3) as whole words; *count
// (when given) gets the number of names the text appears to hold.
int ldap_ssl_isValidProtocolList(const char *text, int *count);

// Applies the policy to a kit handle: null or the environment's handle for
// the environment, else a secure socket. kind 1: TLS on a plain port, 2:
// over an SSL port. 0, a kit code or 115.
int setClientProtocols(void *handle, int kind, const char *list, const char *ciphers);
int setClientCipherSpecs(void *handle, int kind, int isEnvironment, const char *list,
                         const char *ciphers);
// Debug lines naming the cipher and protocol a handshake agreed on.
void ldap_ssl_TraceProtocolUsed(void *socket, const char *caller);
// The kit's CBC padding checks from the environment; always 0.
int getVktitProcessEnvVars(void *environment);
}

#endif
