// connection.cpp - the socket level of a connection (name resolution,
// opening a TCP or local socket, non-blocking mode, closing) and the
// calling thread's default connection of a session.
#include "client/session/session_internal.h"

#include "client/include/ldap_locks.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace dirclient;

extern "C" {

int wev_getaddrinfo(const char *host, int port, struct addrinfo **res) {
  *res = nullptr;
  // A longer name would be cut and resolve to some other host: refused.
  char name[512];
  if (!host || std::strlen(host) >= sizeof name)
    return LDAP_SERVER_DOWN;
  std::snprintf(name, sizeof name, "%s", host);
  char service[16];
  std::snprintf(service, sizeof service, "%d", static_cast<int>(ntohs(static_cast<uint16_t>(port))));
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // getaddrinfo is reentrant on this platform; no process-wide lock needed.
  int rc = getaddrinfo(name, service, &hints, res);
  if (rc == EAI_MEMORY)
    return LDAP_NO_MEMORY;
  if (rc != 0) {
    *res = nullptr;
    errno = EHOSTUNREACH;
    return LDAP_SERVER_DOWN;
  }
  return 0;
}

int open_connection(Sockbuf *sb, const char *host, int port, char **, int) {
  if (!host)
    return LDAP_SERVER_DOWN;
  if (host[0] == '/') {
    struct sockaddr_un sa;
    std::memset(&sa, 0, sizeof sa);
    size_t len = std::strlen(host);
    if (len >= sizeof sa.sun_path)
      return LDAP_CONNECT_ERROR;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
      return LDAP_CONNECT_ERROR;
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, host, len);
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&sa),
                static_cast<socklen_t>(len + sizeof sa.sun_family)) != 0) {
      close(fd);
      return LDAP_CONNECT_ERROR;
    }
    sb->sd = fd;
    return 0;
  }
  struct addrinfo *list = nullptr;
  int rc = wev_getaddrinfo(host, port, &list);
  if (rc != 0)
    return rc;
  rc = LDAP_SERVER_DOWN;
  for (struct addrinfo *a = list; a; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      rc = LDAP_CONNECT_ERROR;
      continue;
    }
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) {
      CL_DEBUG(kLevelConn, "connect_to_host: setsockopt failed. errno = %d\n", errno);
      errno = 0;
    }
    // Requests are small and answered at once: send them without delay.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      close(fd);
      rc = LDAP_SERVER_DOWN;
      continue;
    }
    sb->sd = fd;
    CL_DEBUG(kLevelConn, "open_connect: connect successful\n");
    rc = 0;
    break;
  }
  freeaddrinfo(list);
  return rc;
}

int set_socket_nb(Sockbuf *sb) {
  int flags = fcntl(sb->sd, F_GETFL, 0);
  if (flags < 0 || fcntl(sb->sd, F_SETFL, flags | O_NONBLOCK) < 0) {
    int e = errno;
    CL_DEBUG(kLevelConn, "set_socket_nb: failed to set socket non-blocking, errno=%d\n", e);
    return e ? e : -1;
  }
  return 0;
}

void close_connection(Sockbuf *sb) {
  if (!sb || sb->sd < 0)
    return;
  if (sb->secure) {
    ssl_close_direct(sb);
    std::free(sb->secure); // a secure layer the kit could not close
    sb->secure = nullptr;
  }
  shutdown(sb->sd, SHUT_RDWR);
  close(sb->sd);
  sb->sd = -1;
}

LDAPConn *get_default_connection(LDAP *ld) {
  if (!ld)
    return nullptr;
  if (!__atomic_load_n(&ld->ld_thread_conns, __ATOMIC_ACQUIRE))
    return ld->ld_defconn;
  if (CL_LOCK(&ld->ld_defconn_lock) != 0) {
    CL_DEBUG(kLevelError,
             "get_default_connection: FATAL ERRRO  - Unable to get lock at File %s, Line %d\n",
             __FILE__, __LINE__);
    return nullptr;
  }
  LDAPConn *lc = ld->ld_defconn;
  pthread_t self = pthread_self();
  for (ThreadConn *t = ld->ld_thread_conns; t; t = t->next)
    if (pthread_equal(t->thread, self)) {
      lc = t->conn;
      break;
    }
  CL_UNLOCK(&ld->ld_defconn_lock);
  return lc;
}

int set_default_connection(LDAP *ld, LDAPConn *lc) {
  if (CL_LOCK(&ld->ld_defconn_lock) != 0) {
    ldap_set_lderrno_direct(ld, LDAP_LOCK_ERROR, nullptr, nullptr);
    return LDAP_LOCK_ERROR;
  }
  pthread_t self = pthread_self();
  ThreadConn *mine = nullptr;
  for (ThreadConn *t = ld->ld_thread_conns; t; t = t->next)
    if (pthread_equal(t->thread, self)) {
      mine = t;
      break;
    }
  int rc = 0;
  if (lc) {
    if (mine) {
      mine->conn = lc;
    } else if ((mine = static_cast<ThreadConn *>(std::calloc(1, sizeof(ThreadConn))))) {
      mine->thread = self;
      mine->conn = lc;
      mine->next = ld->ld_thread_conns;
      if (mine->next)
        mine->next->prev = mine;
      __atomic_store_n(&ld->ld_thread_conns, mine, __ATOMIC_RELEASE);
    } else {
      rc = LDAP_NO_MEMORY;
    }
  } else if (mine) {
    if (mine->prev)
      mine->prev->next = mine->next;
    else
      __atomic_store_n(&ld->ld_thread_conns, mine->next, __ATOMIC_RELEASE);
    if (mine->next)
      mine->next->prev = mine->prev;
    std::free(mine);
  }
  CL_UNLOCK(&ld->ld_defconn_lock);
  return rc;
}

int open_default_connection(LDAP *ld) {
  LDAPConn *lc = get_default_connection(ld);
  if (!lc)
    return LDAP_LOCK_ERROR;
  return open_ldap_connection(ld, lc);
}

} // extern "C"
