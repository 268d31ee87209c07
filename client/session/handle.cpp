// handle.cpp - creating a session and its connection records, freeing
// them, and the small release calls of the interface.
//
// ldap_init sends nothing: the default connection's socket is opened by the
// first request. ldap_open connects at once.
#include "client/session/session_internal.h"
#include "client/include/ldap_locate.h"
#include "client/include/ldap_url.h"

#include <unistd.h>

#include <cctype>
#include <atomic>
#include <cstdlib>
#include <cstring>

using namespace dirclient;

namespace {

constexpr int kDefaultRows = 256;
constexpr size_t kHostScan = 256;

bool hasUrlMarker(const char *host, bool *ssl) {
  char lower[kHostScan + 1];
  size_t n = 0;
  for (; host[n] && n < kHostScan; ++n)
    lower[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(host[n])));
  lower[n] = '\0';
  *ssl = std::strstr(lower, "ldaps://") != nullptr;
  return std::strstr(lower, "ldap://") || *ssl;
}

// The process-wide location request: every setting at its default, but a
// limit on each name-server wait, so that one lost datagram cannot hold
// ldap_init for ever.
constexpr int kLocateTimeout = 10;
const LDAPLocateRequest kLocateRequest = [] {
  LDAPLocateRequest r{};
  r.timeout = kLocateTimeout;
  return r;
}();

} // namespace

extern "C" {

void ldap_memfree(void *p) { std::free(p); }
void ldap_ber_free(void *p) { std::free(p); }
void ldap_free_thread_local_memory(void *p) { std::free(p); }

int ldap_version(LDAPVersion *v) {
  if (v) {
    std::memset(v, 0, sizeof *v);
    v->sdk_version = 610;
    v->protocol_version = 300;
    v->SSL_version = 300;
    v->security_level = 128;
    std::strcpy(v->ssl_cipher, "0A0504090306");
    v->sdk_build_level = "Sep 16 2015";
  }
  return 610;
}

LDAPConn *ldap_lc_init(const char *host, int port, int rows) {
  auto *lc = static_cast<LDAPConn *>(std::calloc(1, sizeof(LDAPConn)));
  if (!lc)
    return nullptr;
  lc->lconn_msgtable = ldap_msg_table_init(rows);
  lc->lconn_host = strdup(host ? host : "localhost");
  lc->lconn_sb = ber_sockbuf_alloc();
  if (!lc->lconn_msgtable || !lc->lconn_host || !lc->lconn_sb) {
    ldap_msg_table_free(lc->lconn_msgtable);
    std::free(lc->lconn_host);
    ber_sockbuf_free(lc->lconn_sb);
    std::free(lc);
    return nullptr;
  }
  lc->lconn_msgtable->mt_conn = lc;
  lc->lconn_port = port;
  lc->lconn_closed = 0;
  pthread_mutex_t *locks[] = {&lc->lconn_read_lock, &lc->lconn_write_lock, &lc->lconn_ctrl_lock};
  for (int i = 0; i < 3; ++i) {
    int rc = pthread_mutex_init(locks[i], nullptr);
    if (rc != 0) {
      CL_DEBUG(kLevelError, "ldap_lc_init: failed to initialize mutex rc = %d - File %s line %d\n",
               rc, __FILE__, __LINE__);
      for (int j = 0; j < i; ++j)
        pthread_mutex_destroy(locks[j]);
      ldap_msg_table_free(lc->lconn_msgtable);
      std::free(lc->lconn_host);
      ber_sockbuf_free(lc->lconn_sb);
      std::free(lc);
      return nullptr;
    }
  }
  return lc;
}

void ldap_sockbuf_free(Sockbuf *sb) {
  if (!sb)
    return;
  close_connection(sb);
  ber_sockbuf_free(sb);
}

void ldap_lc_free(LDAPConn *list) {
  while (list) {
    LDAPConn *next = list->lconn_next;
    dropPluginBlock(list);
    std::free(list->lconn_host);
    std::free(list->lconn_canonical);
    std::free(list->lconn_peer_host);
    std::free(list->lconn_open_failure);
    if (list->lconn_connected == 1)
      close_connection(list->lconn_sb);
    ber_sockbuf_free(list->lconn_sb);
    fber_free(list->lconn_rx_ber);
    ldap_msg_table_free(list->lconn_msgtable);
    ldap_controls_free(list->lconn_bind_ctrls);
    pthread_mutex_t *locks[] = {&list->lconn_read_lock, &list->lconn_write_lock,
                                &list->lconn_ctrl_lock};
    for (pthread_mutex_t *m : locks) {
      int rc = pthread_mutex_destroy(m);
      if (rc != 0)
        CL_DEBUG(kLevelError, "ldap_ld_free: Error in pthread_mutex_destroy File %s, Line %d, errno %d\n",
                 __FILE__, __LINE__, rc);
    }
    std::memset(list, 0, sizeof *list);
    std::free(list);
    list = next;
  }
}

void ldap_ld_free(LDAP *ld) {
  if (!ld)
    return;
  ldap_lc_free(ld->ld_servers);
  std::free(ld->ld_bind_mech);
  if (ld->ld_bind_cred) {
    std::free(ld->ld_bind_cred->bv_val);
    std::free(ld->ld_bind_cred);
  }
  ldap_controls_free(ld->ld_sctrls);
  ldap_controls_free(ld->ld_cctrls);
  deleteVktEnvRef(ld->ld_ssl_env);
  std::free(ld->ld_ssl_cipher);
  std::free(ld->ssl_cert_label);
  std::free(ld->ld_defhost);
  for (ThreadConn *t = ld->ld_thread_conns; t;) {
    ThreadConn *n = t->next;
    std::free(t);
    t = n;
  }
  // Only the locks that were made are destroyed (a partly built handle).
  pthread_mutex_t *locks[] = {&ld->ld_lock, &ld->ld_conn_lock, &ld->ld_err_lock,
                              &ld->ld_defconn_lock};
  const int bits[] = {1, 2, 4, 16};
  for (int i = 0; i < 4; ++i)
    if (ld->ld_locks_made & bits[i]) {
      int rc = pthread_mutex_destroy(locks[i]);
      if (rc != 0)
        CL_DEBUG(kLevelError, "ldap_ld_free: Error in pthread_mutex_destroy File %s, Line %d, errno %d\n",
                 __FILE__, __LINE__, rc);
    }
  if (ld->ld_locks_made & 8)
    pthread_cond_destroy(&ld->ld_op_cond);
  ldap_delete_error_msgs(ld->ld_errors);
  std::memset(ld, 0, sizeof *ld); // a stale pointer no longer passes the eye-catcher test
  std::free(ld);
}

LDAP *ldap_init(const char *defhost, int defport) {
  debugStart();
  CL_DEBUG(kLevelTrace, "ldap_init: defhost=%s, defport=%d\n", defhost ? defhost : "(null)",
           defport);
  if (defport < 0) {
    CL_DEBUG(kLevelTrace, "ldap_init: bad port (%d)\n", defport);
    return nullptr;
  }
  // Ports travel as 16 bits on the wire; a larger one is refused rather
  // than wrapped onto some other service.
  if (defport > 65535) {
    CL_DEBUG(kLevelTrace, "ldap_init: bad port (%d)\n", defport);
    return nullptr;
  }
  int port = defport == 0 ? LDAP_PORT : defport;

  if (char *tis = envCopy("TISDIR")) {
    std::free(tis);
  } else {
    char *home = envCopy("WEV_LDAP_HOME");
    envPrepend("TISDIR", ':', home ? home : "/opt/ORV/ldap/V6.0");
    std::free(home);
  }

  char *made = nullptr; // a host text made here
  const char *host = defhost;
  if (host) {
    CL_DEBUG(kLevelTrace, "ldap_init: parsing the passing hostname\n");
    bool ssl = false;
    if (hasUrlMarker(host, &ssl)) {
      LDAPURLDesc *url = nullptr;
      if (ldap_url_parse(host, &url) != 0)
        return nullptr;
      if (url->lud_host && *url->lud_host) {
        CL_DEBUG(kLevelTrace, "ldap_init: Found host (%s) in URL\n", url->lud_host);
        made = strdup(url->lud_host);
        if (url->lud_port > 0)
          port = url->lud_port;
      } else {
        // A URL without a host: the servers are located, and its DN (for
        // this one location) keeps only those holding it.
        LDAPLocateRequest req = kLocateRequest;
        if (url->lud_dn) {
          CL_DEBUG(kLevelTrace, "ldap_init: Found DN (%s) in URL\n", url->lud_dn);
          req.dn_filter = url->lud_dn;
        }
        made = auto_server_locate(&req, ssl ? 1 : 0);
      }
      ldap_free_urldesc(url);
      if (!made)
        return nullptr;
      host = made;
    }
  } else {
    made = static_cast<char *>(std::calloc(kHostScan + 1, 1));
    if (!made) {
      CL_DEBUG(kLevelTrace, "ldap_init: allocate for hostname failed\n");
      return nullptr;
    }
    if (gethostname(made, kHostScan) != 0) {
      CL_DEBUG(kLevelTrace, "ldap_init: can't get hostname\n");
      CL_DEBUG(kLevelTrace, "ldap_init: failed to get hostname\n");
      std::free(made);
      return nullptr;
    }
    host = made;
  }
  if (!*host) {
    CL_DEBUG(kLevelTrace, "ldap_init: invalid hostname (blank) is used\n");
    std::free(made);
    return nullptr;
  }

  auto *ld = static_cast<LDAP *>(std::calloc(1, sizeof(LDAP)));
  if (!ld) {
    std::free(made);
    return nullptr;
  }
  std::memcpy(ld->ld_eyecatcher, "LDAP HDL", 8);
  static std::atomic<unsigned long long> serials{0};
  ld->ld_serial = ++serials;
  CL_DEBUG(kLevelTrace, "ldap_init: defhost(%s) defport(%d)\n", host, port);

  bool ok = true;
  LDAPConn *lc = ldap_lc_init(host, port, kDefaultRows);
  if (!lc) {
    ok = false;
  } else {
    lc->lconn_ld = ld;
    ld->ld_defconn = ld->ld_servers = lc;
  }
  struct {
    pthread_mutex_t *m;
    int bit;
  } locks[] = {{&ld->ld_lock, 1}, {&ld->ld_conn_lock, 2}, {&ld->ld_err_lock, 4}};
  for (auto &l : locks) {
    if (!ok)
      break;
    int rc = pthread_mutex_init(l.m, nullptr);
    if (rc != 0) {
      CL_DEBUG(kLevelError, "ldap_init: failed to initialize mutex rc=%d - File %s line %d\n", rc,
               __FILE__, __LINE__);
      ok = false;
    } else {
      ld->ld_locks_made |= l.bit;
    }
  }
  if (ok) {
    int rc = pthread_cond_init(&ld->ld_op_cond, nullptr);
    if (rc != 0) {
      CL_DEBUG(kLevelError,
               "ldap_init: failed to initialize conditional variable, rc=%d - File %s line %d\n", rc,
               __FILE__, __LINE__);
      ok = false;
    } else {
      ld->ld_locks_made |= 8;
    }
  }
  ld->ld_unbinding = 0;
  if (ok) {
    int rc = pthread_mutex_init(&ld->ld_defconn_lock, nullptr);
    if (rc != 0) {
      CL_DEBUG(kLevelError, "ldap_init: failed to initialize mutex rc=%d - File %s line %d\n", rc,
               __FILE__, __LINE__);
      ok = false;
    } else {
      ld->ld_locks_made |= 16;
    }
  }
  if (ok) {
    ldap_set_option_direct(ld, LDAP_OPT_PROTOCOL_VERSION, reinterpret_cast<void *>(3));
    ldap_set_option_direct(ld, LDAP_OPT_UTF8_PASSTHROUGH, reinterpret_cast<void *>(1));
    ldap_set_option_direct(ld, LDAP_OPT_REFERRALS, reinterpret_cast<void *>(1));
    ldap_set_option_direct(ld, LDAP_OPT_REFERRAL_HOP_LIMIT, reinterpret_cast<void *>(10));
    ld->ld_defport = port;
    ld->ld_defhost = strdup(host);
    ok = ld->ld_defhost != nullptr;
  }
  std::free(made);
  if (!ok) {
    // Nothing can be running on a handle that was never handed out.
    ldap_ld_free(ld);
    return nullptr;
  }
  return ld;
}

LDAP *ldap_open(const char *host, int port) {
  debugStart();
  CL_DEBUG(kLevelTrace, "ldap_open: host=%s, port=%d\n", host ? host : "(null)", port);
  LDAP *ld = ldap_init(host, port);
  if (!ld)
    return nullptr;
  char *v = envCopy("LDAP_VERSION");
  ld->ld_version = (v && std::strcmp(v, "3") == 0) ? 3 : 2;
  std::free(v);
  if (open_default_connection(ld) != 0) {
    CL_DEBUG(kLevelError, "ldap_open: open_default_connection failed");
    ldap_unbind(ld);
    return nullptr;
  }
  return ld;
}

} // extern "C"
