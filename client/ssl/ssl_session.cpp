// ssl_session.cpp - sessions over SSL: ldap_ssl_init (every connection of
// the session is secured at connect time), the deprecated conversion of an
// open session (ldap_ssl_start), the session's cipher list, and the getters
// of the environment's and the peer certificate's texts that the option
// reader answers with.
#include "client/ssl/ssl_internal.h"

#include "client/include/ldap_locks.h"

#include <cstdlib>
#include <cstring>

using namespace dirclient;

namespace {

// A text attribute of a kit handle, copied; null on failure.
char *textAttribute(vkt_handle h, int id, const char *ok, const char *failed) {
  // A null handle is an ordinary case here: ldap_ssl_get_option passes one for a session that
  // holds no environment.
  if (!h || !pVktAttributeGetBuffer)
    return nullptr;
  char *value = nullptr;
  int len = 0;
  int st = pVktAttributeGetBuffer(h, id, &value, &len);
  // Status 0 with no text also counts as failure, because strdup below needs a real string.
  if (st != 0 || !value) {
    CL_DEBUG(kLevelError, failed, st, getVktError(st));
    return nullptr;
  }
  CL_DEBUG(kLevelTrace, ok, value);
  // The caller owns the copy and frees it, so it does not depend on how long the kit keeps its own
  // buffer.
  return strdup(value);
}

// The text of the first element of the peer certificate with this id.
char *getCertName(vkt_handle soc, int element) {
  if (!soc || !pVktAttributeGetCertInfo)
    return nullptr;
  vkt_cert_data_elem *elems = nullptr;
  int count = 0;
  int st = pVktAttributeGetCertInfo(soc, VKT_PARTNER_CERT_INFO, &elems, &count);
  if (st != 0) {
    CL_DEBUG(kLevelError, "Error - getSSLCertAltName: vkt_attribute_get_cert_info(...label...) rc=%d %s\n", st,
             getVktError(st));
    return nullptr;
  }
  CL_DEBUG(kLevelTrace, "getSSLCertAltName: server alt data=[ %p ]\n", static_cast<void *>(elems));
  for (int i = 0; elems && i < count; ++i) {
    if (elems[i].cert_data_id != element || !elems[i].cert_data_p)
      continue;
    char *copy = strdup(elems[i].cert_data_p);
    if (!copy)
      CL_DEBUG(kLevelError, "Error - getSSLCertAltName: Unable to allocate memory\n");
    return copy;
  }
  return nullptr;
}

} // namespace

extern "C" {

LDAP *ldap_ssl_init(const char *host, int port, const char *label) {
  // The SSL mutex taken on the next line has to exist first, and this may be the program's first
  // call into the library.
  ldap_init_all_global_mutex();
  ldap_lock_ssl_mutex();
  int ready = g_initialized_vktit;
  ldap_unlock_ssl_mutex();
  if (!ready)
    return nullptr;
  char *copy = nullptr;
  // A null label is valid and leaves copy null; only a failed strdup ends the call here.
  if (label && !(copy = strdup(label)))
    return nullptr;
  LDAP *ld = ldap_init(host, port);
  if (!ld) {
    std::free(copy);
    return nullptr;
  }
  // From here the label belongs to the session, so the failure path below unbinds without freeing
  // copy itself.
  ld->ssl_cert_label = copy;
  ld->ld_ssl = 1;
  // The reference ties the session to the environment current now; a later
  // ldap_ssl_environment_init does not change it.
  if (ldap_ssl_take_env_ref(ld) != 0) {
    ldap_unbind(ld);
    return nullptr;
  }
  return ld;
}

int ssl_connection_direct(LDAP *ld, const char *label) {
  if (label) {
    char *copy = strdup(label);
    if (!copy) {
      ldap_set_lderrno_direct(ld, LDAP_NO_MEMORY, nullptr, nullptr);
      return LDAP_NO_MEMORY;
    }
    // The old label is freed only once the new copy exists, so running out of memory leaves the
    // session's label intact.
    std::free(ld->ssl_cert_label);
    ld->ssl_cert_label = copy;
  }
  LDAPConn *lc = ld->ld_defconn;
  // Conversion works on a connection that is already open; nothing here opens one.
  if (!lc || !lc->lconn_sb || lc->lconn_sb->sd < 0) {
    ldap_set_lderrno_direct(ld, LDAP_SERVER_DOWN, nullptr, nullptr);
    return LDAP_SERVER_DOWN;
  }
  if (lc->lconn_sb->secure)
    return LDAP_SSL_ALREADY_INITIALIZED;
  return open_ssl_connection(ld, lc->lconn_sb, lc->lconn_peer_host);
}

int ldap_ssl_start_direct(LDAP *ld, const char *keyring, const char *password, const char *label) {
  if (!ld)
    return -1;
  int rc = ldap_ssl_client_init(keyring, password, ld->ld_ssl_timeout, nullptr);
  CL_DEBUG(kLevelTrace, "In ldap_ssl_start_direct(): ldap_ssl_client_init() rc=%d\n", rc);
  // An earlier set-up is good enough: the call goes on with the existing environment, and keyring
  // and password then have no effect.
  if (rc != 0 && rc != LDAP_SSL_ALREADY_INITIALIZED)
    return rc;
  if ((rc = ldap_ssl_take_env_ref(ld)) != 0) {
    ldap_set_lderrno_direct(ld, rc, nullptr, nullptr);
    return rc;
  }
  return ssl_connection_direct(ld, label);
}

int ldap_ssl_start(LDAP *ld, const char *keyring, const char *password, const char *label) {
  CL_DEBUG(kLevelTrace, "In ldap_ssl_start(): this is a deprecated function.\n");
  return framed(ld, LDAP_PARAM_ERROR,
                [&] { return ldap_ssl_start_direct(ld, keyring, password, label); });
}

// Callers hold ld_lock, as ldap_set_cipher does. The codes are not checked here: "0A" is stored
// with result 0, and the connection attempt fails later. Null never clears a list: after "2F35" it
// returns 0 and "2F35" stays, while on a session without a list it gives LDAP_NO_MEMORY.
int ldap_set_cipher_direct(LDAP *ld, const char *cipher) {
  if (!cipher) {
    // No default list to take: a session without a list of its own keeps
    // the environment's.
    if (ld->ld_ssl_cipher)
      return 0;
    ldap_set_lderrno_direct(ld, LDAP_NO_MEMORY, nullptr, nullptr);
    return LDAP_NO_MEMORY;
  }
  char *copy = strdup(cipher);
  if (!copy) {
    ldap_set_lderrno_direct(ld, LDAP_NO_MEMORY, nullptr, nullptr);
    return LDAP_NO_MEMORY;
  }
  // Freeing after the copy also keeps a call that passes the session's own current list valid.
  std::free(ld->ld_ssl_cipher);
  ld->ld_ssl_cipher = copy;
  return 0;
}

int ldap_set_cipher(LDAP *ld, const char *cipher) {
  return framed(ld, LDAP_PARAM_ERROR, [&] {
    if (CL_LOCK(&ld->ld_lock) != 0) {
      ldap_set_lderrno_direct(ld, LDAP_LOCK_ERROR, nullptr, nullptr);
      return LDAP_LOCK_ERROR;
    }
    int rc = ldap_set_cipher_direct(ld, cipher);
    CL_UNLOCK(&ld->ld_lock);
    return rc;
  });
}

char *getSSLKeydatabase(vkt_handle env) {
  return textAttribute(env, VKT_KEYRING_FILE, "getSSLKeydatabase: current kdb=[ %s ]\n",
                       "Error - getSSLKeydatabase: vkt_attribute_get_buffer(...kdb...) rc=%d %s\n");
}

// Asked of the environment, this attribute gives its configured list, such as "352F"; asked of a
// connection's handle, the same id gives the agreed suite, such as "2F".
char *getSSLCipher(vkt_handle env) {
  return textAttribute(env, VKT_CONNECT_CIPHER_SPEC, "getSSLCipher: current connect cipher=[ %s ]\n",
                       "Error - getSSLCipher: vkt_attribute_get_buffer(...cipher...) rc=%d %s\n");
}

char *getSSLClientLabel(vkt_handle env) {
  return textAttribute(env, VKT_KEYRING_LABEL, "getSSLClientLabel: current client label=[ %s ]\n",
                       "Error - getSSLClientLabelr: vkt_attribute_get_buffer(...label...) rc=%d %s\n");
}

char *getSSLCertCommonName(vkt_handle soc) { return getCertName(soc, VKT_CERT_COMMON_NAME); }

char *getSSLCertAltName(vkt_handle soc) { return getCertName(soc, VKT_CERT_ALT_NAME); }

// Key database, cipher and client label come from the session's environment, the certificate names
// from its default connection. The caller frees the returned text.
int ldap_ssl_get_option(LDAP *ld, int option, void *out) {
  auto *ref = static_cast<VktEnvRef *>(ld->ld_ssl_env);
  vkt_handle env = ref ? ref->env : nullptr;
  vkt_handle soc = ld->ld_defconn ? ldap_ssl_socket(ld->ld_defconn->lconn_sb) : nullptr;
  char *text = nullptr;
  switch (option) {
  case LDAP_OPT_SSL_ENV_CIPHER: text = getSSLCipher(env); break;
  case LDAP_OPT_SSL_KEYDB: text = getSSLKeydatabase(env); break;
  case LDAP_OPT_SSL_CLIENT_LABEL: text = getSSLClientLabel(env); break;
  case LDAP_OPT_SSL_CERT_COMMON_NAME: text = getSSLCertCommonName(soc); break;
  case LDAP_OPT_SSL_CERT_ALT_NAME: text = getSSLCertAltName(soc); break;
  // An unknown option leaves *out untouched, whereas a known one without a value sets it to null;
  // both return LDAP_PARAM_ERROR.
  default: return LDAP_PARAM_ERROR;
  }
  *static_cast<char **>(out) = text;
  return text ? 0 : LDAP_PARAM_ERROR;
}

} // extern "C"
