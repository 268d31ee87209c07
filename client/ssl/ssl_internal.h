// ssl_internal.h - the SSL layer inside the library: the process's SSL
// environment records with their reference counts, the secure-socket set-up
// that ldaps:// connections and StartTLS share, and the getters that the
// option reader uses.
//
// The environment records, the current pointer and the set-up count are
// guarded by the SSL mutex. A session holds one counted reference from the
// time it takes one to ldap_ld_free.
#ifndef WEV_CLIENT_SSL_INTERNAL_H
#define WEV_CLIENT_SSL_INTERNAL_H

#include "client/include/ldap_ssl.h"
#include "client/session/session_internal.h"
#include "client/sslkit/sslkit_internal.h"

#include <string>

extern "C" {

struct VktEnvRef {
  int refcount;    // session handles using this environment
  vkt_handle env;  // the kit environment opened into this record
};

extern VktEnvRef *g_pCurrentVktEnv;
extern int g_initialized_vktit;
extern int use_device_for_keys;

VktEnvRef *createVktEnvRef(void);
void freeVktEnvRef(VktEnvRef *ref);
void deleteVktEnvRef(void *ref);
// root/etc/name under the fixed installation root: 0, 82, 89 or 90.
int getDefaultKeyName(const char *name, char separator, char **out);
int prepare_vkt_init_data(const char *keyring, const char *password, int timeout, int *reason);
int initVKTitEnv(vkt_handle env, const char *password);

// Takes a counted reference to the current environment into the session
// (under the SSL mutex): 0, or 114 when there is none.
int ldap_ssl_take_env_ref(LDAP *ld);

int ldap_set_cipher_direct(LDAP *ld, const char *cipher);
int ldap_ssl_start_direct(LDAP *ld, const char *keyring, const char *password, const char *label);
int ssl_connection_direct(LDAP *ld, const char *label);
// Secures the connected socket of sb: the handshake for the session's
// environment, verifying that the server's certificate names `host` (the
// host the socket was connected to). LDAP code; on failure sb is left
// without a secure record.
int open_ssl_connection(LDAP *ld, Sockbuf *sb, const char *host);
void ssl_close_direct(Sockbuf *sb);
// Locked entry points: the session lock around the open (with a cipher
// list for this open only, or null) and the close.
int ssl_connection(LDAP *ld, LDAPConn *lc, const char *ciphers);
void ssl_close(LDAP *ld, LDAPConn *lc);

// The kit's secure socket of a socket buffer, or null.
vkt_handle ldap_ssl_socket(const Sockbuf *sb);

char *getSSLKeydatabase(vkt_handle env);
char *getSSLCipher(vkt_handle env);
char *getSSLClientLabel(vkt_handle env);
char *getSSLCertCommonName(vkt_handle soc);
char *getSSLCertAltName(vkt_handle soc);
}

namespace dirclient {

// How a secure-socket set-up ended, for the callers that map it to their
// own codes: the step that failed and the kit's status there.
enum class SecureStep { None, NotLoaded, NoMemory, Open, Descriptor, Label, Ciphers, Handshake };
struct SecureOutcome {
  SecureStep failed = SecureStep::None;
  int kitStatus = 0;
  std::string why; // the kit's words for a failed handshake (a refused certificate), or empty
};

// Opens a secure socket on sb in `env`, binds the descriptor, the peer
// host name the certificate must carry, the session's certificate label
// and cipher list, and runs the handshake under the abort guard. `who`
// prefixes the debug lines. On success sb->secure holds the new record; on
// failure nothing is left on sb.
SecureOutcome secureSocket(LDAP *ld, Sockbuf *sb, vkt_handle env, const char *host,
                           const char *who);

} // namespace dirclient

#endif
