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
// held back by its own socket. Answers go into the connection's output:
// the worker writes what the socket takes at once, the I/O thread the
// rest as the socket has room, so no thread waits for a client. A
// connection whose output is full gets its next request run only once the
// output has room; a client that takes no output for the write timeout is
// closed.
//
// Only the I/O thread closes descriptors; the end of a connection (the
// back ends' unbind, paged searches ended) runs as the last job of its
// queue, after the operation in progress.
#include "server/frontend/include/frontend.h"

#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <arpa/inet.h>
#include <poll.h>
#include <stdio.h>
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
#include <chrono>
#include <functional>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "server/frontend/fe_conn.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/txn_flow.h"

FrontendSettings g_frontendSettings = {
    "127.0.0.1", nullptr, 8, 1u << 20, 4096, 16, 30, 0, 300, 3, 0, 3, 0, nullptr, nullptr, nullptr,
    0, 4u << 20, 256u << 20, 4096, 100000, 2, 30, 250, 8000, 1u << 20, 0, 0, 16};

namespace frontend {

namespace {

constexpr uint64_t kWakeKey = ~0ULL;
constexpr uint64_t kListenerBit = 1ULL << 62;

// Threads that run queued jobs: the workers (client operations), the host
// thread (ends of connections, paged searches not continued, abandon and
// the transaction expiry: work that must not wait for a free worker).
struct JobPool {
  std::mutex mu;
  std::condition_variable cv, exitCv;
  std::deque<std::function<void()>> jobs;
  std::vector<std::thread> threads;
  bool stop = false;
  int exited = 0;
  // Jobs queued, and stop, as a thread that looks without the mutex sees them.
  std::atomic<size_t> queued{0};
  std::atomic<bool> stopping{false};
  // Threads looking for a job without the mutex: each takes one before it
  // sleeps, so a job they can take needs no wake-up.
  std::atomic<size_t> spinning{0};
  // How long a thread that has run a job looks for the next one before it
  // sleeps: a client with one request in flight sends its next soon after
  // its answer, and a sleeping thread would have to be woken for it.
  std::chrono::microseconds spin{0};

  void post(std::function<void()> fn) {
    size_t n;
    {
      std::lock_guard<std::mutex> lock(mu);
      jobs.push_back(std::move(fn));
      n = jobs.size();
      queued.store(n);
    }
    if (n > spinning.load()) cv.notify_one();
  }
  void start(int n, std::chrono::microseconds spinFor = std::chrono::microseconds(0)) {
    stop = false;
    stopping = false;
    exited = 0;
    spin = spinFor;
    for (int i = 0; i < n; ++i) threads.emplace_back([this] { loop(); });
  }
  // Returns when a job is queued, at stop, or after spin; the caller then
  // looks under the mutex (a job posted meanwhile, not signalled, is seen).
  void awaitJob() {
    spinning.fetch_add(1);
    const auto until = std::chrono::steady_clock::now() + spin;
    while (queued.load() == 0 && !stopping.load(std::memory_order_relaxed) &&
           std::chrono::steady_clock::now() < until) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    spinning.fetch_sub(1);
  }
  void loop() {
    bool ran = false;
    for (;;) {
      std::function<void()> fn;
      if (ran && spin.count() > 0) awaitJob();
      {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [this] { return stop || !jobs.empty(); });
        if (jobs.empty()) break;
        fn = std::move(jobs.front());
        jobs.pop_front();
        queued.store(jobs.size());
      }
      fn();
      ran = true;
    }
    std::lock_guard<std::mutex> lock(mu);
    ++exited;
    exitCv.notify_all();
  }
  // Ends the threads once their jobs are done; those still busy at the
  // deadline are left to finish on their own (the process is stopping).
  // false when some were left.
  bool finish(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mu);
    stop = true;
    stopping = true;
    cv.notify_all();
    size_t n = threads.size();
    bool all = exitCv.wait_until(lock, deadline, [&] { return static_cast<size_t>(exited) == n; });
    lock.unlock();
    for (auto& t : threads) {
      if (all)
        t.join();
      else
        t.detach();
    }
    threads.clear();
    jobs.clear();
    return all;
  }
};

struct Server {
  std::mutex mu;  // conns, closeList, resumeList, heldList, bindHolds
  std::map<uint64_t, std::shared_ptr<Conn>> conns;
  std::vector<std::shared_ptr<Conn>> closeList;   // descriptors to close (I/O thread)
  std::vector<std::shared_ptr<Conn>> resumeList;  // to read again (I/O thread)
  std::vector<std::shared_ptr<Conn>> heldList;    // paused for the total of queued bytes
  std::vector<uint64_t> flushList;                // output for the I/O thread to write
  std::vector<std::pair<int64_t, std::shared_ptr<Conn>>> timed;  // to run again at a time (ms)
  struct AddrFailures {
    int count = 0;
    int64_t until = 0;  // ms
  };
  std::map<std::string, AddrFailures> bindFailures;  // failed administrator binds by address
  std::map<std::string, int> perAddress;  // open connections by client address (I/O thread)
  std::vector<_portList> ports;
  int epfd = -1, wakefd = -1;
  std::thread io;
  JobPool workers, host;
  bool running = false;
  std::atomic<bool> stopping{false};
  std::atomic<size_t> queuedBytes{0};
  uint64_t nextId = 1;
};

Server g_server;
std::mutex g_lifeMutex;

int64_t now_ms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}  // SocketStart / SocketStop

struct Counters {
  std::atomic<long> accepted{0}, open{0}, refused{0}, tooLarge{0}, malformed{0}, ops{0},
      writeTimeouts{0}, reaped{0};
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

constexpr size_t kTrimAfterBytes = 64 * 1024;

size_t output_limit() {
  size_t n = g_frontendSettings.maxOutputBytesPerConnection;
  return n > 0 ? n : (1u << 20);
}

// Requests the host makes itself run on the host thread, the others on
// the workers.
bool host_job(const FeRequest& r) { return r.tag >= kTagConnectionEnd; }

void run_next(const std::shared_ptr<Conn>& conn);

// Hands conn to the thread for its next request (the caller holds
// conn->mu, saw a request queued and set running). A connection held
// after failed administrator binds (a bind: also its address) waits on the
// I/O thread's timer list, holding no thread.
void dispatch(const std::shared_ptr<Conn>& conn) {
  const FeRequest& next = *conn->queue.front().req;
  if (host_job(next)) return g_server.host.post([conn] { run_next(conn); });
  // A client that does not take its answers gets no more until it does:
  // the I/O thread goes on once the output has room (no thread waits).
  if (!conn->gone && conn->outBytes.load() >= output_limit()) {
    conn->outHeld = true;
    return;
  }
  if (!g_server.stopping) {
    int64_t hold = conn->holdUntil;
    std::lock_guard<std::mutex> lock(g_server.mu);
    if (next.tag == 0x60) {
      auto it = g_server.bindFailures.find(conn->ip);
      if (it != g_server.bindFailures.end() && it->second.until > hold) hold = it->second.until;
    }
    if (hold > now_ms()) {
      g_server.timed.emplace_back(hold, conn);
      return;
    }
  }
  g_server.workers.post([conn] { run_next(conn); });
}

// Hands conn to a thread (the caller holds conn->mu and saw !running).
void schedule(const std::shared_ptr<Conn>& conn) {
  conn->running = true;
  dispatch(conn);
}

// Tells epoll what the I/O thread waits for on conn (the I/O thread): to
// read (never once it is closed) and to write. A closed connection is
// taken out of epoll; one that still has to write is put back.
void set_events(Conn* conn) {
  struct epoll_event ev = {};
  bool in = conn->epIn && !conn->closed;
  ev.events = (in ? static_cast<uint32_t>(EPOLLIN | EPOLLRDHUP) : 0u) | (conn->epOut ? EPOLLOUT : 0u);
  ev.data.u64 = conn->id;
  // (epoll reports a hang-up even when asked for nothing.)
  if (ev.events == 0 && conn->closed) {
    epoll_ctl(g_server.epfd, EPOLL_CTL_DEL, conn->fd, nullptr);
    return;
  }
  if (epoll_ctl(g_server.epfd, EPOLL_CTL_MOD, conn->fd, &ev) != 0 && errno == ENOENT && ev.events)
    epoll_ctl(g_server.epfd, EPOLL_CTL_ADD, conn->fd, &ev);
}

// The I/O thread's read interest in conn (a paused connection is not
// told of its hang-up either: that is seen when it is read again).
void watch(Conn* conn, bool reading) {
  conn->epIn = reading;
  set_events(conn);
}

void append_locked(Conn* conn, const std::string& bytes);
bool push_locked(Conn* conn, std::unique_lock<std::mutex>& lock);

// Best effort: the notice goes after the answers already waiting, unless
// they fill the output or a writer holds it.
void send_notice(Conn* conn, int rc, const char* text) {
  std::string msg;
  if (!encode_notice_of_disconnection(rc, text, &msg)) return;
  std::unique_lock<std::mutex> lock(conn->wmu, std::try_to_lock);
  if (!lock.owns_lock() || conn->writeFailed || conn->outBytes >= output_limit()) return;
  append_locked(conn, msg);
  push_locked(conn, lock);
}

// Takes the queued client requests off conn (the caller holds conn->mu);
// the host's own jobs (its end) stay.
void drop_queued_locked(Conn* conn) {
  for (auto it = conn->queue.begin(); it != conn->queue.end();) {
    if (host_job(*it->req)) {
      ++it;
      continue;
    }
    conn->queuedBytes -= it->bytes;
    g_server.queuedBytes -= it->bytes;
    it = conn->queue.erase(it);
  }
}

bool queue_full_locked(const Conn* conn) {
  return static_cast<int>(conn->queue.size()) >= g_frontendSettings.maxQueuedPerConnection ||
         conn->queuedBytes >= g_frontendSettings.maxQueuedBytesPerConnection;
}

bool total_full() { return g_server.queuedBytes.load() >= g_frontendSettings.maxQueuedBytesTotal; }

// What a decoded request holds: its message and a string per value.
size_t request_bytes(const FeRequest& r, size_t pduBytes) {
  size_t strings = r.attrs.size() + r.controls.size();
  for (const auto& m : r.mods) strings += 1 + m.values.size();
  return pduBytes + sizeof(FeRequest) + strings * 48;
}

}  // namespace

// Stops reading conn and queues its end (after the operation in progress).
// Called by the I/O thread and by the worker of an unbind; the first call
// wins.
void conn_close(const std::shared_ptr<Conn>& conn, bool runEnd, bool keepQueued) {
  std::lock_guard<std::mutex> lock(conn->mu);
  if (conn->closed) {
    // Closed after a half-close, and now the client is gone as well.
    if (!keepQueued) {
      conn->gone = true;
      drop_queued_locked(conn.get());
    }
    return;
  }
  conn->closed = true;
  epoll_ctl(g_server.epfd, EPOLL_CTL_DEL, conn->fd, nullptr);
  // A client that only stopped sending still gets the answers to what it
  // sent; otherwise requests not started are dropped.
  if (keepQueued) {
    shutdown(conn->fd, SHUT_RD);
  } else {
    // Answers already waiting still go out (after an unbind, a notice).
    shutdown(conn->fd, conn->outBytes > 0 ? SHUT_RD : SHUT_RDWR);
    conn->gone = true;
    drop_queued_locked(conn.get());
  }
  if (!runEnd || conn->ended) return;
  auto end = std::make_unique<FeRequest>();
  end->tag = kTagConnectionEnd;
  conn->queue.push_back({std::move(end), 0});
  if (!conn->running) schedule(conn);
}

// True for the first caller only: a connection ends once (the unbind and
// the end queued when the client then closed would both end it).
bool conn_claim_end(Conn* conn) {
  std::lock_guard<std::mutex> lock(conn->mu);
  if (conn->ended) return false;
  conn->ended = true;
  return true;
}

// The last step of a connection: the descriptor goes to the I/O thread to
// be closed.
void conn_release(const std::shared_ptr<Conn>& conn) {
  {
    std::lock_guard<std::mutex> lock(g_server.mu);
    g_server.closeList.push_back(conn);
  }
  wake();
}

void post_host_job(std::function<void()> fn) { g_server.host.post(std::move(fn)); }

namespace {

// Lets the I/O thread read conn again (the caller holds conn->mu).
void resume_locked(const std::shared_ptr<Conn>& conn) {
  conn->paused = false;
  conn->heldByTotal = false;
  {
    std::lock_guard<std::mutex> l2(g_server.mu);
    g_server.resumeList.push_back(conn);
  }
  wake();
}

// The connections paused for the total go on once it has room.
void release_held() {
  if (total_full()) return;
  std::vector<std::shared_ptr<Conn>> held;
  {
    std::lock_guard<std::mutex> lock(g_server.mu);
    held.swap(g_server.heldList);
  }
  for (auto& c : held) {
    std::lock_guard<std::mutex> lock(c->mu);
    if (c->heldByTotal && c->paused && !c->closed && !c->heldForTls && !queue_full_locked(c.get()))
      resume_locked(c);
  }
}

// After a request (and after a handshake): conn goes to the thread for its
// next request, or rests; room in the queue again lets the I/O thread read
// it.
void after_request(const std::shared_ptr<Conn>& conn) {
  {
    std::lock_guard<std::mutex> lock(conn->mu);
    if (!conn->queue.empty()) {
      dispatch(conn);
    } else {
      conn->running = false;
    }
    if (conn->paused && !conn->closed && !conn->heldForTls && !queue_full_locked(conn.get())) {
      if (!total_full()) {
        resume_locked(conn);
      } else if (!conn->heldByTotal) {
        conn->heldByTotal = true;
        std::lock_guard<std::mutex> l2(g_server.mu);
        g_server.heldList.push_back(conn);
      }
    }
  }
  release_held();
}

// A connection in the administrator's room that is not bound as one after
// its first request is closed (a bind sets who it is, set_identity).
void note_identity(const std::shared_ptr<Conn>& conn) {
  if (conn->reserve && !conn->admin && !conn->closed) {
    send_notice(conn.get(), 51, "the server is busy");
    conn_close(conn, true);
  }
}

void run_next(const std::shared_ptr<Conn>& conn) {
  std::unique_ptr<FeRequest> req;
  {
    std::lock_guard<std::mutex> lock(conn->mu);
    if (!conn->queue.empty()) {
      req = std::move(conn->queue.front().req);
      conn->queuedBytes -= conn->queue.front().bytes;
      g_server.queuedBytes -= conn->queue.front().bytes;
      conn->queue.pop_front();
    }
  }
  // The work of a client that is gone, or of a stopping server, is not
  // done; the host's own jobs are.
  if (req && (host_job(*req) || (!conn->gone && !g_server.stopping))) {
    const bool client = !host_job(*req);
    if (client) ++g_counters.ops;
    const size_t bytes = req->pduBytes;
    run_request(conn, std::move(req));
    if (client) note_identity(conn);
    // What a large request took (its texts, the back end's statements)
    // goes back to the system, not kept by the allocator for the life of
    // the process.
    if (bytes > kTrimAfterBytes) malloc_trim(0);
  }
  after_request(conn);
}

}  // namespace

namespace {

// A search's entries go out in batches of this size: one system call for
// many entries, not one each.
constexpr size_t kWriteBatchBytes = 64 * 1024;
// The most one send is given.
constexpr size_t kMaxSend = 1u << 20;

// The I/O thread is to write conn's output as the socket has room.
void ask_flush(Conn* conn) {
  {
    std::lock_guard<std::mutex> lock(g_server.mu);
    g_server.flushList.push_back(conn->id);
  }
  wake();
}

// The connection failed (the caller holds lock on conn->wmu, which is
// given up): nothing more goes out, and what it still had queued is not
// done.
void write_failed_locked(Conn* conn, std::unique_lock<std::mutex>& lock) {
  conn->writeFailed = true;
  std::string().swap(conn->out);
  conn->outOff = 0;
  conn->outBytes = 0;
  shutdown(conn->fd, SHUT_RDWR);
  lock.unlock();
  conn->gone = true;
  std::lock_guard<std::mutex> ql(conn->mu);
  drop_queued_locked(conn);
}

// Writes what the socket takes now, never waiting (the caller holds lock
// on conn->wmu). False when the connection failed (lock given up).
bool push_locked(Conn* conn, std::unique_lock<std::mutex>& lock) {
  if (conn->writeFailed) return false;
  while (conn->outOff < conn->out.size()) {
    size_t left = conn->out.size() - conn->outOff;
    // A secure write that would block is tried again with the same bytes
    // and no fewer of them (the kit lets the buffer move).
    ssize_t n = conn_send(conn, conn->out.data() + conn->outOff, left < kMaxSend ? left : kMaxSend);
    if (n > 0) {
      conn->outOff += static_cast<size_t>(n);
      conn->outProgress = time(nullptr);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // The client is gone.
    write_failed_locked(conn, lock);
    return false;
  }
  if (conn->outOff == conn->out.size()) {
    conn->outOff = 0;
    // The buffer is used again by the next answers, unless it grew large.
    if (conn->out.capacity() > 2 * kWriteBatchBytes)
      std::string().swap(conn->out);
    else
      conn->out.clear();
  } else if (conn->outOff >= kWriteBatchBytes && conn->outOff * 2 >= conn->out.size()) {
    conn->out.erase(0, conn->outOff);
    conn->outOff = 0;
  }
  conn->outBytes = conn->out.size() - conn->outOff;
  return true;
}

void append_locked(Conn* conn, const std::string& bytes) {
  // The write timeout counts from when output begins to wait.
  if (conn->outOff == conn->out.size()) conn->outProgress = time(nullptr);
  conn->out.append(bytes);
  conn->outBytes = conn->out.size() - conn->outOff;
}

// A worker's write: what the socket takes now; the rest is the I/O
// thread's to write (once it has been asked, it writes until all is out).
bool push_or_hand_over(Conn* conn, std::unique_lock<std::mutex>& lock) {
  if (conn->flushAsked) return true;
  if (!push_locked(conn, lock)) return false;
  bool ask = conn->outBytes > 0;
  if (ask) conn->flushAsked = true;
  lock.unlock();
  if (ask) ask_flush(conn);
  return true;
}

}  // namespace

bool conn_write(Conn* conn, const std::string& bytes) {
  std::unique_lock<std::mutex> lock(conn->wmu);
  if (conn->writeFailed) return false;
  append_locked(conn, bytes);
  return push_or_hand_over(conn, lock);
}

bool conn_write_batched(Conn* conn, const std::string& bytes) {
  std::unique_lock<std::mutex> lock(conn->wmu);
  if (conn->writeFailed) return false;
  append_locked(conn, bytes);
  if (conn->outBytes < kWriteBatchBytes) return true;
  return push_or_hand_over(conn, lock);
}

bool conn_flush(Conn* conn) {
  std::unique_lock<std::mutex> lock(conn->wmu);
  if (conn->writeFailed) return false;
  if (conn->outBytes == 0) return true;
  return push_or_hand_over(conn, lock);
}

static void conn_enqueue(const std::shared_ptr<Conn>& conn, std::unique_ptr<FeRequest> req, size_t bytes) {
  std::lock_guard<std::mutex> lock(conn->mu);
  if (conn->closed) return;
  conn->queue.push_back({std::move(req), bytes});
  conn->queuedBytes += bytes;
  g_server.queuedBytes += bytes;
  if (!conn->running) schedule(conn);
  if (queue_full_locked(conn.get())) {
    conn->paused = true;
    watch(conn.get(), false);
  } else if (total_full()) {
    conn->paused = true;
    watch(conn.get(), false);
    // The connection is read again when the total has room; one with no
    // work of its own is woken by the others' progress.
    conn->heldByTotal = true;
    std::lock_guard<std::mutex> l2(g_server.mu);
    g_server.heldList.push_back(conn);
  }
}

void conn_enqueue(const std::shared_ptr<Conn>& conn, std::unique_ptr<FeRequest> req) {
  conn_enqueue(conn, std::move(req), 0);
}

namespace {

// Abandon: a queued request is dropped; one in progress is marked, and
// its back end told on the host thread.
void abandon(const std::shared_ptr<Conn>& conn, int msgid) {
  {
    std::lock_guard<std::mutex> lock(conn->mu);
    for (auto it = conn->queue.begin(); it != conn->queue.end(); ++it)
      if (it->req->msgid == msgid && !host_job(*it->req)) {
        conn->queuedBytes -= it->bytes;
        g_server.queuedBytes -= it->bytes;
        conn->queue.erase(it);
        return;
      }
  }
  post_host_job([conn, msgid] { abandon_running(conn.get(), msgid); });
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
    // handshake is done (what the client sent meanwhile is no request).
    bool unbind = req->tag == 0x42;
    bool startTls = req->tag == 0x77 && req->oid == kStartTlsOid;
    size_t bytes = request_bytes(*req, total);
    if (unbind || startTls) {
      // Paused before it is queued: its worker may be done before this
      // thread looks again, and must find the pause to lift it.
      std::lock_guard<std::mutex> lock(conn->mu);
      conn->heldForTls = startTls;
      conn->paused = true;
      if (!conn->closed) watch(conn.get(), false);
    }
    conn_enqueue(conn, std::move(req), bytes);
    if (unbind || startTls) {
      if (startTls) off = in.size();
      break;
    }
  }
  in.erase(0, off);
  // A large request leaves no large buffer behind on an idle connection.
  if (in.capacity() > 65536 && in.size() < 4096) in.shrink_to_fit();
  return ok;
}

void on_readable(const std::shared_ptr<Conn>& conn);

// Takes the handshake of conn a step further (the I/O thread, when the
// descriptor is ready): the kit never waits, so a silent or slow client
// holds no thread, and the handshake's deadline ends it.
void handshake_step(const std::shared_ptr<Conn>& conn) {
  if (conn->closed || conn->fd < 0) return;
  if (conn->outBytes > 0) {
    // The StartTLS response goes out first.
    conn->epIn = false;
    conn->epOut = true;
    set_events(conn.get());
    return;
  }
  {
    // Not while a job of the connection runs (its end, or the StartTLS
    // response): the job lets reading go on when it is done.
    std::lock_guard<std::mutex> lock(conn->mu);
    if (conn->running) {
      conn->paused = true;
      watch(conn.get(), false);
      return;
    }
  }
  conn->tlsState = kTlsShaking;
  bool wantWrite = false;
  int r = tls_handshake_step(conn.get(), &wantWrite);
  if (r == 0) {
    conn->epIn = !wantWrite;
    conn->epOut = wantWrite;
    set_events(conn.get());
    return;
  }
  conn->c->c_tls_pending = 0;
  conn->c->c_tls_active = r > 0 ? 1 : 0;
  conn->tlsState = kTlsNone;
  conn->epOut = false;
  if (r < 0) {
    conn_close(conn, true);
    return;
  }
  watch(conn.get(), true);
  // The client's first request may have come with its last handshake bytes.
  on_readable(conn);
}

void on_readable(const std::shared_ptr<Conn>& conn) {
  if (conn->tlsState != kTlsNone) return handshake_step(conn);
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
    // The end of the client's stream: what it sent is answered (a
    // half-closed client still reads), then the connection ends.
    conn_close(conn, true, n == 0);
    return;
  }
}

// The client address of a peer, as the connection's record gives it.
std::string address_of(const struct sockaddr_storage& ss) {
  char ip[INET6_ADDRSTRLEN] = "";
  if (ss.ss_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const struct sockaddr_in*>(&ss)->sin_addr, ip, sizeof ip);
  else if (ss.ss_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const struct sockaddr_in6*>(&ss)->sin6_addr, ip, sizeof ip);
  return ip;
}

// Closes the anonymous connection (of ip, when given) that has waited
// longest for a request, to make room; false when there is none.
bool reap_idlest(const std::string* ip) {
  std::shared_ptr<Conn> idlest;
  {
    std::lock_guard<std::mutex> lock(g_server.mu);
    for (auto& kv : g_server.conns) {
      Conn* c = kv.second.get();
      if (c->closed || c->fd < 0 || !c->anonymous || c->local || (ip && c->ip != *ip)) continue;
      if (!idlest || c->lastActivity < idlest->lastActivity) idlest = kv.second;
    }
  }
  if (!idlest) return false;
  ++g_counters.reaped;
  send_notice(idlest.get(), 51, "idle connection closed to make room");
  conn_close(idlest, true);
  return true;
}

// Whether a new connection from ip ("" for the local socket) may be taken,
// making room for it: the share of one address is kept by closing the
// address's idlest anonymous connection, and past the reaping threshold
// each new connection closes the idlest anonymous one. Past the
// connection limit only the administrator's room is left (*reserve).
bool make_room(const std::string& ip, bool* reserve) {
  const FrontendSettings& s = g_frontendSettings;
  const int maxConns = s.maxConnections > 0 ? s.maxConnections : 1;
  const int perAddress = s.maxConnectionsPerAddress > 0 ? s.maxConnectionsPerAddress
                                                        : (maxConns / 4 > 0 ? maxConns / 4 : 1);
  const int reapAt = s.anonReapingThreshold > 0 ? s.anonReapingThreshold : maxConns - maxConns / 16;
  const int reserveRoom = s.adminReserve > 0 ? s.adminReserve : 0;
  if (!ip.empty()) {
    auto it = g_server.perAddress.find(ip);
    if (it != g_server.perAddress.end() && it->second >= perAddress && !reap_idlest(&ip)) return false;
  }
  long open = g_counters.open.load();
  if (open >= reapAt) reap_idlest(nullptr);
  if (open >= maxConns + reserveRoom) return false;
  *reserve = open >= maxConns;
  return true;
}

void on_accept(_portList& port) {
  for (int i = 0; i < 64; ++i) {
    struct sockaddr_storage ss;
    socklen_t sl = sizeof ss;
    int fd = accept4(port.sd, reinterpret_cast<struct sockaddr*>(&ss), &sl,
                     SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    const bool local = (port.flags & 1) != 0;
    const std::string ip = local ? std::string() : address_of(ss);
    bool reserve = false;
    if (g_server.stopping || !make_room(ip, &reserve)) {
      ++g_counters.refused;
      close(fd);
      continue;
    }
    ++g_counters.accepted;
    ++g_counters.open;
    auto conn = std::make_shared<Conn>();
    conn->fd = fd;
    conn->local = local;
    conn->reserve = reserve;
    conn->lastActivity = time(nullptr);
    if (!local) ++g_server.perAddress[ip];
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
    conn->ip = conn->c->c_client_ip ? conn->c->c_client_ip : "";
    if (ssl) {
      // An ldaps connection is shaken hands once its client begins.
      conn->tlsState = kTlsAwait;
      conn->tlsDeadline = time(nullptr) + g_frontendSettings.writeTimeoutSeconds;
    }
    struct epoll_event ev = {};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.u64 = conn->id;
    conn->epIn = true;
    epoll_ctl(g_server.epfd, EPOLL_CTL_ADD, fd, &ev);
  }
}

// The descriptor of conn is closed, and conn forgotten (the I/O thread).
void close_now(const std::shared_ptr<Conn>& c) {
  if (c->fd < 0) return;
  tls_close(c.get());
  close(c->fd);
  c->fd = -1;
  --g_counters.open;
  if (!c->local) {
    auto it = g_server.perAddress.find(c->ip);
    if (it != g_server.perAddress.end() && --it->second <= 0) g_server.perAddress.erase(it);
  }
  std::lock_guard<std::mutex> lock(g_server.mu);
  g_server.conns.erase(c->id);
}

// The output of conn has room again: a request held for it goes on.
void release_output_hold(const std::shared_ptr<Conn>& c) {
  std::lock_guard<std::mutex> lock(c->mu);
  if (!c->outHeld) return;
  c->outHeld = false;
  if (c->queue.empty())
    c->running = false;
  else
    dispatch(c);
}

// Writes what the socket of conn takes now (the I/O thread); epoll tells
// when it has room for the rest.
void flush_output(const std::shared_ptr<Conn>& conn) {
  if (conn->fd < 0) return;
  bool drained = true;
  {
    std::unique_lock<std::mutex> lock(conn->wmu);
    if (!conn->writeFailed && push_locked(conn.get(), lock)) {
      drained = conn->outBytes == 0;
      if (drained) conn->flushAsked = false;
    }
  }
  conn->epOut = !drained;
  set_events(conn.get());
  if (conn->outBytes < output_limit()) release_output_hold(conn);
  if (!drained) return;
  if (conn->releasing)
    close_now(conn);
  else if (conn->tlsState != kTlsNone)
    handshake_step(conn);
}

// conn may be written to (the I/O thread): its output, or its handshake.
void on_writable(const std::shared_ptr<Conn>& conn) {
  if (conn->outBytes > 0 || conn->releasing) return flush_output(conn);
  if (conn->tlsState != kTlsNone) return handshake_step(conn);
  conn->epOut = false;
  set_events(conn.get());
}

// Descriptors of ended connections are closed here, and only here: once
// their output is written, or the write timeout passed.
void io_housekeeping() {
  std::vector<std::shared_ptr<Conn>> closing, resume;
  std::vector<uint64_t> flushes;
  {
    std::lock_guard<std::mutex> lock(g_server.mu);
    closing.swap(g_server.closeList);
    resume.swap(g_server.resumeList);
    flushes.swap(g_server.flushList);
  }
  for (uint64_t id : flushes) {
    std::shared_ptr<Conn> c;
    {
      std::lock_guard<std::mutex> lock(g_server.mu);
      auto it = g_server.conns.find(id);
      if (it != g_server.conns.end()) c = it->second;
    }
    if (c) flush_output(c);
  }
  for (auto& c : closing) {
    if (c->fd < 0) continue;
    bool waiting;
    {
      std::lock_guard<std::mutex> lock(c->wmu);
      waiting = !c->writeFailed && c->outBytes > 0;
    }
    if (waiting && !g_server.stopping) {
      c->releasing = true;
      flush_output(c);
      continue;
    }
    close_now(c);
  }
  for (auto& c : resume) {
    if (c->closed || c->fd < 0) continue;
    if (c->tlsState != kTlsNone) {
      // StartTLS answered: the handshake goes on as the client's bytes come.
      handshake_step(c);
      continue;
    }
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

// Connections held after failed binds whose time has come go on.
void run_timed(int64_t now) {
  std::vector<std::shared_ptr<Conn>> due;
  {
    std::lock_guard<std::mutex> lock(g_server.mu);
    auto& t = g_server.timed;
    for (auto it = t.begin(); it != t.end();) {
      if (it->first <= now || g_server.stopping) {
        due.push_back(it->second);
        it = t.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : due) {
    std::lock_guard<std::mutex> lock(c->mu);
    if (c->queue.empty())
      c->running = false;
    else
      dispatch(c);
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
    if (c->fd < 0) continue;
    bool idle = g_frontendSettings.idleTimeoutSeconds > 0 &&
                now - c->lastActivity > g_frontendSettings.idleTimeoutSeconds;
    int tls = c->tlsState;
    if (g_server.stopping) {
      // Queued work of every connection is dropped, closed ones too, and
      // the operations in progress are told to stop.
      {
        std::lock_guard<std::mutex> lock(c->mu);
        drop_queued_locked(c.get());
      }
      abandon_current(c.get());
      // A back end that ends the server: clients learn why.
      const char* cause = nullptr;
      if (!c->closed && slapi_server_end_status(&cause))
        send_notice(c.get(), 52, cause ? cause : "the server is ending");
      conn_close(c, true);
      release_output_hold(c);
      if (c->releasing) close_now(c);
    } else if (tls != kTlsNone && now > c->tlsDeadline) {
      // Each handshake has one deadline for the whole of it: a client that
      // does not finish in time is cut off.
      conn_close(c, true);
    } else if (c->outBytes > 0 && now - c->outProgress > g_frontendSettings.writeTimeoutSeconds) {
      // A client that takes no output for the write timeout is cut off.
      ++g_counters.writeTimeouts;
      {
        std::unique_lock<std::mutex> lock(c->wmu);
        if (!c->writeFailed) write_failed_locked(c.get(), lock);
      }
      conn_close(c, true);
      release_output_hold(c);
      if (c->releasing) close_now(c);
    } else if (idle || (c->reserve && !c->admin && !c->closed &&
                        now - c->lastActivity > g_frontendSettings.writeTimeoutSeconds)) {
      send_notice(c.get(), 51, "idle connection closed");
      conn_close(c, true);
    } else {
      conn_sweep_paged(c, now);
    }
  }
  // Addresses without failed binds for a while are forgotten.
  int64_t ms = now_ms();
  std::lock_guard<std::mutex> lock(g_server.mu);
  for (auto it = g_server.bindFailures.begin(); it != g_server.bindFailures.end();)
    if (ms - it->second.until > 600000)
      it = g_server.bindFailures.erase(it);
    else
      ++it;
}

void io_loop() {
  struct epoll_event evs[128];
  time_t lastSweep = time(nullptr);
  time_t stopAt = 0;
  bool listenersClosed = false;
  for (;;) {
    int n = epoll_wait(g_server.epfd, evs, 128, 200);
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
      if (!conn || conn->fd < 0) continue;
      uint32_t ev = evs[i].events;
      if (ev & (EPOLLHUP | EPOLLERR)) {
        // Reset, or closed both ways: no one takes answers any more.
        conn_close(conn, true);
        {
          std::unique_lock<std::mutex> lock(conn->wmu);
          if (!conn->writeFailed) write_failed_locked(conn.get(), lock);
        }
        conn->epOut = false;
        set_events(conn.get());
        release_output_hold(conn);
        if (conn->releasing) close_now(conn);
      } else {
        if (ev & EPOLLOUT) on_writable(conn);
        // A half-close is seen as the end of the stream once the bytes
        // before it are read.
        if (ev & (EPOLLIN | EPOLLRDHUP)) {
          if (conn->closed)
            set_events(conn.get());  // no more reading: epoll stops telling
          else
            on_readable(conn);
        }
      }
    }
    io_housekeeping();
    time_t now = time(nullptr);
    run_timed(now_ms());
    if (g_server.stopping && !listenersClosed) {
      for (auto& p : g_server.ports) {
        epoll_ctl(g_server.epfd, EPOLL_CTL_DEL, p.sd, nullptr);
        close(p.sd);
        if (p.flags & 1 && p.socketPath) unlink(p.socketPath);
        p.sd = -1;
      }
      listenersClosed = true;
      stopAt = now;
      idle_sweep();
    }
    if (now != lastSweep) {
      lastSweep = now;
      idle_sweep();
      // Client transactions past their time limit are rolled back even when
      // their connection is silent (on the host thread: the back ends run
      // there).
      if (now % 5 == 0 && !g_server.stopping) post_host_job([now] { txn_flow_expire(now); });
    }
    if (g_server.stopping) {
      std::lock_guard<std::mutex> lock(g_server.mu);
      if (g_server.conns.empty() && g_server.closeList.empty()) break;
      if (now - stopAt > g_frontendSettings.stopTimeoutSeconds) break;
    }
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

void conn_await_handshake(const std::shared_ptr<Conn>& conn) {
  std::lock_guard<std::mutex> lock(conn->mu);
  conn->heldForTls = false;
  conn->tlsDeadline = time(nullptr) + g_frontendSettings.writeTimeoutSeconds;
  conn->tlsState = kTlsAwait;
}

void note_failed_admin_bind(Conn* conn) {
  int64_t now = now_ms();
  int n = ++conn->failedAdminBinds;
  int64_t until;
  {
    std::lock_guard<std::mutex> lock(g_server.mu);
    auto& f = g_server.bindFailures[conn->ip];
    int worst = ++f.count > n ? f.count : n;
    int64_t delay = g_frontendSettings.failedBindDelayMs;
    for (int i = 1; i < worst && delay < g_frontendSettings.failedBindDelayMaxMs; ++i) delay *= 2;
    if (delay > g_frontendSettings.failedBindDelayMaxMs) delay = g_frontendSettings.failedBindDelayMaxMs;
    until = now + delay;
    if (f.until < until) f.until = until;
  }
  std::lock_guard<std::mutex> lock(conn->mu);
  conn->holdUntil = until;
}

void note_good_admin_bind(Conn* conn) { conn->failedAdminBinds = 0; }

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
  g_server.running = true;
  g_server.queuedBytes = 0;
  if (threads) {
    g_server.io = std::thread(io_loop);
    g_server.workers.start(g_frontendSettings.workers > 0 ? g_frontendSettings.workers : 1,
                           std::chrono::microseconds(50));
    g_server.host.start(1);
  }
  return 0;
}

void SocketStop(void) {
  std::lock_guard<std::mutex> life(g_lifeMutex);
  if (!g_server.running) return;
  g_server.stopping = true;
  wake();
  if (g_server.io.joinable()) g_server.io.join();
  // Operations still in a back end at the deadline are left to the exit.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  bool all = g_server.workers.finish(deadline);
  all = g_server.host.finish(deadline) && all;
  if (!all) fprintf(stderr, "front end: stopped with operations still running\n");
  {
    std::lock_guard<std::mutex> lock(g_server.mu);
    g_server.conns.clear();
    g_server.closeList.clear();
    g_server.resumeList.clear();
    g_server.heldList.clear();
    g_server.timed.clear();
    g_server.bindFailures.clear();
    g_server.perAddress.clear();
  }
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
  out->connectionsReaped = g_counters.reaped;
}

}  // extern "C"
