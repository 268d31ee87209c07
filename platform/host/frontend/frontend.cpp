// The listener: sockets, the I/O thread, the workers and the life of a
// client connection.
//
// One I/O thread accepts connections and reads them (epoll). Bytes are cut
// into messages by pdu_frame (a message past the maximum, or bytes that
// are no message, end that connection after a notice of disconnection)
// and decoded; each request joins its connection's queue. A connection
// with work is handed to the workers, which run its requests one after
// another; so a connection's answers come in the order of its requests,
// and many connections are served side by side. Abandon is acted on by
// the I/O thread at once. A connection whose queue is full is not read
// until the workers have caught up, so a client that floods requests is
// held back by its own socket. Answers are written by the worker that
// runs the operation; a client that takes no output for the write
// timeout is closed, so it ties up a worker for that long at most.
//
// Only the I/O thread closes descriptors; the end of a connection (the
// back ends' unbind, paged searches ended) runs as the last job of its
// queue, after the operation in progress.
#include "platform/host/frontend/include/frontend.h"

#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <arpa/inet.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/host/frontend/fe_conn.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/txn_flow.h"

FrontendSettings g_frontendSettings = {
    "127.0.0.1", nullptr, 8, 1u << 20, 4096, 16, 30, 0, 300, 3, 1, 3, 1, nullptr, nullptr, nullptr};

namespace frontend {

namespace {

constexpr uint64_t kWakeKey = ~0ULL;
constexpr uint64_t kListenerBit = 1ULL << 62;

struct Server {
  std::mutex mu;  // conns, jobs, closeList, resumeList
  std::condition_variable jobCv;
  std::deque<std::shared_ptr<Conn>> jobs;
  std::map<uint64_t, std::shared_ptr<Conn>> conns;
  std::vector<std::shared_ptr<Conn>> closeList;   // descriptors to close (I/O thread)
  std::vector<std::shared_ptr<Conn>> resumeList;  // to read again (I/O thread)
  std::vector<_portList> ports;
  int epfd = -1, wakefd = -1;
  std::thread io;
  std::vector<std::thread> workers;
  bool running = false;
  std::atomic<bool> stopping{false};
  bool workersStop = false;
  uint64_t nextId = 1;
};

Server g_server;
std::mutex g_lifeMutex;  // SocketStart / SocketStop

struct Counters {
  std::atomic<long> accepted{0}, open{0}, refused{0}, tooLarge{0}, malformed{0}, ops{0},
      writeTimeouts{0};
} g_counters;

void wake() {
  uint64_t one = 1;
  ssize_t n = write(g_server.wakefd, &one, sizeof one);
  (void)n;
}

void set_nonblocking(int fd) {
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

// Hands conn to the workers (the caller holds conn->mu and saw !running).
void schedule(const std::shared_ptr<Conn>& conn) {
  conn->running = true;
  {
    std::lock_guard<std::mutex> lock(g_server.mu);
    g_server.jobs.push_back(conn);
  }
  g_server.jobCv.notify_one();
}

// The I/O thread's read interest in conn.
void watch(Conn* conn, bool reading) {
  struct epoll_event ev = {};
  ev.events = (reading ? static_cast<uint32_t>(EPOLLIN) : 0u) | EPOLLRDHUP;
  ev.data.u64 = conn->id;
  epoll_ctl(g_server.epfd, EPOLL_CTL_MOD, conn->fd, &ev);
}

// Best effort: the notice goes out only when the socket takes it now.
void send_notice(Conn* conn, int rc, const char* text) {
  std::string msg;
  if (!encode_notice_of_disconnection(rc, text, &msg)) return;
  std::unique_lock<std::mutex> lock(conn->wmu, std::try_to_lock);
  if (!lock.owns_lock() || conn->writeFailed) return;
  ssize_t n = conn_send(conn, msg.data(), msg.size());
  (void)n;
}

}  // namespace

// Stops reading conn and queues its end (after the operation in progress).
// Called by the I/O thread and by the worker of an unbind; the first call
// wins.
void conn_close(const std::shared_ptr<Conn>& conn, bool runEnd, bool keepQueued) {
  std::lock_guard<std::mutex> lock(conn->mu);
  if (conn->closed) return;
  conn->closed = true;
  epoll_ctl(g_server.epfd, EPOLL_CTL_DEL, conn->fd, nullptr);
  // A client that only stopped sending still gets the answers to what it
  // sent; otherwise requests not started are dropped.
  if (keepQueued) {
    shutdown(conn->fd, SHUT_RD);
  } else {
    shutdown(conn->fd, SHUT_RDWR);
    conn->queue.clear();
  }
  if (!runEnd) return;
  auto end = std::make_unique<FeRequest>();
  end->tag = kTagConnectionEnd;
  conn->queue.push_back(std::move(end));
  if (!conn->running) schedule(conn);
}

// The last step of a connection (a worker): the descriptor goes to the I/O
// thread to be closed.
void conn_release(const std::shared_ptr<Conn>& conn) {
  {
    std::lock_guard<std::mutex> lock(g_server.mu);
    g_server.closeList.push_back(conn);
  }
  wake();
}

// A worker after a request: room in the queue again lets the I/O thread
// read the connection.
static void after_request(const std::shared_ptr<Conn>& conn) {
  std::lock_guard<std::mutex> lock(conn->mu);
  if (!conn->queue.empty()) {
    {
      std::lock_guard<std::mutex> l2(g_server.mu);
      g_server.jobs.push_back(conn);
    }
    g_server.jobCv.notify_one();
  } else {
    conn->running = false;
  }
  if (conn->paused && !conn->closed &&
      static_cast<int>(conn->queue.size()) < g_frontendSettings.maxQueuedPerConnection) {
    conn->paused = false;
    {
      std::lock_guard<std::mutex> l2(g_server.mu);
      g_server.resumeList.push_back(conn);
    }
    wake();
  }
}

bool conn_write(Conn* conn, const std::string& bytes) {
  std::lock_guard<std::mutex> lock(conn->wmu);
  if (conn->writeFailed) return false;
  const char* p = bytes.data();
  size_t left = bytes.size();
  int timeoutMs = g_frontendSettings.writeTimeoutSeconds * 1000;
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  while (left > 0) {
    ssize_t n = conn_send(conn, p, left);
    if (n > 0) {
      p += n;
      left -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      long spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
      if (spent < timeoutMs) {
        struct pollfd pfd = {conn->fd, POLLOUT, 0};
        int wait = static_cast<int>(timeoutMs - spent);
        poll(&pfd, 1, wait > 1000 ? 1000 : wait);
        if (!g_server.stopping) continue;
      } else {
        ++g_counters.writeTimeouts;
      }
    }
    // The client is gone or takes nothing: the connection ends.
    conn->writeFailed = true;
    shutdown(conn->fd, SHUT_RDWR);
    return false;
  }
  return true;
}

namespace {

}  // namespace

void conn_enqueue(const std::shared_ptr<Conn>& conn, std::unique_ptr<FeRequest> req) {
  std::lock_guard<std::mutex> lock(conn->mu);
  if (conn->closed) return;
  conn->queue.push_back(std::move(req));
  if (!conn->running) schedule(conn);
  if (static_cast<int>(conn->queue.size()) >= g_frontendSettings.maxQueuedPerConnection) {
    conn->paused = true;
    watch(conn.get(), false);
  }
}

namespace {

// Abandon: a queued request is dropped; one in progress is marked.
void abandon(const std::shared_ptr<Conn>& conn, int msgid) {
  {
    std::lock_guard<std::mutex> lock(conn->mu);
    for (auto it = conn->queue.begin(); it != conn->queue.end(); ++it)
      if ((*it)->msgid == msgid && (*it)->tag < kTagConnectionEnd) {
        conn->queue.erase(it);
        return;
      }
  }
  abandon_running(conn.get(), msgid);
}

// Cuts the read bytes into messages. False when the connection must end.
bool process_input(const std::shared_ptr<Conn>& conn) {
  std::string& in = conn->in;
  size_t off = 0;
  bool ok = true;
  while (ok && off < in.size()) {
    if (conn->paused || conn->closed) break;
    size_t total = 0;
    FrameResult fr = pdu_frame(reinterpret_cast<const unsigned char*>(in.data()) + off,
                               in.size() - off, g_frontendSettings.maxPduBytes, &total);
    if (fr == FRAME_NEED_MORE) break;
    if (fr == FRAME_TOO_LARGE) {
      ++g_counters.tooLarge;
      send_notice(conn.get(), 2, "request too large");
      ok = false;
      break;
    }
    if (fr == FRAME_MALFORMED) {
      ++g_counters.malformed;
      send_notice(conn.get(), 2, "malformed request");
      ok = false;
      break;
    }
    auto req = std::make_unique<FeRequest>();
    DecodeResult dr = pdu_decode(in.data() + off, total, req.get());
    // The bytes of a bind request (its password) do not stay in the buffer.
    if (req->tag == 0x60) explicit_bzero(&in[off], total);
    off += total;
    if (dr != DECODE_OK) {
      ++g_counters.malformed;
      send_notice(conn.get(), 2, dr == DECODE_UNKNOWN_OP ? "unknown operation" : "malformed request");
      ok = false;
      break;
    }
    conn->lastActivity = time(nullptr);
    if (req->tag == 0x50) {
      abandon(conn, req->abandonId);
      continue;
    }
    // Nothing after an unbind is read; after StartTLS only once the
    // handshake is done.
    bool stopReading = req->tag == 0x42 || (req->tag == 0x77 && req->oid == kStartTlsOid);
    conn_enqueue(conn, std::move(req));
    if (stopReading) {
      std::lock_guard<std::mutex> lock(conn->mu);
      conn->paused = true;
      if (!conn->closed) watch(conn.get(), false);
      break;
    }
  }
  in.erase(0, off);
  // A large request leaves no large buffer behind on an idle connection.
  if (in.capacity() > 65536 && in.size() < 4096) in.shrink_to_fit();
  return ok;
}

void on_readable(const std::shared_ptr<Conn>& conn) {
  char buf[65536];
  // A secure socket may hold decrypted bytes the descriptor no longer
  // signals: it is read until it has nothing.
  for (int rounds = 0; rounds < 16; ++rounds) {
    if (conn->paused || conn->closed) return;
    ssize_t n = conn_recv(conn.get(), buf, sizeof buf);
    if (n > 0) {
      conn->in.append(buf, static_cast<size_t>(n));
      if (!process_input(conn)) {
        conn_close(conn, true);
        return;
      }
      if (static_cast<size_t>(n) < sizeof buf && !conn->tls) return;
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    conn_close(conn, true, n == 0);
    return;
  }
}

void on_accept(_portList& port) {
  for (int i = 0; i < 64; ++i) {
    struct sockaddr_storage ss;
    socklen_t sl = sizeof ss;
    int fd = accept4(port.sd, reinterpret_cast<struct sockaddr*>(&ss), &sl,
                     SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    if (g_server.stopping || g_counters.open.load() >= g_frontendSettings.maxConnections) {
      ++g_counters.refused;
      close(fd);
      continue;
    }
    ++g_counters.accepted;
    ++g_counters.open;
    auto conn = std::make_shared<Conn>();
    conn->fd = fd;
    conn->local = (port.flags & 1) != 0;
    if (ss.ss_family == AF_INET) {
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    {
      std::lock_guard<std::mutex> lock(g_server.mu);
      conn->id = g_server.nextId++;
      g_server.conns[conn->id] = conn;
    }
    bool ssl = (port.flags & 2) != 0;
    conn_setup(conn.get(), &ss, port.port, ssl);
    struct epoll_event ev = {};
    // An ldaps connection is read once a worker has shaken hands.
    ev.events = (ssl ? 0u : static_cast<uint32_t>(EPOLLIN)) | EPOLLRDHUP;
    ev.data.u64 = conn->id;
    epoll_ctl(g_server.epfd, EPOLL_CTL_ADD, fd, &ev);
    if (ssl) {
      conn->paused = true;
      auto req = std::make_unique<FeRequest>();
      req->tag = kTagTlsAccept;
      conn_enqueue(conn, std::move(req));
    }
  }
}

// Descriptors of ended connections are closed here, and only here.
void io_housekeeping() {
  std::vector<std::shared_ptr<Conn>> closing, resume;
  {
    std::lock_guard<std::mutex> lock(g_server.mu);
    closing.swap(g_server.closeList);
    resume.swap(g_server.resumeList);
  }
  for (auto& c : closing) {
    tls_close(c.get());
    close(c->fd);
    c->fd = -1;
    --g_counters.open;
    std::lock_guard<std::mutex> lock(g_server.mu);
    g_server.conns.erase(c->id);
  }
  for (auto& c : resume) {
    if (c->closed) continue;
    if (!process_input(c)) {
      conn_close(c, true);
      continue;
    }
    if (!c->paused) {
      watch(c.get(), true);
      if (c->tls) on_readable(c);
    }
  }
}

void idle_sweep() {
  std::vector<std::shared_ptr<Conn>> all;
  {
    std::lock_guard<std::mutex> lock(g_server.mu);
    for (auto& kv : g_server.conns) all.push_back(kv.second);
  }
  time_t now = time(nullptr);
  for (auto& c : all) {
    bool idle = g_frontendSettings.idleTimeoutSeconds > 0 &&
                now - c->lastActivity > g_frontendSettings.idleTimeoutSeconds;
    if (idle || g_server.stopping) {
      const char* cause = nullptr;
      if (idle)
        send_notice(c.get(), 51, "idle connection closed");
      else if (slapi_server_end_status(&cause))  // a back end ends the server: clients learn why
        send_notice(c.get(), 52, cause ? cause : "the server is ending");
      conn_close(c, true);
    } else {
      conn_sweep_paged(c, now);
    }
  }
}

void io_loop() {
  struct epoll_event evs[128];
  time_t lastSweep = time(nullptr);
  bool listenersClosed = false;
  for (;;) {
    int n = epoll_wait(g_server.epfd, evs, 128, 500);
    for (int i = 0; i < n; ++i) {
      uint64_t key = evs[i].data.u64;
      if (key == kWakeKey) {
        uint64_t v;
        ssize_t r = read(g_server.wakefd, &v, sizeof v);
        (void)r;
        continue;
      }
      if (key & kListenerBit) {
        size_t idx = static_cast<size_t>(key & ~kListenerBit);
        if (idx < g_server.ports.size() && !g_server.stopping) on_accept(g_server.ports[idx]);
        continue;
      }
      std::shared_ptr<Conn> conn;
      {
        std::lock_guard<std::mutex> lock(g_server.mu);
        auto it = g_server.conns.find(key);
        if (it != g_server.conns.end()) conn = it->second;
      }
      if (!conn) continue;
      if (evs[i].events & EPOLLIN) on_readable(conn);
      if (evs[i].events & (EPOLLHUP | EPOLLERR | EPOLLRDHUP)) {
        // Bytes read before the hang-up are still answered when they were
        // whole requests; the end runs after them.
        if (!conn->paused) on_readable(conn);
        conn_close(conn, true, true);
      }
    }
    io_housekeeping();
    time_t now = time(nullptr);
    if (g_server.stopping && !listenersClosed) {
      for (auto& p : g_server.ports) {
        epoll_ctl(g_server.epfd, EPOLL_CTL_DEL, p.sd, nullptr);
        close(p.sd);
        if (p.flags & 1 && p.socketPath) unlink(p.socketPath);
        p.sd = -1;
      }
      listenersClosed = true;
      idle_sweep();
    }
    if (now != lastSweep) {
      lastSweep = now;
      idle_sweep();
      // Client transactions past their time limit are rolled back even when
      // their connection is silent.
      if (now % 5 == 0) txn_flow_expire(now);
    }
    if (g_server.stopping) {
      std::lock_guard<std::mutex> lock(g_server.mu);
      if (g_server.conns.empty() && g_server.closeList.empty()) break;
    }
  }
}

constexpr size_t kTrimAfterBytes = 64 * 1024;

void worker_loop() {
  for (;;) {
    std::shared_ptr<Conn> conn;
    {
      std::unique_lock<std::mutex> lock(g_server.mu);
      g_server.jobCv.wait(lock, [] { return g_server.workersStop || !g_server.jobs.empty(); });
      if (g_server.jobs.empty()) return;
      conn = g_server.jobs.front();
      g_server.jobs.pop_front();
    }
    std::unique_ptr<FeRequest> req;
    {
      std::lock_guard<std::mutex> lock(conn->mu);
      if (!conn->queue.empty()) {
        req = std::move(conn->queue.front());
        conn->queue.pop_front();
      }
    }
    if (req) {
      ++g_counters.ops;
      const size_t bytes = req->pduBytes;
      run_request(conn, std::move(req));
      // What a large request took (its texts, the back end's statements)
      // goes back to the system, not kept by the allocator for the life of
      // the process.
      if (bytes > kTrimAfterBytes) malloc_trim(0);
    }
    after_request(conn);
  }
}

int listen_tcp(const char* addr, int port, int* outPort) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, addr ? addr : "127.0.0.1", &sa.sin_addr) != 1) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 1024) != 0) {
    int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  socklen_t sl = sizeof sa;
  getsockname(fd, reinterpret_cast<struct sockaddr*>(&sa), &sl);
  *outPort = ntohs(sa.sin_port);
  set_nonblocking(fd);
  return fd;
}

int listen_local(const char* path) {
  struct sockaddr_un sa = {};
  if (strlen(path) >= sizeof sa.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sa.sun_family = AF_UNIX;
  strcpy(sa.sun_path, path);
  // Only a stale socket of ours is replaced, never another kind of file.
  struct stat st;
  if (lstat(path, &st) == 0 && S_ISSOCK(st.st_mode)) unlink(path);
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 1024) != 0) {
    int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  set_nonblocking(fd);
  return fd;
}

}  // namespace

bool server_stopping() { return g_server.stopping; }

}  // namespace frontend

using namespace frontend;

extern "C" {

int InitPortList(_portList** list, SocketConfig* cfg) {
  if (!list || !cfg) return EINVAL;
  std::vector<_portList> ports;
  auto fail = [&](int e) {
    for (auto& p : ports) {
      close(p.sd);
      free(p.socketPath);
    }
    return e ? e : EIO;
  };
  if (cfg->port >= 0) {
    int port = 0;
    int fd = listen_tcp(g_frontendSettings.bindAddress, cfg->port, &port);
    if (fd < 0) return fail(errno);
    ports.push_back({port, nullptr, fd, 0, 0});
  }
  bool ssl = cfg->securityMode == SOCKET_SECURITY_SSL || cfg->securityMode == SOCKET_SECURITY_SSLONLY ||
             cfg->securityMode == SOCKET_SECURITY_SSLTLS;
  if (ssl && cfg->securePort >= 0) {
    int port = 0;
    int fd = listen_tcp(g_frontendSettings.bindAddress, cfg->securePort, &port);
    if (fd < 0) return fail(errno);
    ports.push_back({port, nullptr, fd, 2, 0});
  }
  if (g_frontendSettings.localSocket) {
    int fd = listen_local(g_frontendSettings.localSocket);
    if (fd < 0) return fail(errno);
    ports.push_back({0, strdup(g_frontendSettings.localSocket), fd, 1, 0});
  }
  auto* out = static_cast<_portList*>(calloc(ports.size() + 1, sizeof(_portList)));
  if (!out) return fail(ENOMEM);
  for (size_t i = 0; i < ports.size(); ++i) out[i] = ports[i];
  out[ports.size()].sd = -2;
  *list = out;
  return 0;
}

int SocketStart(_portList* list, int threads) {
  std::lock_guard<std::mutex> life(g_lifeMutex);
  if (g_server.running) return 1;
  if (!list) return EINVAL;
  g_server.ports.clear();
  for (_portList* p = list; p->sd != -2; ++p)
    if (p->sd >= 0) g_server.ports.push_back(*p);
  free(list);
  g_server.epfd = epoll_create1(EPOLL_CLOEXEC);
  g_server.wakefd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (g_server.epfd < 0 || g_server.wakefd < 0) return errno;
  struct epoll_event ev = {};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeKey;
  epoll_ctl(g_server.epfd, EPOLL_CTL_ADD, g_server.wakefd, &ev);
  for (size_t i = 0; i < g_server.ports.size(); ++i) {
    ev.events = EPOLLIN;
    ev.data.u64 = kListenerBit | i;
    epoll_ctl(g_server.epfd, EPOLL_CTL_ADD, g_server.ports[i].sd, &ev);
  }
  if (gSocketConfig.keyRingFile) {
    int rc = tls_start(&gSocketConfig);
    if (rc != 0) {
      close(g_server.epfd);
      close(g_server.wakefd);
      return rc;
    }
  }
  frontend_register_controls();
  g_server.stopping = false;
  g_server.workersStop = false;
  g_server.running = true;
  if (threads) {
    g_server.io = std::thread(io_loop);
    int n = g_frontendSettings.workers > 0 ? g_frontendSettings.workers : 1;
    for (int i = 0; i < n; ++i) g_server.workers.emplace_back(worker_loop);
  }
  return 0;
}

void SocketStop(void) {
  std::lock_guard<std::mutex> life(g_lifeMutex);
  if (!g_server.running) return;
  g_server.stopping = true;
  wake();
  if (g_server.io.joinable()) g_server.io.join();
  {
    std::lock_guard<std::mutex> lock(g_server.mu);
    g_server.workersStop = true;
  }
  g_server.jobCv.notify_all();
  for (auto& t : g_server.workers) t.join();
  g_server.workers.clear();
  for (auto& p : g_server.ports) {
    if (p.sd >= 0) close(p.sd);
    free(p.socketPath);
  }
  g_server.ports.clear();
  close(g_server.epfd);
  close(g_server.wakefd);
  g_server.epfd = g_server.wakefd = -1;
  tls_stop();
  g_server.running = false;
}

int SocketPort(int ssl) {
  for (auto& p : g_server.ports)
    if (!(p.flags & 1) && ((p.flags & 2) != 0) == (ssl != 0)) return p.port;
  return 0;
}

void SocketStats(FrontendStats* out) {
  if (!out) return;
  out->connectionsAccepted = g_counters.accepted;
  out->connectionsOpen = g_counters.open;
  out->connectionsRefused = g_counters.refused;
  out->pdusTooLarge = g_counters.tooLarge;
  out->pdusMalformed = g_counters.malformed;
  out->operations = g_counters.ops;
  out->writeTimeouts = g_counters.writeTimeouts;
}

}  // extern "C"
