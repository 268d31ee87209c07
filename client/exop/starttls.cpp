// starttls.cpp - StartTLS on a session's default connection: the extended
// request, then the TLS handshake over the SSL kit on the same socket; and
// closing the secure layer again, which ends the session.
//
// The connection counts as secure only once the handshake succeeded. The
// checks that need no server (already secure, no SSL environment) come
// before the request, so a refused StartTLS leaves a usable plain
// connection; once the server has accepted it, a failed handshake closes
// the connection (it can carry neither TLS nor plain LDAP any more) and its
// later requests fail instead of going out in clear.
#include "client/exop/exop_internal.h"
#include "client/ssl/ssl_internal.h"

#include "client/include/ldap_locks.h"

using namespace dirclient;

namespace {

// 0 when StartTLS can run on the connection: 112 when it is secure
// already, 114 when the process has no SSL environment.
int canStart(LDAPConn *lc) {
  if (lc && lc->lconn_sb && lc->lconn_sb->secure)
    return LDAP_SSL_ALREADY_INITIALIZED;
  ldap_lock_ssl_mutex();
  bool ready = g_pCurrentVktEnv && g_initialized_vktit;
  ldap_unlock_ssl_mutex();
  return ready ? 0 : LDAP_SSL_CLIENT_INIT_NOT_CALLED;
}

int fail(LDAP *ld, LDAPConn *lc, int rc, int ext) {
  // The server is waiting for a handshake that will not come.
  close_connection(lc->lconn_sb);
  __atomic_store_n(&lc->lconn_closed, 1, __ATOMIC_RELEASE);
  ldap_set_lderrno_direct(ld, rc, nullptr, nullptr);
  ldap_set_exterror_direct(ld, ext);
  return rc;
}

} // namespace

extern "C" {

int doHandshake(LDAP *ld, void * /*unused*/) {
  LDAPConn *lc = ld->ld_defconn;
  if (!lc || !lc->lconn_sb || lc->lconn_sb->sd < 0)
    return LDAP_SERVER_DOWN;
  int rc = canStart(lc);
  if (rc != 0 || (rc = ldap_ssl_take_env_ref(ld)) != 0)
    return rc;
  vkt_handle env = static_cast<VktEnvRef *>(ld->ld_ssl_env)->env;
  SecureOutcome r = secureSocket(ld, lc->lconn_sb, env, lc->lconn_peer_host, "ldap_start_tls_s_np()");
  switch (r.failed) {
  case SecureStep::None: return 0;
  case SecureStep::NotLoaded: return fail(ld, lc, LDAP_SSL_NOT_AVAILABLE, 0);
  case SecureStep::NoMemory: return fail(ld, lc, LDAP_NO_MEMORY, 0);
  case SecureStep::Open: return fail(ld, lc, LDAP_SSL_INITIALIZE_FAILED, r.kitStatus);
  case SecureStep::Descriptor:
  case SecureStep::Ciphers: return fail(ld, lc, LDAP_SSL_PARAM_ERROR, r.kitStatus);
  case SecureStep::Label: return fail(ld, lc, LDAP_SSL_PARAM_ERROR, VKT_ERROR_BAD_KEYFILE_LABEL);
  case SecureStep::Handshake: return fail(ld, lc, LDAP_SSL_HANDSHAKE_FAILED, r.kitStatus);
  }
  return LDAP_OTHER;
}

int ldap_start_tls_s_np(LDAP *ld, char * /*unused*/) {
  if (ldap_start_operation(ld) != 0)
    return LDAP_PARAM_ERROR;
  int rc = canStart(get_default_connection(ld));
  if (rc == 0)
    rc = ldap_extended_operation_s(ld, LDAP_EXOP_START_TLS, nullptr, nullptr, nullptr, nullptr,
                                   nullptr);
  if (rc == 0) {
    if (CL_LOCK(&ld->ld_lock) != 0) {
      rc = LDAP_LOCK_ERROR;
    } else {
      rc = doHandshake(ld, nullptr);
      CL_UNLOCK(&ld->ld_lock);
    }
  }
  // The server's own texts stay when its code is the result.
  if (ldap_get_errno_direct(ld) != rc)
    ldap_set_lderrno_direct(ld, rc, nullptr, nullptr);
  ldap_end_operation(ld);
  return rc;
}

int ldap_stop_tls_s_np(LDAP *ld) {
  if (ldap_start_operation(ld) != 0)
    return LDAP_PARAM_ERROR;
  LDAPConn *lc = ld->ld_defconn;
  bool closed = false;
  if (lc && lc->lconn_sb && lc->lconn_sb->secure) {
    ssl_close_direct(lc->lconn_sb);
    closed = lc->lconn_sb->secure == nullptr;
  }
  ldap_end_operation(ld);
  if (!closed)
    return LDAP_OTHER;
  return ldap_unbind(ld);
}

} // extern "C"
