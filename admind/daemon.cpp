// The engine's threads and queues: one accept thread, five old-connection
// handlers that read their connections without blocking, five workers on
// one work queue, and the main thread's wait for shutdown.
//
// Lock order: a handler's list lock, then a connection's queue lock, then
// the work queue's lock. A worker holds no lock while it runs a request.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <new>
#include <thread>
#include <vector>

#include "admind/include/adm_engine.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srv_sockets.h"
#include "platform/host/include/srvutil.h"
#include "platform/pwtools/include/pwtools.h"
#include "support/include/catmsg.h"
#include "support/include/debuglog.h"

int g_totalConns = 0;
int g_ops_requested = 0;
int g_ops_completed = 0;
int g_srch_requested = 0;
int g_srch_completed = 0;
int g_connections = 0;
int g_maxConnections = 0;
pthread_mutex_t g_connMutex = PTHREAD_MUTEX_INITIALIZER;
ThreadControl adm_g_threadControl;
pthread_t g_null_tid;
int g_adm_max_queued_requests = 32;
int g_adm_shutdown_grace_ms = 10000;
NDaemon *ndaemon = nullptr;

namespace {

int g_exitStatus = 0;
// The engine's threads still running when Daemon returned.
int g_threadsLeft = 0;
// How often the main thread looks at the server state.
constexpr int kStateCheckMs = 100;
// Bytes read from one connection in one pass, so that one busy client
// does not starve the others of its handler.
constexpr size_t kReadPerPass = 256 * 1024;

int serverState() { return __atomic_load_n(&g_server_state, __ATOMIC_ACQUIRE); }
bool stopping() { return serverState() == 2; }
void bump(int *counter, int by = 1) { __atomic_fetch_add(counter, by, __ATOMIC_RELAXED); }

[[noreturn]] void consistencyFailure(const char *text) {
  PrintMessage(0, 8, 134, text);
  throw text;
}

bool makeWakePipe(int fds[2]) {
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
    fds[0] = fds[1] = -1;
    return false;
  }
  return true;
}

void poke(int fd) {
  if (fd < 0) return;
  char b = 1;
  ssize_t n = write(fd, &b, 1);
  (void)n;
}

void drain(int fd) {
  char buf[64];
  while (read(fd, buf, sizeof buf) > 0) {
  }
}

// The item's connection has finished one item: its next one goes to the
// work queue, or the connection is idle again. Nothing touches the
// connection after this (another worker may free it).
void finishItem(AdmConnection *c) {
  connArg *next = nullptr;
  bool reopen = false;
  {
    std::lock_guard<std::mutex> hold(c->queueMu);
    if (c->qhead) {
      next = c->qhead;
      c->qhead = next->next;
      if (!c->qhead) c->qtail = nullptr;
      next->next = nullptr;
      reopen = c->queued == g_adm_max_queued_requests;
      --c->queued;
    } else {
      c->scheduled = false;
    }
  }
  oldConnectionHandler *h = c->handler;
  if (next) ndaemon->workq.Send(next);
  if (reopen && h) h->wake();
}

}  // namespace

void adm_fatal_shutdown(const char *why) {
  PrintDebug(LDAP_DEBUG_TRACE, "%s\n", why ? why : "");
  PrintMessage(0, 8, 7);
  __atomic_store_n(&g_exitStatus, 1, __ATOMIC_RELEASE);
  __atomic_store_n(&g_server_state, 2, __ATOMIC_RELEASE);
}

void adm_queue_item(connArg *item) {
  auto *c = static_cast<AdmConnection *>(item->conn);
  item->next = nullptr;
  bool schedule = false;
  {
    std::lock_guard<std::mutex> hold(c->queueMu);
    if (!c->scheduled) {
      c->scheduled = schedule = true;
    } else {
      if (c->qtail)
        c->qtail->next = item;
      else
        c->qhead = item;
      c->qtail = item;
      ++c->queued;
    }
  }
  if (schedule) ndaemon->workq.Send(item);
}

// ---- Work queue ----

WorkQ::WorkQ() {
  pthread_mutex_init(&mutex_, nullptr);
  pthread_cond_init(&cond_, nullptr);
}

void WorkQ::Lock() {
  if (pthread_mutex_lock(&mutex_) != 0) consistencyFailure("WorkQ::Lock: pthread_mutex_lock failed! Aborting process");
}

void WorkQ::unLock() {
  if (pthread_mutex_unlock(&mutex_) != 0)
    consistencyFailure("WorkQ::unLock: pthread_mutex_unlock failed! Aborting process");
}

bool WorkQ::Send(connArg *item) {
  if (memcmp(item->eyeCatcher, CONN_ARG_EYECATCHER, 8) != 0)
    consistencyFailure("WorkQ::lock memcmp on eyecatcher failed! Aborting process");
  Lock();
  item->next = nullptr;
  if (tail_)
    tail_->next = item;
  else
    head_ = item;
  tail_ = item;
  ++count_;
  unLock();
  pthread_cond_signal(&cond_);
  return true;
}

bool WorkQ::Receive(connArg **out) {
  Lock();
  while (count_ == 0 && !stopping()) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_sec += 1;
    pthread_cond_timedwait(&cond_, &mutex_, &ts);
  }
  if (count_ == 0) {
    unLock();
    return false;
  }
  connArg *item = head_;
  PrintDebug(LDAP_DEBUG_TRACE, "WorkQ data = %x, size = %d.", static_cast<unsigned>(reinterpret_cast<uintptr_t>(item)),
             count_);
  if (memcmp(item->eyeCatcher, CONN_ARG_EYECATCHER, 8) != 0) {
    unLock();
    consistencyFailure("WorkQ::Receive: memcmp on eyecatcher failed! Aborting process");
  }
  head_ = item->next;
  if (!head_) tail_ = nullptr;
  item->next = nullptr;
  --count_;
  unLock();
  *out = item;
  return true;
}

void WorkQ::wakeAll() {
  pthread_mutex_lock(&mutex_);
  pthread_cond_broadcast(&cond_);
  pthread_mutex_unlock(&mutex_);
}

// ---- Active list ----

ActList::ActList() { pthread_mutex_init(&mutex_, nullptr); }

void ActList::Lock() {
  if (pthread_mutex_lock(&mutex_) != 0) consistencyFailure("ActList::Lock: pthread_mutex_lock failed! Aborting process");
}

void ActList::unLock() {
  if (pthread_mutex_unlock(&mutex_) != 0)
    consistencyFailure("ActList::unLock: pthread_mutex_unlock failed! Aborting process");
}

bool ActList::SendNL(Connection *c) {
  if (memcmp(c->c_eyecatcher, CONN_EYECATCHER, 8) != 0)
    consistencyFailure("ActList::SendNL: memcmp on eyecatcher failed! Aborting process");
  auto *n = static_cast<Node *>(calloc(1, sizeof(Node)));
  if (!n) return false;
  n->conn = c;
  n->prev = tail_;
  if (tail_)
    tail_->next = n;
  else
    head_ = n;
  tail_ = n;
  ++count_;
  return true;
}

bool ActList::Send(Connection *c) {
  Lock();
  bool ok = SendNL(c);
  unLock();
  return ok;
}

ActList::Node *ActList::Find(Connection *c) {
  for (Node *n = head_; n; n = n->next)
    if (n->conn == c) return n;
  return nullptr;
}

bool ActList::RemoveNL(Connection *c) {
  Node *n = Find(c);
  if (!n) consistencyFailure("ActList::RemoveNL: Find failed! Aborting process");
  (n->prev ? n->prev->next : head_) = n->next;
  (n->next ? n->next->prev : tail_) = n->prev;
  free(n);
  --count_;
  cursor_ = nullptr;
  return true;
}

bool ActList::Remove(Connection *c) {
  Lock();
  bool ok = RemoveNL(c);
  unLock();
  return ok;
}

bool ActList::Next(Connection **c) {
  if (!cursor_) return false;
  *c = cursor_->conn;
  cursor_ = cursor_->next;
  return true;
}

bool ActList::Empty() {
  Lock();
  bool e = count_ == 0;
  unLock();
  return e;
}

// ---- Worker ----

Worker::~Worker() = default;

void Worker::Run() {
  connArg *item = nullptr;
  while (!stopping() && q_->Receive(&item)) {
    PrintDebug(LDAP_DEBUG_TRACE, "Received arg = %x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(item)));
    try {
      runItem(item);
    } catch (const outOfMemoryException &e) {
      adm_fatal_shutdown(e.text);
    } catch (...) {
      time_t now = time(nullptr);
      char when[32] = "";
      ctime_r(&now, when);
      PrintDebug(LDAP_DEBUG_TRACE, "thread %d caught unexpected exception at %s, slapd terminating\n",
                 static_cast<int>(pthread_self() % 100000), when);
      exit(-1);
    }
  }
  PrintDebug(LDAP_DEBUG_TRACE, "Worker thread exiting %x\n", static_cast<unsigned>(pthread_self()));
  running = false;
}

// The handshake a handler found due; a failure closes the connection
// without unbind processing.
void Worker::okSSL(connArg *item) {
  auto *c = static_cast<AdmConnection *>(item->conn);
  int rc = InitSecSocket(c, c->tlsMode);
  if (rc != 0) {
    item->status = ITEM_CLOSE_NO_UNBIND;
    PrintDebug(LDAP_DEBUG_TRACE, "InitSecSocket() FAILED (rc=%d) - Terminating connection on sd %d\n", rc,
               c->c_sb.sb_sd);
    PrintMessage(11, 8, 16);
    return;
  }
  if (c->tlsMode == 2) c->c_tls_active = 1;
}

void Worker::list(AdmConnection *c) {
  oldConnectionHandler *h = c->handler;
  h->list.Lock();
  const bool ok = h->list.SendNL(c);
  h->list.unLock();
  if (!ok) throw outOfMemoryException{"parseNewConnection:SendNL"};
  pthread_cond_signal(&h->cond);
  h->wake();
}

void Worker::runItem(connArg *item) {
  auto *c = static_cast<AdmConnection *>(item->conn);
  if (item->status == ITEM_NEW_CONNECTION) {
    // The handler reads the first request like every other; on an SSL
    // port the handshake comes first, once the client has begun it.
    if (c->c_ssl_port) {
      c->tlsMode = 1;
      c->tlsStep = TLS_STEP_DUE;
    }
    list(c);
    ConnMgr::freeConnArg(item);
    finishItem(c);
    return;
  }
  if (item->status == ITEM_HANDSHAKE) {
    okSSL(item);
    oldConnectionHandler *h = c->handler;
    if (item->status == ITEM_CLOSE_NO_UNBIND) {
      h->list.Lock();
      c->ended = true;
      h->list.RemoveNL(c);
      h->list.unLock();
      unBind(item);
      return;
    }
    c->tlsStep = TLS_STEP_NONE;
    h->wake();
    ConnMgr::freeConnArg(item);
    finishItem(c);
    return;
  }
  if (!item->op || item->status < 0 || item->op->o_tag == 0x42 || item->op->o_tag == 0x62) {
    unBind(item);
    sched_yield();
    return;
  }
  Operation *op = item->op;
  if (c->c_closing) {
    // The client stopped taking answers: what it asked for is dropped.
    pthread_mutex_lock(&c->c_mutex);
    adm_op_delete(&c->c_ops, op);
    --c->c_ops_pending;
    pthread_mutex_unlock(&c->c_mutex);
  } else {
    op->o_threadid = pthread_self();
    pthread_mutex_lock(&c->c_op_mutex);
    // All the answers of one request share one write deadline: a client
    // that reads too slowly to take them in time is cut off.
    c->writeDeadline = adm_now_ms() + g_adm_write_timeout_ms;
    try {
      ConnMgr::workerRun(item);
    } catch (...) {
      c->writeDeadline = 0;
      pthread_mutex_unlock(&c->c_op_mutex);
      throw;
    }
    c->writeDeadline = 0;
    pthread_mutex_unlock(&c->c_op_mutex);
    // A failed write: the handler sees the end of the stream and closes.
    if (c->c_closing) shutdown(c->c_sb.sb_sd, SHUT_RDWR);
  }
  ConnMgr::freeConnArg(item);
  finishItem(c);
}

void Worker::unBind(connArg *item) {
  auto *c = static_cast<AdmConnection *>(item->conn);
  if (c->noticeRc && !c->c_closing)
    _send_ldap_result_ext(c, nullptr, c->noticeRc, "1.3.6.1.4.1.1466.20036", nullptr);
  ConnMgr::doTerminate(item);
  // Items still queued behind this one (none are expected: nothing is
  // read after an unbind or a close).
  connArg *rest = nullptr;
  {
    std::lock_guard<std::mutex> hold(c->queueMu);
    rest = c->qhead;
    c->qhead = c->qtail = nullptr;
  }
  while (rest) {
    connArg *n = rest->next;
    if (rest->op && (rest->op->o_tag == 0x42 || rest->op->o_tag == 0x62)) ConnMgr::freeUnbindOp(rest->op);
    ConnMgr::freeConnArg(rest);
    rest = n;
  }
  ConnMgr::freeConnection(c);
  if (item->op) ConnMgr::freeUnbindOp(item->op);
  bump(&g_ops_completed);
  bump(&g_connections, -1);
  ConnMgr::freeConnArg(item);
}

// ---- Old-connection handler ----

oldConnectionHandler::oldConnectionHandler(long cutoff, long shortTo, long longTo)
    : Thr(0, 0, nullptr, false), cutoff_(cutoff), shortTo_(shortTo), longTo_(longTo) {
  pthread_cond_init(&cond, nullptr);
  makeWakePipe(wakefd_);
}

oldConnectionHandler::~oldConnectionHandler() = default;

void oldConnectionHandler::wake() { poke(wakefd_[1]); }

void oldConnectionHandler::Run() {
  std::vector<struct pollfd> fds;
  try {
    while (!stopping()) {
      list.Lock();
      if (list.Size() == 0) {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        ts.tv_sec += 1;
        pthread_cond_timedwait(&cond, list.mutex(), &ts);
        list.unLock();
        continue;
      }
      fds.clear();
      fds.push_back({wakefd_[0], POLLIN, 0});
      list.rewind();
      Connection *conn = nullptr;
      while (list.Next(&conn)) {
        auto *c = static_cast<AdmConnection *>(conn);
        short ev = 0;
        if (c->tlsStep != TLS_STEP_RUNNING) {
          std::lock_guard<std::mutex> hold(c->queueMu);
          if (c->queued < g_adm_max_queued_requests) ev = POLLIN;
        }
        // A connection not read for now still reports its hang-up.
        fds.push_back({c->c_sb.sb_sd, ev, 0});
      }
      list.unLock();
      const long us = static_cast<long>(fds.size() - 1) > cutoff_ ? longTo_ : shortTo_;
      struct timespec to = {us / 1000000, (us % 1000000) * 1000};
      int n = ppoll(fds.data(), fds.size(), &to, nullptr);
      if (n <= 0) {
        sched_yield();
        continue;
      }
      if (fds[0].revents) drain(wakefd_[0]);
      PrintDebug(LDAP_DEBUG_TRACE, "select activity on descriptors\n");
      doOldConnections(fds.data() + 1, fds.size() - 1);
      sched_yield();
    }
  } catch (const outOfMemoryException &e) {
    adm_fatal_shutdown(e.text);
  }
  PrintDebug(LDAP_DEBUG_TRACE, "ocHandler thread exiting %x\n", static_cast<unsigned>(pthread_self()));
  running = false;
}

void oldConnectionHandler::endConnection(AdmConnection *c, int status) {
  c->ended = true;
  list.RemoveNL(c);
  connArg *item = ConnMgr::createConnArg();
  item->status = status;
  item->conn = c;
  item->actList = &list;
  item->handlerCond = &cond;
  adm_queue_item(item);
}

// Reads what c has sent and queues its whole requests. False when the
// connection was ended (removed from the list).
bool oldConnectionHandler::readInto(AdmConnection *c) {
  char buf[16384];
  size_t readNow = 0;
  bool eof = false;
  bool extendedQueued = false;
  for (;;) {
    // Whole requests first, as long as the connection may queue more.
    for (;;) {
      {
        std::lock_guard<std::mutex> hold(c->queueMu);
        if (c->queued >= g_adm_max_queued_requests) return true;
      }
      connArg *item = ConnMgr::createConnArg();
      item->conn = c;
      item->actList = &list;
      item->handlerCond = &cond;
      TakeResult r = ConnMgr::takeRequest(item);
      if (r == TAKE_NONE) {
        ConnMgr::freeConnArg(item);
        break;
      }
      if (r == TAKE_END) {
        ConnMgr::freeConnArg(item);
        c->noticeRc = 2;
        endConnection(c, ITEM_READ_FAILED);
        return false;
      }
      const bool unbind = item->op->o_tag == 0x42 || item->op->o_tag == 0x62;
      if (unbind) {
        c->ended = true;
        list.RemoveNL(c);
      }
      extendedQueued = extendedQueued || item->op->o_tag == 0x77;
      adm_queue_item(item);
      if (unbind) return false;
    }
    if (eof) {
      endConnection(c, ITEM_READ_FAILED);
      return false;
    }
    if (readNow >= kReadPerPass) return true;
    // An extended request may be a StartTLS: the client's handshake may
    // follow its answer at once and must not be read as LDAP; the next poll
    // finds it with c_tls_pending set.
    if (extendedQueued) return true;
    __atomic_store_n(&c->c_readwaiter, 1, __ATOMIC_RELAXED);
    ssize_t n = srv_conn_recv(c, buf, sizeof buf);
    __atomic_store_n(&c->c_readwaiter, 0, __ATOMIC_RELAXED);
    if (n > 0) {
      c->in.append(buf, static_cast<size_t>(n));
      readNow += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    // The end of the stream: the requests sent before it are still answered.
    eof = true;
  }
}

void oldConnectionHandler::doOldConnections(struct pollfd *fds, size_t n) {
  list.Lock();
  try {
    list.rewind();
    std::vector<AdmConnection *> ready;
    Connection *conn = nullptr;
    for (size_t i = 0; i < n && list.Next(&conn); ++i)
      if (fds[i].revents && fds[i].fd == conn->c_sb.sb_sd) ready.push_back(static_cast<AdmConnection *>(conn));
    for (AdmConnection *c : ready) {
      if (stopping()) break;
      if (c->tlsStep == TLS_STEP_RUNNING) continue;
      // The handshake of an SSL port, or of a StartTLS a worker accepted,
      // comes before any further request is read; a worker runs it.
      const bool startTls = __atomic_exchange_n(&c->c_tls_pending, 0, __ATOMIC_ACQ_REL) != 0;
      if (startTls || c->tlsStep == TLS_STEP_DUE) {
        if (startTls) c->tlsMode = 2;
        c->tlsStep = TLS_STEP_RUNNING;
        connArg *item = ConnMgr::createConnArg();
        item->status = ITEM_HANDSHAKE;
        item->conn = c;
        item->actList = &list;
        item->handlerCond = &cond;
        adm_queue_item(item);
        continue;
      }
      readInto(c);
    }
  } catch (...) {
    list.unLock();
    throw;
  }
  list.unLock();
}

// ---- Accept thread ----

newConnectionHandler::newConnectionHandler(int nHandlers, oldConnectionHandler **handlers, _portList *ports)
    : Thr(0, 0, nullptr, false), nHandlers_(nHandlers), handlers_(handlers), ports_(ports) {
  makeWakePipe(wakefd_);
}

newConnectionHandler::~newConnectionHandler() = default;

void newConnectionHandler::wake() { poke(wakefd_[1]); }

void newConnectionHandler::setupLocalSocket(int sd) {
  int one = 1;
  if (setsockopt(sd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
    PrintMessage(11, 8, 7, errno, strerror(errno));
  if (setsockopt(sd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) != 0)
    PrintMessage(11, 8, 8, errno, strerror(errno));
}

void newConnectionHandler::determineNextOcHandler() { next_ = next_ + 1 >= nHandlers_ ? 0 : next_ + 1; }

void newConnectionHandler::Run() {
  nPorts_ = 0;
  while (ports_ && ports_[nPorts_].sd != -2) ++nPorts_;
  std::vector<struct pollfd> fds;
  while (!stopping()) {
    fds.clear();
    fds.push_back({wakefd_[0], POLLIN, 0});
    for (int i = 0; i < nPorts_; ++i)
      if (ports_[i].sd >= 0) {
        PrintDebug(LDAP_DEBUG_TRACE, " Listening on %d  \n", ports_[i].port);
        fds.push_back({ports_[i].sd, POLLIN, 0});
      }
    int n = poll(fds.data(), fds.size(), -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      PrintDebug(LDAP_DEBUG_TRACE, "Error - newConnectionHandler::Run: select failed errno=%d (%s)\n", errno,
                 strerror(errno));
      PrintMessage(7, 8, 1, errno, strerror(errno));
      continue;
    }
    if (fds[0].revents) drain(wakefd_[0]);
    PrintDebug(LDAP_DEBUG_TRACE, "newConnectionHandler::Run: activity on socket %d\n", n);
    handleNewConnections(fds.data() + 1, fds.size() - 1);
    determineNextOcHandler();
    sched_yield();
  }
  PrintDebug(LDAP_DEBUG_TRACE, "newConnectionHandler::Run: thread exiting %x\n", static_cast<unsigned>(pthread_self()));
  running = false;
}

void newConnectionHandler::handleNewConnections(struct pollfd *fds, size_t n) {
  size_t k = 0;
  for (int i = 0; i < nPorts_ && k < n; ++i) {
    if (ports_[i].sd < 0) continue;
    struct pollfd &p = fds[k++];
    if (!(p.revents & POLLIN)) continue;
    // A round takes what is waiting on the listener, a bounded number.
    for (int round = 0; round < 64 && !stopping(); ++round) {
      struct sockaddr_storage sa;
      socklen_t sl = sizeof sa;
      int sd = accept4(ports_[i].sd, reinterpret_cast<struct sockaddr *>(&sa), &sl, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (sd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
        char text[1024];
        snprintf(text, sizeof text, "accept(%d,...) rc=%d errno=%d:%s", ports_[i].sd, -1, errno, strerror(errno));
        PrintMessage(0, 1, 106, text);
        // Out of descriptors: the listener stays ready, so wait a little.
        if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        break;
      }
      if (!(ports_[i].flags & 1)) setupLocalSocket(sd);
      Connection *conn = nullptr;
      connArg *item = nullptr;
      try {
        conn = ConnMgr::createConnection(sd);
        conn->c_connid = g_totalConns;
        bump(&g_totalConns);
        item = ConnMgr::createConnArg();
      } catch (const outOfMemoryException &e) {
        PrintDebug(LDAP_DEBUG_TRACE, "%s\n", e.text);
        if (conn) ConnMgr::freeConnection(conn);
        close(sd);
        adm_fatal_shutdown("handleNewConnection");
        return;
      }
      auto *c = static_cast<AdmConnection *>(conn);
      c->handler = handlers_[next_];
      item->actList = &c->handler->list;
      item->handlerCond = &c->handler->cond;
      item->conn = conn;
      char ip[INET6_ADDRSTRLEN] = "";
      if (sa.ss_family == AF_INET6) {
        auto *s6 = reinterpret_cast<struct sockaddr_in6 *>(&sa);
        inet_ntop(AF_INET6, &s6->sin6_addr, ip, sizeof ip);
        conn->c_client_ip = strdup(IN6_IS_ADDR_V4MAPPED(&s6->sin6_addr) && strlen(ip) > 7 ? ip + 7 : ip);
        conn->c_client_port = s6->sin6_port;
      } else if (sa.ss_family == AF_INET) {
        auto *s4 = reinterpret_cast<struct sockaddr_in *>(&sa);
        inet_ntop(AF_INET, &s4->sin_addr, ip, sizeof ip);
        conn->c_client_ip = strdup(ip);
        conn->c_client_port = s4->sin_port;
      }
      if (ports_[i].flags & 2) conn->c_ssl_port = 1;
      item->status = ITEM_NEW_CONNECTION;
      bump(&g_connections);
      if (!stopping()) {
        adm_queue_item(item);
      } else {
        ConnMgr::closeSocket(conn);
        ConnMgr::freeConnection(conn);
        ConnMgr::freeConnArg(item);
      }
    }
  }
}

// ---- The engine ----

NDaemon::NDaemon(_portList *ports) { init(ports); }

void NDaemon::houseKeep() {
  traceInit();
  PrintDebug(LDAP_DEBUG_TRACE, "Trace initialized in Daemon");
}

int NDaemon::getIntEnv(const char *name, int def) {
  char *v = ldap_getenv(name);
  int r = v ? atoi(v) : def;
  free(v);
  return r;
}

long NDaemon::getLongEnv(const char *name, long def) {
  char *v = ldap_getenv(name);
  long r = v ? atol(v) : def;
  free(v);
  return r;
}

void NDaemon::init(_portList *ports) {
  ndaemon = this;
  houseKeep();
  // A client gone in the middle of a write is the write's failure, not
  // the end of the process (the SSL kit writes without MSG_NOSIGNAL).
  signal(SIGPIPE, SIG_IGN);
  cutoff = getIntEnv("SLAPD_CUTOFF", 50);
  longTo = getLongEnv("SLAPD_MAXTO", 60000);
  shortTo = getLongEnv("SLAPD_MINTO", 2000);
  // A thread counts as running from before its start, so that a stop
  // that comes before it has begun still waits for it.
  auto start = [](Thr *t, std::atomic<bool> &running) {
    t->joinable_ = true;
    running = true;
    t->Start();
    if (!t->started()) running = false;
  };
  for (int i = 0; i < nWorkers; ++i) {
    workers[i] = new Worker(&workq);
    start(workers[i], workers[i]->running);
  }
  for (int i = 0; i < nHandlers; ++i) {
    handlers[i] = new oldConnectionHandler(cutoff, shortTo, longTo);
    start(handlers[i], handlers[i]->running);
  }
  acceptors[0] = new newConnectionHandler(nHandlers, handlers, ports);
  start(acceptors[0], acceptors[0]->running);
}

int NDaemon::Run() {
  while (!stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(kStateCheckMs));
  for (int i = 0; i < nHandlers; ++i) {
    handlers[i]->list.Lock();
    pthread_cond_broadcast(&handlers[i]->cond);
    handlers[i]->list.unLock();
    handlers[i]->wake();
  }
  acceptors[0]->wake();
  workq.wakeAll();
  // The threads leave their loops and are joined, so that the caller may
  // free what they read (the port list, the process's statics). A request
  // still running may hold its worker past the grace period: that thread
  // is counted and left alone, and the process ends without freeing
  // anything under it.
  auto left = [&] {
    int n = acceptors[0]->running ? 1 : 0;
    for (auto *w : workers) n += w->running ? 1 : 0;
    for (auto *h : handlers) n += h->running ? 1 : 0;
    return n;
  };
  for (int waited = 0; waited < g_adm_shutdown_grace_ms && left() > 0; waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Those that have not left Run by now are counted, even should they
  // leave it in the meantime: they are not joined.
  int n = 0;
  auto join = [&n](Thr *t, const std::atomic<bool> &running) {
    if (running || (t->started() && t->Join() != 0)) ++n;
  };
  join(acceptors[0], acceptors[0]->running);
  for (auto *w : workers) join(w, w->running);
  for (auto *h : handlers) join(h, h->running);
  if (n > 0) PrintDebug(LDAP_DEBUG_TRACE, "NDaemon::Run: %d threads still running after the grace period\n", n);
  return n;
}

int NDaemon::getNumActiveConns() {
  int n = 0;
  for (auto *h : handlers) n += h->list.Size();
  return n;
}

int NDaemon::countMarked(int Connection::*field) {
  int n = 0;
  for (auto *h : handlers) {
    h->list.Lock();
    h->list.rewind();
    Connection *c = nullptr;
    while (h->list.Next(&c))
      if (__atomic_load_n(&(c->*field), __ATOMIC_RELAXED)) ++n;
    h->list.unLock();
  }
  return n;
}

void NDaemon::bldConnections(entry *) {
  for (auto *h : handlers) {
    h->list.Lock();
    h->list.unLock();
  }
}

void NDaemon::bldConnections_usingEntry(entry *e, char **) { bldConnections(e); }

int NDaemon::mergeAttr(entry *e, char *value) {
  struct berval bv = {static_cast<ber_len_t>(strlen(value)), value};
  struct berval *vals[2] = {&bv, nullptr};
  return attr_merge(e, "connection", vals, 0, 0, 0);
}

extern "C" {

int Daemon(_portList *list) {
  __atomic_store_n(&g_exitStatus, 0, __ATOMIC_RELEASE);
  // The constructor publishes ndaemon before it starts the threads.
  NDaemon *d = new NDaemon(list);
  __atomic_store_n(&g_threadsLeft, d->Run(), __ATOMIC_RELEASE);
  PrintDebug(LDAP_DEBUG_TRACE, "Shutdown\n");
  return __atomic_load_n(&g_exitStatus, __ATOMIC_ACQUIRE);
}

int adm_threads_left(void) { return __atomic_load_n(&g_threadsLeft, __ATOMIC_ACQUIRE); }

void DaemonEnd(void) {
  PrintDebug(LDAP_DEBUG_TRACE, "DaemonEnd entered\n");
  PrintDebug(LDAP_DEBUG_TRACE, "DaemonEnd exiting\n");
}

int getNumActiveConns(void) { return ndaemon ? ndaemon->getNumActiveConns() : 0; }
int getNumWritewaiters(void) { return ndaemon ? ndaemon->countMarked(&Connection::c_writewaiter) : 0; }
int getNumReadwaiters(void) { return ndaemon ? ndaemon->countMarked(&Connection::c_readwaiter) : 0; }

void connection_monitor_info(Connection *conn, Operation *op) {
  entry *e = slapi_entry_alloc();
  if (!e) {
    // No entry, no answer: the engine stops in order rather than serve on.
    adm_fatal_shutdown("connection_monitor_info: can't alloc e");
    return;
  }
  slapi_entry_set_dn(e, "cn=connections,cn=monitor");
  if (op && op->o_pb) {
    slapi_pblock_set(op->o_pb, SLAPI_CONNECTION, conn);
    slapi_pblock_set(op->o_pb, SLAPI_OPERATION, op);
  }
  if (ndaemon) ndaemon->bldConnections(e);
  conn->c_send_search_entry(nullptr, conn, op, e, nullptr, 0, nullptr, 0, 0);
  conn->c_send_ldap_search_result(conn, op, 0, nullptr, nullptr, 1);
  slapi_entry_free(e);
}

void connection_monitor_info_nosend(void) {
  if (ndaemon) ndaemon->bldConnections(nullptr);
}

void set_shutdown(int signal) {
  PrintDebug(LDAP_DEBUG_TRACE, "set_shutdown entered, signal %d received\n", signal);
  __atomic_store_n(&g_server_state, 2, __ATOMIC_RELEASE);
}

}  // extern "C"

void admin_init() {
  __atomic_store_n(&g_server_state, 0, __ATOMIC_RELEASE);
  g_ops_requested = g_ops_completed = g_srch_requested = g_srch_completed = 0;
  g_totalConns = g_connections = 0;
  g_ipAddressList = nullptr;
  g_ipAddressListSize = 0;
  initEnt2StrMutex();
  pthread_mutex_init(&num_sent_mutex, nullptr);
  pthread_mutex_init(&g_connMutex, nullptr);
  memcpy(adm_g_threadControl.eyecatcher, "LDAPTHC ", 8);
  adm_g_threadControl.maxThreads = adm_g_threadControl.maxThreadsLimit = 2;
  adm_g_threadControl.count = adm_g_threadControl.reserved = 0;
  adm_g_threadControl.waiting = 0;
  pthread_mutex_init(&adm_g_threadControl.mutex, nullptr);
  pthread_cond_init(&adm_g_threadControl.cond, nullptr);
  memset(&g_null_tid, 0xff, sizeof g_null_tid);
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
  long maxfd = sysconf(_SC_OPEN_MAX);
  g_maxConnections = static_cast<int>(maxfd > 20 ? maxfd - 20 : maxfd);
  if (allocateAdminPwdPolicyGlobals() != 0)
    PrintDebug(LDAP_DEBUG_TRACE, "init: global password policy creation failed\n");
  else if (addServerIPToPwdPolicyGlobal() != 0)
    PrintDebug(LDAP_DEBUG_TRACE, "init: server IP address in global password policy creation failed\n");
}
