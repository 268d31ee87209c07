// The secure sockets of the front end over the SSL kit: the kit is loaded
// by name when TLS is configured, one server environment holds the key
// database, and each connection gets a secure socket for ldaps (at
// accept) or StartTLS (after its response), shaken hands step by step as
// its bytes arrive. Reads and writes of one
// connection's secure socket are serialised by its lock: the I/O thread
// reads while a worker writes.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>

#include <mutex>

#include "server/frontend/fe_conn.h"
#include "platform/vkt7ssl/include/vkt.h"

namespace frontend {

namespace {

struct Kit {
  void* lib = nullptr;
  int (*envOpen)(vkt_handle*) = nullptr;
  int (*envClose)(vkt_handle*) = nullptr;
  int (*envInit)(vkt_handle) = nullptr;
  int (*socOpen)(vkt_handle, vkt_handle*) = nullptr;
  int (*socInit)(vkt_handle) = nullptr;
  int (*socClose)(vkt_handle*) = nullptr;
  int (*socRead)(vkt_handle, char*, int, int*) = nullptr;
  int (*socWrite)(vkt_handle, char*, int, int*) = nullptr;
  int (*setBuffer)(vkt_handle, int, const char*, int) = nullptr;
  int (*setNumeric)(vkt_handle, int, int) = nullptr;
  int (*getNumeric)(vkt_handle, int, int*) = nullptr;
  int (*setEnum)(vkt_handle, int, int) = nullptr;
  vkt_handle env = nullptr;
} g_kit;

template <class F>
bool bind_fn(F* slot, const char* name) {
  *slot = reinterpret_cast<F>(dlsym(g_kit.lib, name));
  return *slot != nullptr;
}

}  // namespace

bool tls_configured() { return g_kit.env != nullptr; }

int tls_start(const SocketConfig* cfg) {
  if (g_kit.env) return 0;
  if (!cfg->keyRingFile) return EINVAL;
  const char* path = g_frontendSettings.sslKitPath ? g_frontendSettings.sslKitPath : "libvkt7ssl.so";
  g_kit.lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!g_kit.lib) return ENOENT;
  bool ok = bind_fn(&g_kit.envOpen, "vkt_environment_open") &&
            bind_fn(&g_kit.envClose, "vkt_environment_close") &&
            bind_fn(&g_kit.envInit, "vkt_environment_init") &&
            bind_fn(&g_kit.socOpen, "vkt_secure_soc_open") &&
            bind_fn(&g_kit.socInit, "vkt_secure_soc_init") &&
            bind_fn(&g_kit.socClose, "vkt_secure_soc_close") &&
            bind_fn(&g_kit.socRead, "vkt_secure_soc_read") &&
            bind_fn(&g_kit.socWrite, "vkt_secure_soc_write") &&
            bind_fn(&g_kit.setBuffer, "vkt_attribute_set_buffer") &&
            bind_fn(&g_kit.setNumeric, "vkt_attribute_set_numeric_value") &&
            bind_fn(&g_kit.getNumeric, "vkt_attribute_get_numeric_value") &&
            bind_fn(&g_kit.setEnum, "vkt_attribute_set_enum");
  vkt_handle env = nullptr;
  ok = ok && g_kit.envOpen(&env) == VKT_OK;
  ok = ok && g_kit.setBuffer(env, VKT_KEYRING_FILE, cfg->keyRingFile, 0) == VKT_OK;
  if (ok && cfg->keyRingPassword)
    ok = g_kit.setBuffer(env, VKT_KEYRING_PW, cfg->keyRingPassword, 0) == VKT_OK;
  if (ok && cfg->certLabel) ok = g_kit.setBuffer(env, VKT_KEYRING_LABEL, cfg->certLabel, 0) == VKT_OK;
  if (ok)
    ok = g_kit.setEnum(env, VKT_SESSION_TYPE,
                       cfg->clientAuth ? VKT_SERVER_SESSION_WITH_CL_AUTH : VKT_SERVER_SESSION) == VKT_OK;
  ok = ok && g_kit.envInit(env) == VKT_OK;
  if (!ok) {
    if (env) g_kit.envClose(&env);
    dlclose(g_kit.lib);
    g_kit = Kit{};
    return EPROTO;
  }
  g_kit.env = env;
  return 0;
}

void tls_stop() {
  if (!g_kit.env) return;
  g_kit.envClose(&g_kit.env);
  // The kit stays loaded: OpenSSL keeps process-wide state.
}

// One step of the handshake on conn's descriptor (the I/O thread, when
// the descriptor is ready): the kit never waits, so a slow or silent
// client holds no thread. 1 done, 0 not yet (*wantWrite: it waits to
// write, else to read), -1 failed.
int tls_handshake_step(Conn* conn, bool* wantWrite) {
  *wantWrite = false;
  if (!g_kit.env) return -1;
  vkt_handle soc = conn->shaking;
  if (!soc) {
    if (g_kit.socOpen(g_kit.env, &soc) != VKT_OK) return -1;
    if (g_kit.setNumeric(soc, VKT_FD, conn->fd) != VKT_OK ||
        g_kit.setNumeric(soc, VKT_HANDSHAKE_NONBLOCKING, 1) != VKT_OK) {
      g_kit.socClose(&soc);
      return -1;
    }
    conn->shaking = soc;
  }
  int rc = g_kit.socInit(soc);
  if (rc == VKT_WOULD_BLOCK) {
    int wait = 0;
    g_kit.getNumeric(soc, VKT_HANDSHAKE_WAIT, &wait);
    *wantWrite = wait == 2;
    return 0;
  }
  conn->shaking = nullptr;
  if (rc != VKT_OK) {
    g_kit.socClose(&soc);
    return -1;
  }
  std::lock_guard<std::mutex> lock(conn->tlsMu);
  conn->tls = soc;
  conn->c->c_ssl = soc;
  return 1;
}

// recv/send with the secure socket when there is one: bytes moved, 0 at
// the end of the stream, -1 with errno (EAGAIN: not now).
ssize_t conn_recv(Conn* conn, char* buf, size_t len) {
  std::unique_lock<std::mutex> lock(conn->tlsMu);
  if (!conn->tls) {
    lock.unlock();
    return recv(conn->fd, buf, len, 0);
  }
  int n = 0;
  int rc = g_kit.socRead(conn->tls.load(), buf, static_cast<int>(len), &n);
  if (rc == VKT_OK) return n;
  errno = rc == VKT_WOULD_BLOCK ? EAGAIN : EIO;
  return -1;
}

ssize_t conn_send(Conn* conn, const char* buf, size_t len) {
  std::unique_lock<std::mutex> lock(conn->tlsMu);
  if (!conn->tls) {
    lock.unlock();
    return send(conn->fd, buf, len, MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  int n = 0;
  int rc = g_kit.socWrite(conn->tls.load(), const_cast<char*>(buf), static_cast<int>(len), &n);
  if (rc == VKT_OK) return n;
  if (rc == VKT_WOULD_BLOCK && n > 0) return n;
  errno = rc == VKT_WOULD_BLOCK ? EAGAIN : EIO;
  return -1;
}

void tls_close(Conn* conn) {
  std::lock_guard<std::mutex> lock(conn->tlsMu);
  vkt_handle soc = conn->tls.exchange(nullptr);
  if (soc) g_kit.socClose(&soc);
  if (conn->shaking) g_kit.socClose(&conn->shaking);
  if (conn->c) conn->c->c_ssl = nullptr;
}

}  // namespace frontend
