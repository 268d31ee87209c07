// conn_list.cpp - the session's list of connections: finding the
// connection to a host and port (creating one when asked), removing one,
// and asking who is at the other end of the default connection.
#include "client/session/session_internal.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

using namespace dirclient;

namespace {

constexpr int kReferralRows = 8;

} // namespace

extern "C" {

// Returns 1 for equal and 0 for different, the reverse of memcmp. The family is compared first and
// then skipped, so an IPv4 address on Linux (len 16, family 2 bytes) has its last 14 bytes
// compared, port included. A length that covers no more than the family counts as different.
int compare_sockaddr(const struct sockaddr *a, const struct sockaddr *b, socklen_t len) {
  if (a->sa_family != b->sa_family || len <= static_cast<socklen_t>(sizeof a->sa_family))
    return 0;
  size_t off = sizeof a->sa_family;
  return std::memcmp(reinterpret_cast<const char *>(a) + off, reinterpret_cast<const char *>(b) + off,
                     len - off) == 0;
}

// 1 when the connection goes to host and port (port in host order). The
// wanted host is resolved once per walk: *cache and *filled belong to it.
int compare_connection(LDAPConn *lc, const char *host, int port, struct addrinfo **cache,
                       int *filled) {
  // An exact match of name and port needs no resolver; only a different spelling of the host goes
  // on to the address comparison.
  if (host && std::strcmp(host, lc->lconn_host) == 0 && port == lc->lconn_port)
    return 1;
  struct addrinfo *mine = nullptr;
  if (wev_getaddrinfo(lc->lconn_host, htons(static_cast<uint16_t>(lc->lconn_port)), &mine) != 0) {
    CL_DEBUG(kLevelConn, "wev_getaddrinfo failed for connection\n");
    return 0;
  }
  // Marked as filled before the lookup, so that a host that fails to resolve is not looked up
  // again for the next connection: *cache stays null and later address comparisons give 0. The
  // caller frees *cache.
  if (!*filled) {
    *filled = 1;
    if (!host || wev_getaddrinfo(host, htons(static_cast<uint16_t>(port)), cache) != 0) {
      CL_DEBUG(kLevelConn, "wev_getaddrinfo failed for host/port\n");
      *cache = nullptr;
    }
  }
  int same = 0;
  // Only the first address of each list takes part.
  if (*cache && mine->ai_addrlen == (*cache)->ai_addrlen)
    same = compare_sockaddr(mine->ai_addr, (*cache)->ai_addr, mine->ai_addrlen);
  freeaddrinfo(mine);
  return same;
}

// Returns the connection, or nullptr with the code in *result. With create other than 1, nullptr
// and *result 0 just mean that none matched. A connection created here belongs to the session's
// list.
LDAPConn *find_ldap_connection(LDAP *ld, const char *host, int port, int create, int *result,
                               int includeDefault) {
  *result = 0;
  if (!host)
    return ld->ld_defconn;
  // -1 and -2 stand for the standard port, chosen by the default connection: LDAPS_PORT if that
  // one is secure, else LDAP_PORT. This must precede the range check, which would refuse both.
  if (port == -1 || port == -2)
    port = (ld->ld_defconn && ld->ld_defconn->lconn_sb->secure) ? LDAPS_PORT : LDAP_PORT;
  if (port < 1 || port > 65535) {
    *result = LDAP_PARAM_ERROR;
    return nullptr;
  }
  if (CL_LOCK(&ld->ld_conn_lock) != 0) {
    *result = LDAP_LOCK_ERROR;
    ldap_set_lderrno_direct(ld, LDAP_LOCK_ERROR, nullptr, nullptr);
    return nullptr;
  }
  struct addrinfo *cache = nullptr;
  int filled = 0;
  LDAPConn *found = nullptr;
  LDAPConn *start = includeDefault == 1 ? ld->ld_defconn : (ld->ld_defconn ? ld->ld_defconn->lconn_next : nullptr);
  // The port test comes first, so a search for port 636 resolves nothing for a connection on 389.
  for (LDAPConn *lc = start; lc && !found; lc = lc->lconn_next)
    if (lc->lconn_port == port && compare_connection(lc, host, port, &cache, &filled))
      found = lc;
  if (cache)
    freeaddrinfo(cache);
  // The list lock is still held from the search, so two threads asking for the same new server
  // cannot both append one. The connection joins the list only once it is open; until then a
  // failure just frees it.
  if (!found && create == 1) {
    LDAPConn *lc = ldap_lc_init(host, port, kReferralRows);
    if (!lc) {
      *result = LDAP_NO_MEMORY;
      ldap_set_lderrno_direct(ld, LDAP_NO_MEMORY, nullptr, nullptr);
    } else if ((*result = open_ldap_connection(ld, lc)) != 0) {
      ldap_lc_free(lc);
    } else {
      LDAPConn **tail = &ld->ld_servers;
      while (*tail)
        tail = &(*tail)->lconn_next;
      *tail = lc;
      lc->lconn_ld = ld;
      found = lc;
    }
  }
  CL_UNLOCK(&ld->ld_conn_lock);
  return found;
}

void remove_connection_from_list(LDAP *ld, LDAPConn *lc) {
  if (CL_LOCK(&ld->ld_conn_lock) != 0) {
    ldap_set_lderrno_direct(ld, LDAP_LOCK_ERROR, nullptr, nullptr);
    return;
  }
  bool unlinked = false;
  // The walk looks one entry ahead to relink the predecessor, so the head of ld_servers is never
  // taken out.
  for (LDAPConn *p = ld->ld_servers; p && p->lconn_next; p = p->lconn_next)
    if (p->lconn_next == lc) {
      p->lconn_next = lc->lconn_next;
      lc->lconn_next = nullptr;
      unlinked = true;
      break;
    }
  CL_UNLOCK(&ld->ld_conn_lock);
  // Without an unlink, lc is neither read nor freed.
  if (!unlinked)
    return;
  LDAPMsgTable *t = lc->lconn_msgtable;
  if (CL_LOCK(&t->mt_lock) != 0) {
    ldap_set_lderrno_direct(ld, LDAP_LOCK_ERROR, nullptr, nullptr);
    return;
  }
  // Idle means that every row of the message table is free.
  bool idle = t->mt_free == t->mt_size;
  CL_UNLOCK(&t->mt_lock);
  if (idle)
    ldap_lc_free(lc);
  // A connection with requests outstanding stays allocated (their
  // messages still point at it).
}

// Returns a malloc'ed name that the caller frees. NI_NAMEREQD makes a peer without a name give
// nullptr instead of its numeric address.
char *host_connected_to(Sockbuf *sb) {
  struct sockaddr_storage ss;
  socklen_t len = sizeof ss;
  if (getpeername(sb->sd, reinterpret_cast<struct sockaddr *>(&ss), &len) != 0)
    return nullptr;
  char name[NI_MAXHOST];
  // Any address family: IPv6 peers have names too.
  if (getnameinfo(reinterpret_cast<struct sockaddr *>(&ss), len, name, sizeof name, nullptr, 0,
                  NI_NAMEREQD) != 0)
    return nullptr;
  return strdup(name);
}

int get_remote_canonical_hostname(LDAP *ld, char **host) {
  if (!ld || !host)
    return LDAP_PARAM_ERROR;
  *host = nullptr;
  LDAPConn *lc = get_default_connection(ld);
  if (!lc)
    return LDAP_LOCK_ERROR;
  int rc = 0;
  // The name is taken from the connected socket's peer, so the connection has to be open first.
  if (!lc->lconn_connected) {
    rc = open_ldap_connection(ld, lc);
    if (rc != 0) {
      ldap_set_lderrno_direct(ld, LDAP_CONNECT_ERROR, nullptr, nullptr);
      return rc;
    }
  }
  // The name is kept on the connection, so later calls skip the lookup; a failed lookup is not
  // kept and is tried again. The caller gets its own copy to free.
  if (!lc->lconn_canonical && !(lc->lconn_canonical = host_connected_to(lc->lconn_sb))) {
    ldap_set_lderrno_direct(ld, LDAP_LOCAL_ERROR, nullptr, nullptr);
    return LDAP_LOCAL_ERROR;
  }
  if (!(*host = strdup(lc->lconn_canonical)))
    rc = LDAP_NO_MEMORY;
  ldap_set_lderrno_direct(ld, rc, nullptr, nullptr);
  return rc;
}

} // extern "C"
