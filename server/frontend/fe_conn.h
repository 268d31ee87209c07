// fe_conn.h - the front end's connection record and the calls between the
// listener (frontend.cpp) and the operations (operations.cpp).
#ifndef WEV_HOST_FRONTEND_FE_CONN_H
#define WEV_HOST_FRONTEND_FE_CONN_H

#include <sys/socket.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/host_operation.h"
#include "server/frontend/fe_internal.h"
#include "server/frontend/include/frontend.h"

namespace frontend {

// The request that ends a connection (never a protocol tag).
constexpr unsigned kTagConnectionEnd = 0x1000;

// A queued request and what it holds in memory (its message and the
// strings it was decoded into).
struct Queued {
  std::unique_ptr<FeRequest> req;
  size_t bytes = 0;
};

// Where a connection's TLS handshake stands: awaited, or begun (the I/O
// thread takes it a step further whenever the descriptor is ready).
enum TlsState { kTlsNone = 0, kTlsAwait = 1, kTlsShaking = 2 };

struct Conn {
  uint64_t id = 0;
  int fd = -1;
  bool local = false;
  Ldap::RefPtr<Connection> c;  // the host's record (its senders write here)
  std::string ip;              // the client's address ("local" on the local socket)

  std::mutex mu;  // queue, running, closed, paused, ended, held, queuedBytes
  std::deque<Queued> queue;
  size_t queuedBytes = 0;
  bool running = false;          // a thread has this connection
  std::atomic<bool> closed{false};  // no more reading; its end is queued
  std::atomic<bool> paused{false};  // not read until the queue has room
  bool ended = false;            // its end has run: it runs once
  bool heldForTls = false;       // StartTLS queued: nothing more is read before it ran
  bool heldByTotal = false;      // paused for the server's total of queued bytes
  std::atomic<bool> gone{false};    // the client takes no answers: queued work is dropped
  int64_t holdUntil = 0;         // after a failed administrator bind: next request not before (ms)

  std::mutex wmu;  // writes to the socket, out, outOff, writeFailed, flushAsked
  bool writeFailed = false;
  // Answers the client has not taken yet: a worker writes what the socket
  // takes at once and never waits; the I/O thread writes the rest as the
  // socket has room. The kept entries of a search wait here too
  // (conn_write_batched).
  std::string out;
  size_t outOff = 0;
  bool flushAsked = false;               // the I/O thread writes out until it is empty
  std::atomic<size_t> outBytes{0};       // out.size() - outOff, for every thread
  std::atomic<time_t> outProgress{0};    // the client last took output (or output began to wait)
  bool outHeld = false;                  // under mu: the next request waits for out to drain
  bool releasing = false;                // I/O thread: ended, closed once out is written

  std::mutex tlsMu;                  // the secure socket's reads and writes
  std::atomic<void*> tls{nullptr};   // the SSL kit's secure socket, once shaken hands
  std::atomic<int> tlsState{kTlsNone};
  std::atomic<time_t> tlsDeadline{0};  // the handshake is done by then, or the connection ends
  void* shaking = nullptr;             // the kit's socket while the handshake runs (I/O thread)

  // What the I/O thread asked epoll to report (I/O thread).
  bool epIn = false, epOut = false;

  std::string in;  // bytes read, not yet a whole request (I/O thread)
  std::atomic<time_t> lastActivity{0};  // the last request (or the accept)
  // Who the connection is bound as (its worker, after each request).
  std::atomic<bool> anonymous{true};
  std::atomic<bool> admin{false};
  bool reserve = false;  // taken past the connection limit: the administrator's room

  // Open paged searches of this connection (its worker, and the end).
  std::vector<PagedResults*> paged;
  uint64_t pagedSeq = 0;
  std::atomic<int> pagedOpen{0};       // paged.size(), for the I/O thread
  std::atomic<bool> sweepQueued{false};
  time_t lastSweep = 0;                // I/O thread

  // The operation in progress and its back end (under mu), for abandon.
  Operation* currentOp = nullptr;
  _Backend* currentBe = nullptr;
  int failedAdminBinds = 0;  // its worker
};

// Fills the host record of a new connection (identity, senders).
void conn_setup(Conn* conn, const struct sockaddr_storage* peer, int port, bool ssl);
// Runs one request of conn on a worker.
void run_request(const std::shared_ptr<Conn>& conn, std::unique_ptr<FeRequest> req);
// Marks the operation of msgid in progress on conn as abandoned (the
// host thread: the back end's abandon runs there).
void abandon_running(Conn* conn, int msgid);
// Marks the operation in progress on conn abandoned, without the back end.
void abandon_current(Conn* conn);
// Runs fn on the host thread (never a worker, never the I/O thread).
void post_host_job(std::function<void()> fn);
// Ends the paged searches of conn that were not continued in time (the
// I/O thread; the end runs as a job of the connection).
void conn_sweep_paged(const std::shared_ptr<Conn>& conn, time_t now);
// Registers the controls the host itself answers.
void frontend_register_controls();

// Writes one message (after what conn_write_batched kept) without waiting:
// what the socket does not take stays in the connection's output for the
// I/O thread; false when the connection has failed (and is shut).
bool conn_write(Conn* conn, const std::string& bytes);
// Keeps one message of a search (an entry, a reference) to go out with
// the ones after it: written once the kept bytes reach a batch, with the
// next conn_write, or by conn_flush. False when the connection has failed.
bool conn_write_batched(Conn* conn, const std::string& bytes);
// Writes what conn_write_batched kept.
bool conn_flush(Conn* conn);
void conn_close(const std::shared_ptr<Conn>& conn, bool runEnd, bool keepQueued = false);
void conn_release(const std::shared_ptr<Conn>& conn);
// True for the first caller: the end of a connection runs once.
bool conn_claim_end(Conn* conn);
// Queues a request on conn (dropped when conn is closed).
void conn_enqueue(const std::shared_ptr<Conn>& conn, std::unique_ptr<FeRequest> req);
bool server_stopping();
// After a failed administrator bind from conn: its next request and the next
// bind from its address wait a growing time (no thread waits meanwhile).
void note_failed_admin_bind(Conn* conn);
void note_good_admin_bind(Conn* conn);
// Open paged searches of the whole server.
extern std::atomic<int> g_pagedTotal;
int paged_total_limit();

// TLS over the SSL kit (tls.cpp).
int tls_start(const SocketConfig* cfg);
void tls_stop();
bool tls_configured();
// One step of the handshake on conn's descriptor (the I/O thread): 1 done,
// 0 not yet (*wantWrite: it waits to write, else to read), -1 failed.
int tls_handshake_step(Conn* conn, bool* wantWrite);
// StartTLS answered: the handshake follows once the client begins.
void conn_await_handshake(const std::shared_ptr<Conn>& conn);
void tls_close(Conn* conn);
ssize_t conn_recv(Conn* conn, char* buf, size_t len);
ssize_t conn_send(Conn* conn, const char* buf, size_t len);

// Requests the host makes itself (never protocol tags).
constexpr unsigned kTagPagedSweep = 0x1001;
constexpr const char* kStartTlsOid = "1.3.6.1.4.1.1466.20037";

}  // namespace frontend

#endif  // WEV_HOST_FRONTEND_FE_CONN_H
