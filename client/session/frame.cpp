// frame.cpp - the operation frame every public call runs in, the request
// encoder with the session's string options, and opening a connection from
// its host list.
//
// The frame admits a call only on a valid handle that is not being
// unbound and counts it while it runs, so that unbind can wait for it.
#include "client/session/session_internal.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <string>

using namespace dirclient;

namespace {

// Parses a decimal port: 1..65535, else -1 (a port beyond 16 bits is
// refused rather than wrapped onto another service).
int parsePort(const std::string &text) {
  if (text.empty() || text.size() > 5)
    return -1;
  long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return -1;
    v = v * 10 + (c - '0');
  }
  return (v >= 1 && v <= 65535) ? static_cast<int>(v) : -1;
}

// Splits one host-list entry into host and port. False for an entry whose
// port is not a valid port number.
bool splitEntry(const std::string &entry, int defport, std::string *host, int *port) {
  size_t colons = 0;
  for (char c : entry)
    colons += c == ':';
  *port = defport;
  if (colons >= 2) {
    size_t close = entry.find(']');
    if (close == std::string::npos) {
      *host = entry;
      return true;
    }
    size_t open = entry.find('[');
    size_t from = open == std::string::npos || open > close ? 0 : open + 1;
    *host = entry.substr(from, close - from);
    if (close + 1 < entry.size() && entry[close + 1] == ':') {
      *port = parsePort(entry.substr(close + 2));
      return *port > 0;
    }
    return true;
  }
  if (colons == 1) {
    size_t c = entry.find(':');
    *host = entry.substr(0, c);
    *port = parsePort(entry.substr(c + 1));
    return *port > 0;
  }
  *host = entry;
  return true;
}

} // namespace

extern "C" {

int ldap_start_operation(LDAP *ld) {
  if (!validHandle(ld)) {
    CL_DEBUG(kLevelError, "Invalid ld in ldap_start_operation\n");
    return LDAP_PARAM_ERROR;
  }
  if (CL_LOCK(&ld->ld_lock) != 0) {
    ldap_set_lderrno_direct(ld, LDAP_LOCK_ERROR, nullptr, nullptr);
    return LDAP_LOCK_ERROR;
  }
  if (ld->ld_unbinding == 1) {
    CL_DEBUG(kLevelTrace, "ldap_start_operation: unbind started\n");
    CL_UNLOCK(&ld->ld_lock);
    return LDAP_PARAM_ERROR;
  }
  ++ld->ld_active_ops;
  CL_UNLOCK(&ld->ld_lock);
  return 0;
}

void ldap_end_operation(LDAP *ld) {
  if (!validHandle(ld)) {
    CL_DEBUG(kLevelError, "Invalid ld in ldap_start_operation\n");
    return;
  }
  if (CL_LOCK(&ld->ld_lock) != 0) {
    ldap_set_lderrno_direct(ld, LDAP_LOCK_ERROR, nullptr, nullptr);
    return;
  }
  if (ld->ld_active_ops > 0)
    --ld->ld_active_ops;
  pthread_cond_broadcast(&ld->ld_op_cond);
  CL_UNLOCK(&ld->ld_lock);
}

BerElement *alloc_ber_with_options(LDAP *ld) {
  BerElement *ber = fber_alloc();
  int *flag = static_cast<int *>(std::malloc(sizeof(int)));
  int *version = static_cast<int *>(std::malloc(sizeof(int)));
  if (!ber || !flag || !version) {
    fber_free(ber);
    std::free(flag);
    std::free(version);
    ldap_set_lderrno_direct(ld, LDAP_NO_MEMORY, nullptr, nullptr);
    return nullptr;
  }
  *flag = ld->ld_xlate;
  *version = ld->ld_version;
  ber->passthrough = flag;
  ber->version = version;
  return ber;
}

int open_ldap_connection(LDAP *ld, LDAPConn *lc) {
  CL_DEBUG(kLevelTrace, "open_ldap_connection: ld(%p), lc(%p)\n", static_cast<void *>(ld),
           static_cast<void *>(lc));
  if (!lc || !lc->lconn_host)
    return LDAP_SERVER_DOWN;
  std::string list = lc->lconn_host;
  int rc = LDAP_SERVER_DOWN;
  std::free(lc->lconn_open_failure);
  lc->lconn_open_failure = nullptr;
  size_t pos = 0;
  while (pos < list.size()) {
    if (list[pos] == ' ') {
      ++pos;
      continue;
    }
    size_t end = list.find(' ', pos);
    if (end == std::string::npos)
      end = list.size();
    std::string entry = list.substr(pos, end - pos);
    pos = end;
    std::string host;
    int port = 0;
    if (!splitEntry(entry, lc->lconn_port, &host, &port)) {
      CL_DEBUG(kLevelError, "open_ldap_connection: bad port in host entry (%s)\n", entry.c_str());
      rc = LDAP_PARAM_ERROR;
      continue;
    }
    rc = open_connection(lc->lconn_sb, host.c_str(), static_cast<int>(htons(static_cast<uint16_t>(port))),
                         nullptr, 0);
    if (rc != 0)
      continue;
    std::free(lc->lconn_peer_host);
    lc->lconn_peer_host = strdup(host.c_str());
    if (ld && ld->ld_ssl == 1) {
      CL_DEBUG(kLevelTrace, "open_ldap_connection: SSL In use!\n");
      rc = open_ssl_connection(ld, lc->lconn_sb, lc->lconn_peer_host);
      if (rc != 0) {
        // The handshake's cause as the open just recorded it.
        char *why = nullptr;
        ldap_get_lderrno_direct(ld, nullptr, &why);
        if (why && *why) {
          std::free(lc->lconn_open_failure);
          lc->lconn_open_failure = why;
        } else {
          std::free(why);
        }
        close_connection(lc->lconn_sb);
        lc->lconn_connected = 0;
        continue;
      }
    }
    rc = set_socket_nb(lc->lconn_sb);
    if (rc == 0) {
      lc->lconn_connected = 1;
      return 0;
    }
    close_connection(lc->lconn_sb);
    lc->lconn_connected = 0;
  }
  return rc;
}

} // extern "C"
