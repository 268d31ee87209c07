// ssl_conn.cpp - securing one connected socket: a secure socket of the
// session's SSL environment bound to the descriptor, told the host name the
// server's certificate must carry, given the session's certificate label
// and cipher list, and shaken hands with under the abort guard; its close;
// and the locked entry points around both.
//
// A socket buffer gets its secure record only after a successful handshake:
// a failed set-up leaves nothing behind that would make the connection look
// secure.
#include "client/ssl/ssl_internal.h"
#include "client/ssl/tls_policy.h"

#include <pthread.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace dirclient;

namespace {

constexpr char kHandshakeUserData[] = "900";

vkt_handle *newCell(vkt_handle soc) {
  auto *cell = static_cast<vkt_handle *>(std::calloc(1, sizeof(vkt_handle)));
  if (cell)
    *cell = soc;
  return cell;
}

// The abort guard. Swapping the process-wide SIGABRT disposition around
// each handshake would race between threads (one thread's restore undoing
// another's guard, or leaving the guard installed for good), so one handler
// is installed once and decides per thread: an abort on a thread inside a
// guarded handshake returns to that handshake; any other abort goes where
// it went before.
thread_local bool t_guarded = false;
struct sigaction g_beforeGuard;
pthread_once_t g_guardOnce = PTHREAD_ONCE_INIT;

void guardHandler(int sig, siginfo_t *info, void *context) {
  if (t_guarded) {
    t_guarded = false;
    exchandler(sig); // returns to the handshake's jump point
  }
  if (g_beforeGuard.sa_flags & SA_SIGINFO) {
    g_beforeGuard.sa_sigaction(sig, info, context);
  } else if (g_beforeGuard.sa_handler == SIG_IGN) {
    return;
  } else if (g_beforeGuard.sa_handler != SIG_DFL) {
    g_beforeGuard.sa_handler(sig);
  } else {
    signal(sig, SIG_DFL);
    raise(sig);
  }
}

void installGuard() {
  struct sigaction guard {};
  guard.sa_sigaction = guardHandler;
  guard.sa_flags = SA_SIGINFO;
  sigemptyset(&guard.sa_mask);
  sigaction(SIGABRT, &guard, &g_beforeGuard);
}

// The handshake with an abort raised inside the kit caught for this call:
// the kit status, 414 after an abort (*aborted set).
int guardedHandshake(vkt_handle soc, bool *aborted) {
  pthread_once(&g_guardOnce, installGuard);
  volatile int st = VKT_ERROR_BAD_CERT;
  *aborted = false;
  CL_DEBUG(kLevelTrace, "Solaris, trying the vkt_secure_soc_init.\n");
  if (sigsetjmp(vkt_exc, 1) == 0) {
    t_guarded = true;
    st = pVktSecureSocInit(soc);
    t_guarded = false;
  } else {
    CL_DEBUG(kLevelError, "Solaris caught the VKTit SIGIOT, returning VKT_ERROR_BAD_CERT\n");
    st = VKT_ERROR_BAD_CERT;
    *aborted = true;
  }
  return st;
}

// The locked entry points' frame: the handle checked, its error cleared,
// the session lock held around the body. 89 for a bad handle, lockFailed
// when the lock cannot be taken.
template <typename F> int underSessionLock(LDAP *ld, int lockFailed, F body) {
  if (!ld)
    return LDAP_PARAM_ERROR;
  if (std::memcmp(ld->ld_eyecatcher, "LDAP HDL", 8) != 0) {
    CL_DEBUG(kLevelTrace, "Invalid ld in LDAP_LOCK\n");
    return LDAP_PARAM_ERROR;
  }
  ldap_set_lderrno_direct(ld, 0, nullptr, nullptr);
  int e = pthread_mutex_lock(&ld->ld_lock);
  if (e != 0) {
    ldap_set_lderrno_direct(ld, LDAP_LOCK_ERROR, nullptr, nullptr);
    CL_DEBUG(kLevelError, "Error on pthread_mutex_lock, ld = 0x%08lx, errno = %d\n",
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(ld)), e);
    return lockFailed;
  }
  int rc = body();
  if ((e = pthread_mutex_unlock(&ld->ld_lock)) != 0)
    CL_DEBUG(kLevelError, "Error on pthread_mutex_unlock, ld = 0x%08lx, errno = %d\n",
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(ld)), e);
  return rc;
}

} // namespace

namespace dirclient {

SecureOutcome secureSocket(LDAP *ld, Sockbuf *sb, vkt_handle env, const char *host,
                           const char *who) {
  SecureOutcome out;
  if (!pVktSecureSocOpen) {
    out.failed = SecureStep::NotLoaded;
    return out;
  }
  vkt_handle soc = nullptr;
  int st = pVktSecureSocOpen(env, &soc);
  if (st != 0) {
    CL_DEBUG(kLevelError, "Error - %s: vkt_secure_soc_open() rc=%d %s\n", who, st, getVktError(st));
    out = {SecureStep::Open, st};
    return out;
  }
  auto fail = [&](SecureStep step, int status) {
    out = {step, status};
    pVktSecureSocClose(&soc);
    return out;
  };

  CL_DEBUG(kLevelTrace, "%s: set sd=%d\n", who, sb->sd);
  if ((st = pVktAttributeSetNumericValue(soc, VKT_FD, sb->sd)) != 0) {
    CL_DEBUG(kLevelError, "Error - %s: vkt_attribute_set_numeric() rc=%d %s\n", who, st, getVktError(st));
    return fail(SecureStep::Descriptor, st);
  }
  if ((st = pVktAttributeSetBuffer(soc, VKT_USER_DATA, kHandshakeUserData, 0)) != 0)
    CL_DEBUG(kLevelError, "Error - %s: vkt_attribute_set_buffer(...userdata...) rc=%d %s\n", who, st,
             getVktError(st));
  // The certificate must name the host connected to; without a name the
  // kit checks the peer's address.
  if (host && *host) {
    CL_DEBUG(kLevelTrace, "%s: server certificate must name [%s]\n", who, host);
    if ((st = pVktAttributeSetBuffer(soc, VKT_PEER_HOST_NAME, host, 0)) != 0) {
      CL_DEBUG(kLevelError, "Error - %s: vkt_attribute_set_buffer(...hostname...) rc=%d %s\n", who, st,
               getVktError(st));
      return fail(SecureStep::Descriptor, st);
    }
  }
  if (ld->ssl_cert_label) {
    CL_DEBUG(kLevelTrace, "%s: set certificate label to [%s]\n", who, ld->ssl_cert_label);
    if ((st = pVktAttributeSetBuffer(soc, VKT_KEYRING_LABEL, ld->ssl_cert_label, 0)) != 0) {
      CL_DEBUG(kLevelError, "Error - %s: vkt_attribute_set_buffer(...certlabel...) rc=%d.\n", who, st);
      return fail(SecureStep::Label, st);
    }
  }
  CL_DEBUG(kLevelTrace, "%s: ld->ld_ssl_cipher == <%s>.\n", who, ld->ld_ssl_cipher ? ld->ld_ssl_cipher : "null");
  if (ld->ld_ssl_cipher && (st = setClientProtocols(soc, 2, nullptr, ld->ld_ssl_cipher)) != 0) {
    CL_DEBUG(kLevelError, "Error - %s: vkt_attribute_set_buffer(...ciphers...) rc=%d %s\n", who, st,
             getVktError(st));
    return fail(SecureStep::Ciphers, st);
  }
  // SSL 2 and 3 off and TLS (1.2 or later) on for this socket; the kit
  // refuses the old protocols anyway, so a failure here is only logged.
  const struct {
    int id, value;
    const char *name;
  } switches[] = {{VKT_PROTOCOL_SSLV2, VKT_PROTOCOL_SSLV2_OFF, "SSLV2 OFF"},
                  {VKT_PROTOCOL_SSLV3, VKT_PROTOCOL_SSLV3_OFF, "SSLV3 OFF"},
                  {VKT_PROTOCOL_TLSV12, VKT_PROTOCOL_TLSV12_ON, "TLSV1 ON"}};
  for (const auto &s : switches)
    if ((st = pVktAttributeSetEnum(soc, s.id, s.value)) != 0)
      CL_DEBUG(kLevelError, "Error - %s: vkt_attribute_set_enum( %s ) rc=%d %s\n", who, s.name, st,
               getVktError(st));

  bool aborted = false;
  st = guardedHandshake(soc, &aborted);
  if (st != 0) {
    CL_DEBUG(kLevelError, "Error - %s: vkt_secure_soc_init() rc=%d %s\n", who, st, getVktError(st));
    out = {SecureStep::Handshake, st};
    // After an abort the kit's socket is in no state to be closed.
    if (!aborted) {
      char *why = nullptr;
      int n = 0;
      if (pVktAttributeGetBuffer && pVktAttributeGetBuffer(soc, VKT_HANDSHAKE_FAILURE_TEXT, &why, &n) == 0 && why)
        out.why.assign(why, static_cast<size_t>(n > 0 ? n : 0));
      if (!out.why.empty())
        CL_DEBUG(kLevelError, "Error - %s: %s\n", who, out.why.c_str());
      pVktSecureSocClose(&soc);
    }
    return out;
  }
  vkt_handle *cell = newCell(soc);
  if (!cell)
    return fail(SecureStep::NoMemory, 0);
  sb->secure = cell;
  ldap_ssl_TraceProtocolUsed(soc, who);
  return out;
}

} // namespace dirclient

extern "C" {

vkt_handle ldap_ssl_socket(const Sockbuf *sb) {
  return sb && sb->secure ? *static_cast<vkt_handle *>(sb->secure) : nullptr;
}

int open_ssl_connection(LDAP *ld, Sockbuf *sb, const char *host) {
  static const char who[] = "open_ssl_connection()";
  if (!g_pLoadVKTit || !pVktSecureSocOpen) {
    CL_DEBUG(kLevelError, "Error - open_ssl_connection(): Could not open ssl connection because VKTit was not loaded\n");
    return LDAP_SSL_NOT_AVAILABLE;
  }
  auto *ref = static_cast<VktEnvRef *>(ld->ld_ssl_env);
  if (!ref) {
    ldap_set_lderrno_direct(ld, LDAP_SSL_CLIENT_INIT_NOT_CALLED, nullptr, nullptr);
    return LDAP_SSL_CLIENT_INIT_NOT_CALLED;
  }
  SecureOutcome r = secureSocket(ld, sb, ref->env, host, who);
  int rc = 0;
  switch (r.failed) {
  case SecureStep::None: return 0;
  case SecureStep::NotLoaded: rc = LDAP_SSL_NOT_AVAILABLE; break;
  case SecureStep::NoMemory: rc = LDAP_NO_MEMORY; break;
  case SecureStep::Open: rc = LDAP_SSL_INITIALIZE_FAILED; break;
  case SecureStep::Descriptor:
  case SecureStep::Label:
  case SecureStep::Ciphers: rc = LDAP_SSL_PARAM_ERROR; break;
  case SecureStep::Handshake: rc = LDAP_SSL_HANDSHAKE_FAILED; break;
  }
  // The kit's words for a failed handshake (the certificate verification
  // error) go with the code, for the caller to log.
  ldap_set_lderrno_direct(ld, rc, nullptr, r.why.empty() ? nullptr : r.why.c_str());
  // The kit's status says why (a refused certificate, a host it does not
  // name); the handshake keeps the code of its own.
  ldap_set_exterror_direct(ld, r.failed == SecureStep::Handshake ? LDAP_SSL_HANDSHAKE_FAILED : r.kitStatus);
  return rc;
}

void ssl_close_direct(Sockbuf *sb) {
  if (!sb || !sb->secure)
    return;
  auto *cell = static_cast<vkt_handle *>(sb->secure);
  int st = pVktSecureSocClose ? pVktSecureSocClose(cell) : VKT_CLOSE_FAILED;
  if (st != 0) {
    CL_DEBUG(kLevelTrace, "In ssl_close_direct(): vkt_secure_soc_close() rc=%d %s\n", st, getVktError(st));
    return;
  }
  std::free(cell);
  sb->secure = nullptr;
}

int ssl_connection(LDAP *ld, LDAPConn *lc, const char *ciphers) {
  return underSessionLock(ld, LDAP_LOCAL_ERROR, [&] {
    // A cipher list given here serves this open only.
    char *saved = ld->ld_ssl_cipher;
    if (ciphers)
      ld->ld_ssl_cipher = const_cast<char *>(ciphers);
    int rc = lc && lc->lconn_sb ? open_ssl_connection(ld, lc->lconn_sb, lc->lconn_peer_host)
                                : LDAP_PARAM_ERROR;
    ld->ld_ssl_cipher = saved;
    return rc;
  });
}

void ssl_close(LDAP *ld, LDAPConn *lc) {
  underSessionLock(ld, 0, [&] {
    if (lc)
      ssl_close_direct(lc->lconn_sb);
    return 0;
  });
}

} // extern "C"
