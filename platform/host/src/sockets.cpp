// Listening sockets of a port list, the secure sockets of client
// connections over the SSL kit, and the shutdown signals of a daemon.
#include "platform/host/include/srv_sockets.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "platform/host/include/host_connection.h"
#include "platform/vkt7ssl/include/vkt.h"

// Opens listening sockets for a port list, puts client connections through the SSL kit, and hands
// shutdown signals to a daemon's handler. srv_tls_start loads the kit and leaves its environment
// in g_kit; InitSecSocket needs that environment to make a secure socket, which it stores in the
// connection's c_ssl. srv_conn_recv and srv_conn_send then choose the kit or the plain descriptor
// by whether c_ssl is set, and c_io_mutex guards that field. The port list and the signal watcher
// stand apart from the kit.
int g_srv_tls_handshake_seconds = 10;

namespace {

void setNonBlocking(int fd, bool on) {
  int fl = fcntl(fd, F_GETFL, 0);
  if (fl >= 0) fcntl(fd, F_SETFL, on ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK));
}

// Port 0 lets the system choose a free port, so the number actually bound is read back with
// getsockname for the caller. Returns -1 with errno set on failure.
int listenTcp(const char *addr, int port, int *outPort) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  // Allows a restarted server to bind while connections of its predecessor are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  // inet_pton takes only dotted IPv4 text, so a host name ends in EINVAL; a null address means
  // loopback only.
  if (inet_pton(AF_INET, addr ? addr : "127.0.0.1", &sa.sin_addr) != 1) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  if (bind(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0 || listen(fd, 1024) != 0) {
    // close may overwrite errno, which the caller reports, so it is kept across the call.
    int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  socklen_t sl = sizeof sa;
  getsockname(fd, reinterpret_cast<struct sockaddr *>(&sa), &sl);
  *outPort = ntohs(sa.sin_port);
  setNonBlocking(fd, true);
  return fd;
}

int listenLocal(const char *path) {
  struct sockaddr_un sa = {};
  // The terminating zero must fit too: with a 108-byte sun_path the longest path is 107
  // characters.
  if (strlen(path) >= sizeof sa.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sa.sun_family = AF_UNIX;
  memcpy(sa.sun_path, path, strlen(path) + 1);
  struct stat st;
  // A socket file left by an earlier run would make bind fail with EADDRINUSE. Only a socket is
  // removed; lstat does not follow a symbolic link, so a link or an ordinary file stays and bind
  // fails.
  if (lstat(path, &st) == 0 && S_ISSOCK(st.st_mode)) unlink(path);
  if (bind(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0 || listen(fd, 1024) != 0) {
    int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  setNonBlocking(fd, true);
  return fd;
}

// The kit's entry points, looked up at run time so that the host does not link against the kit. A
// non-null env marks a completed start, after which all the pointers are set.
struct Kit {
  void *lib = nullptr;
  int (*envOpen)(vkt_handle *) = nullptr;
  int (*envClose)(vkt_handle *) = nullptr;
  int (*envInit)(vkt_handle) = nullptr;
  int (*socOpen)(vkt_handle, vkt_handle *) = nullptr;
  int (*socInit)(vkt_handle) = nullptr;
  int (*socClose)(vkt_handle *) = nullptr;
  int (*socRead)(vkt_handle, char *, int, int *) = nullptr;
  int (*socWrite)(vkt_handle, char *, int, int *) = nullptr;
  int (*setBuffer)(vkt_handle, int, const char *, int) = nullptr;
  int (*setNumeric)(vkt_handle, int, int) = nullptr;
  int (*setEnum)(vkt_handle, int, int) = nullptr;
  vkt_handle env = nullptr;
};
Kit g_kit;
// Serialises srv_tls_start and srv_tls_stop.
std::mutex g_kitMutex;

// F is deduced from the slot, so the symbol takes the field's own signature. The false result for
// a missing symbol stops the caller's && chain.
template <class F>
bool bindFn(F *slot, const char *name) {
  *slot = reinterpret_cast<F>(dlsym(g_kit.lib, name));
  return *slot != nullptr;
}

// Waits for the signals that srv_watch_shutdown_signals has blocked. The handler runs here as
// ordinary thread code, free of the limits on signal handlers, and is called again for each
// further signal.
void *signalThread(void *fn) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  auto shutdownFn = reinterpret_cast<void (*)(int)>(fn);
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) == 0) shutdownFn(sig);
  }
  return nullptr;
}

}  // namespace

extern "C" {

// Collects the listeners in a vector and copies them to a calloc'd array only when all are open,
// so a failure leaves *list untouched. A negative port switches its listener off. The caller owns
// the result and releases it with srv_free_port_list.
int srv_make_port_list(_portList **list, const SocketConfig *cfg, const char *bindAddress,
                       const char *localSocket) {
  if (!list || !cfg) return EINVAL;
  std::vector<_portList> ports;
  // Takes the error by value before the cleanup can change errno, and never returns 0, which would
  // read as success.
  auto fail = [&](int e) {
    for (auto &p : ports) {
      close(p.sd);
      free(p.socketPath);
    }
    return e ? e : EIO;
  };
  if (cfg->port >= 0) {
    int port = 0;
    int fd = listenTcp(bindAddress, cfg->port, &port);
    if (fd < 0) return fail(errno);
    ports.push_back({port, nullptr, fd, 0, 0});
  }
  const bool ssl = cfg->securityMode == SOCKET_SECURITY_SSL || cfg->securityMode == SOCKET_SECURITY_SSLONLY ||
                   cfg->securityMode == SOCKET_SECURITY_SSLTLS;
  if (ssl && cfg->securePort >= 0) {
    int port = 0;
    int fd = listenTcp(bindAddress, cfg->securePort, &port);
    if (fd < 0) return fail(errno);
    ports.push_back({port, nullptr, fd, 2, 0});
  }
  if (localSocket) {
    int fd = listenLocal(localSocket);
    if (fd < 0) return fail(errno);
    char *path = strdup(localSocket);
    if (!path) {
      close(fd);
      return fail(ENOMEM);
    }
    ports.push_back({0, path, fd, 1, 0});
  }
  auto *out = static_cast<_portList *>(calloc(ports.size() + 1, sizeof(_portList)));
  if (!out) return fail(ENOMEM);
  for (size_t i = 0; i < ports.size(); ++i) out[i] = ports[i];
  // The end mark that srv_free_port_list looks for: two listeners give three entries, the last
  // with sd -2. Without any listener the list is just this mark.
  out[ports.size()].sd = -2;
  *list = out;
  return 0;
}

// Closes the listeners and also removes the local socket's file, if the path still names a socket.
void srv_free_port_list(_portList *list) {
  if (!list) return;
  for (_portList *p = list; p->sd != -2; ++p) {
    if (p->sd >= 0) close(p->sd);
    if (p->socketPath) {
      struct stat st;
      if (lstat(p->socketPath, &st) == 0 && S_ISSOCK(st.st_mode)) unlink(p->socketPath);
      free(p->socketPath);
    }
  }
  free(list);
}

// Returns 0 at once when already started, EINVAL without a key ring, ENOENT when the library
// cannot be loaded, and EPROTO when a symbol or a set-up step fails.
int srv_tls_start(const SocketConfig *cfg, const char *kitPath) {
  std::lock_guard<std::mutex> hold(g_kitMutex);
  if (g_kit.env) return 0;
  if (!cfg || !cfg->keyRingFile) return EINVAL;
  // RTLD_NOW makes unresolved functions fail here rather than at a first call during a handshake.
  g_kit.lib = dlopen(kitPath ? kitPath : "libvkt7ssl.so", RTLD_NOW | RTLD_LOCAL);
  if (!g_kit.lib) return ENOENT;
  bool ok = bindFn(&g_kit.envOpen, "vkt_environment_open") && bindFn(&g_kit.envClose, "vkt_environment_close") &&
            bindFn(&g_kit.envInit, "vkt_environment_init") && bindFn(&g_kit.socOpen, "vkt_secure_soc_open") &&
            bindFn(&g_kit.socInit, "vkt_secure_soc_init") && bindFn(&g_kit.socClose, "vkt_secure_soc_close") &&
            bindFn(&g_kit.socRead, "vkt_secure_soc_read") && bindFn(&g_kit.socWrite, "vkt_secure_soc_write") &&
            bindFn(&g_kit.setBuffer, "vkt_attribute_set_buffer") &&
            bindFn(&g_kit.setNumeric, "vkt_attribute_set_numeric_value") &&
            bindFn(&g_kit.setEnum, "vkt_attribute_set_enum");
  vkt_handle env = nullptr;
  // Each step runs only if those before it succeeded; the attributes have to be in place before
  // envInit.
  ok = ok && g_kit.envOpen(&env) == VKT_OK;
  ok = ok && g_kit.setBuffer(env, VKT_KEYRING_FILE, cfg->keyRingFile, 0) == VKT_OK;
  if (ok && cfg->keyRingPassword) ok = g_kit.setBuffer(env, VKT_KEYRING_PW, cfg->keyRingPassword, 0) == VKT_OK;
  if (ok && cfg->certLabel) ok = g_kit.setBuffer(env, VKT_KEYRING_LABEL, cfg->certLabel, 0) == VKT_OK;
  if (ok)
    ok = g_kit.setEnum(env, VKT_SESSION_TYPE,
                       cfg->clientAuth ? VKT_SERVER_SESSION_WITH_CL_AUTH : VKT_SERVER_SESSION) == VKT_OK;
  ok = ok && g_kit.envInit(env) == VKT_OK;
  if (!ok) {
    // env can only be set once every symbol was bound, so envClose is callable here.
    if (env) g_kit.envClose(&env);
    dlclose(g_kit.lib);
    // Clears the pointers into the unloaded library, so that a later start begins afresh.
    g_kit = Kit{};
    return EPROTO;
  }
  // Set last, because a non-null env tells the other functions that the kit is ready.
  g_kit.env = env;
  return 0;
}

void srv_tls_stop(void) {
  std::lock_guard<std::mutex> hold(g_kitMutex);
  // The kit stays loaded: its TLS library keeps process-wide state.
  if (g_kit.env) g_kit.envClose(&g_kit.env);
}

int InitSecSocket(Connection *conn, int mode) {
  if (!conn || (mode != 1 && mode != 2) || !g_kit.env) return -1;
  const int fd = conn->c_sb.sb_sd;
  // The handshake runs blocking, bounded by the socket time-outs, then the
  // socket goes back to non-blocking.
  struct timeval tv = {g_srv_tls_handshake_seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  setNonBlocking(fd, false);
  vkt_handle soc = nullptr;
  int rc = g_kit.socOpen(g_kit.env, &soc);
  // The descriptor must be attached before socInit, which runs the handshake over it.
  if (rc == VKT_OK) rc = g_kit.setNumeric(soc, VKT_FD, fd);
  if (rc == VKT_OK) rc = g_kit.socInit(soc);
  struct timeval zero = {0, 0};
  // A zero time-out means no limit. Both are reset on failure as well, before the result is looked
  // at.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &zero, sizeof zero);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &zero, sizeof zero);
  setNonBlocking(fd, true);
  if (rc != VKT_OK) {
    if (soc) g_kit.socClose(&soc);
    return rc ? rc : -1;
  }
  // Readers and writers look at c_ssl under this mutex; until it is set they use the plain
  // descriptor.
  pthread_mutex_lock(&conn->c_io_mutex);
  conn->c_ssl = soc;
  pthread_mutex_unlock(&conn->c_io_mutex);
  return 0;
}

void SecSocClose(Connection *conn) {
  if (!conn) return;
  pthread_mutex_lock(&conn->c_io_mutex);
  // Taking the handle out under the lock lets a read or write in progress finish first, and a
  // second close finds null and does nothing.
  vkt_handle soc = conn->c_ssl;
  conn->c_ssl = nullptr;
  pthread_mutex_unlock(&conn->c_io_mutex);
  if (soc && g_kit.socClose) g_kit.socClose(&soc);
}

// Behaves like a non-blocking recv in both cases: a byte count, or -1 with errno EAGAIN when
// nothing is ready. The lock is held throughout a kit read so that SecSocClose cannot close the
// handle under it.
ssize_t srv_conn_recv(Connection *conn, char *buf, size_t len) {
  pthread_mutex_lock(&conn->c_io_mutex);
  if (!conn->c_ssl) {
    pthread_mutex_unlock(&conn->c_io_mutex);
    return recv(conn->c_sb.sb_sd, buf, len, MSG_DONTWAIT);
  }
  int n = 0;
  int rc = g_kit.socRead(conn->c_ssl, buf, static_cast<int>(len), &n);
  pthread_mutex_unlock(&conn->c_io_mutex);
  if (rc == VKT_OK) return n;
  errno = rc == VKT_WOULD_BLOCK ? EAGAIN : EIO;
  return -1;
}

ssize_t srv_conn_send(Connection *conn, const char *buf, size_t len) {
  pthread_mutex_lock(&conn->c_io_mutex);
  if (!conn->c_ssl) {
    pthread_mutex_unlock(&conn->c_io_mutex);
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE that would end
    // the process.
    return send(conn->c_sb.sb_sd, buf, len, MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  int n = 0;
  int rc = g_kit.socWrite(conn->c_ssl, const_cast<char *>(buf), static_cast<int>(len), &n);
  pthread_mutex_unlock(&conn->c_io_mutex);
  if (rc == VKT_OK) return n;
  // Part of the data went out before the socket filled up. If 4096 of 10000 bytes were taken, 4096
  // is returned; EAGAIN would make the caller send them twice.
  if (rc == VKT_WOULD_BLOCK && n > 0) return n;
  errno = rc == VKT_WOULD_BLOCK ? EAGAIN : EIO;
  return -1;
}

// Call this before other threads are started: they inherit the blocked mask, whereas a thread with
// these signals unblocked could receive them with their default action.
int srv_watch_shutdown_signals(void) {
  // Finds the handler by name among the program's global symbols, so a program without one gets
  // ENOSYS.
  void *fn = dlsym(RTLD_DEFAULT, "set_shutdown");
  if (!fn) return ENOSYS;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  pthread_t t;
  int rc = pthread_create(&t, nullptr, signalThread, fn);
  if (rc != 0) return rc;
  pthread_detach(t);
  return 0;
}

}  // extern "C"
