/*
 * adm_engine.h - the administration daemon's engine (C++): work items,
 * the connection manager, the pending operations, the queues and the
 * threads. Start-up and the request handlers use it; the tests plug a
 * handler set of their own into the dispatch.
 *
 * A connection is read by one old-connection handler, without blocking,
 * into its own buffer; each whole request becomes a work item on the
 * connection's own queue. Only the first item of a connection is on the
 * shared work queue at any time, so a worker never waits for another
 * worker, one connection's requests run one after another in arrival
 * order, and a slow request holds its own connection only.
 */
#ifndef WEV_ADMIND_ADM_ENGINE_H
#define WEV_ADMIND_ADM_ENGINE_H

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <string>

#include "admind/include/admind.h"
#include "platform/host/include/host_connection.h"
#include "platform/host/include/host_thread.h"
#include "platform/host/include/host_operation.h"

#define CONN_ARG_EYECATCHER "CONN_ARG"

class ActList;
class oldConnectionHandler;

struct outOfMemoryException {
  const char *text;
};

// Item status values.
enum {
  ITEM_NEW_CONNECTION = 1,
  ITEM_REQUEST = 0,
  ITEM_READ_FAILED = -1,
  ITEM_CLOSE_NO_UNBIND = -2,
  ITEM_EXT_NAME_UNREADABLE = 2,
  ITEM_HANDSHAKE = 3           // the TLS handshake of the connection is due (engine's own)
};

// Where a connection's TLS handshake stands.
enum { TLS_STEP_NONE = 0, TLS_STEP_DUE = 1, TLS_STEP_RUNNING = 2 };

// One connection, or one request of it, on its way between threads.
struct connArg {
  char eyeCatcher[8];
  int status;
  pthread_cond_t *handlerCond;
  ActList *actList;
  Connection *conn;
  int handledInline;
  int inlineRequest;
  Operation *op;
  connArg *next;  // the connection's queue
};

// The daemon's side of a connection record.
class AdmConnection : public Connection {
 public:
  std::mutex queueMu;            // guards the members below
  connArg *qhead = nullptr, *qtail = nullptr;
  int queued = 0;                // items on the connection's queue
  bool scheduled = false;        // its first item is on the work queue or running
  bool ended = false;            // its close or unbind is queued; nothing more is read
  std::string in;                // bytes read, not yet a whole request (handler only)
  oldConnectionHandler *handler = nullptr;
  int noticeRc = 0;              // a notice of disconnection with this code goes out before the close
  long long writeDeadline = 0;   // of the request running (monotonic ms), 0 none; c_sender_data points here
  // An SSL port's handshake is due once the client sends its first bytes,
  // StartTLS's once the response is out; a worker runs it, and meanwhile
  // the handler neither reads nor polls the connection.
  std::atomic<int> tlsStep{TLS_STEP_NONE};
  int tlsMode = 0;               // 1 SSL port, 2 StartTLS
};

// The request handlers of the dispatch: each sends its own response
// through the connection's senders and returns the request's result code.
// A null member refuses its requests with 53. other, when set, answers the
// requests the daemon does not serve (modify, add, delete, modify DN,
// compare) in place of the refusal; only test harnesses set it.
struct AdmHandlers {
  int (*bind)(Connection *, Operation *, slapi_pblock *);
  void (*unbind)(Connection *, Operation *, slapi_pblock *);
  int (*abandon)(Connection *, Operation *, slapi_pblock *);
  int (*search)(Connection *, Operation *, slapi_pblock *);
  int (*extended)(Connection *, Operation *, slapi_pblock *);
  int (*other)(Connection *, Operation *, slapi_pblock *);
};
// Installs the handler set (copied); null restores the refusing set.
WEV_EXPORT void adm_set_handlers(const AdmHandlers *handlers);

// Pending operations of a connection (called under c_mutex).
WEV_EXPORT Operation *adm_op_add(Operation **head, BerElement *ber, unsigned long msgid,
                                 unsigned long tag, int opid, int connid);
WEV_EXPORT void adm_op_delete(Operation **head, Operation *op);
WEV_EXPORT void adm_op_free(Operation *op);

// Outcome of taking one request from a connection's buffer.
enum TakeResult {
  TAKE_NONE = 0,       // no whole request in the buffer
  TAKE_REQUEST = 1,    // item filled (status 0 or 2)
  TAKE_END = -1        // the stream is no LDAP, or a request is too large
};

class WEV_EXPORT ConnMgr {
 public:
  static Connection *createConnection(int sd);
  static void InitConnection(Connection *conn, int sd);
  static connArg *createConnArg();
  // Takes the next whole request out of conn's buffer into item.
  static TakeResult takeRequest(connArg *item);
  // Decodes one whole message (bytes, len) into the item's operation: 0,
  // 2 (unreadable extended name), -1 (not a request).
  static int connection_activity(connArg *item, const char *bytes, size_t len);
  static int processExtendedOps(connArg *item);
  static void setOpDns(Connection *conn, Operation *op);
  static int connection_operation(Connection *conn, Operation *op, bool, bool);
  static int workerRun(connArg *item);
  static void endTls(connArg *&item);
  static Operation *createUnbindOp(BerElement *ber);
  static void freeUnbindOp(Operation *op);
  static void doTerminate(connArg *item);
  static void TerminateConn(Connection *conn);
  static void closeSocket(Connection *conn);
  static void freeConnection(Connection *conn);
  static void freeConnArg(connArg *item);
};

// The shared work queue: items whose connection has nothing running.
class WorkQ {
 public:
  WorkQ();
  bool Send(connArg *item);
  // Blocks until an item is queued; false once the server stops.
  bool Receive(connArg **item);
  void Lock();
  void unLock();
  void wakeAll();
  int count() const { return count_; }

 private:
  pthread_mutex_t mutex_;
  pthread_cond_t cond_;
  // Linked through the items' own link (an item is on one queue at a
  // time), so that queueing never allocates and never drops an item.
  connArg *head_ = nullptr, *tail_ = nullptr;
  int count_ = 0;
};

// The connections one handler reads.
class ActList {
 public:
  ActList();
  bool Send(Connection *c);
  bool SendNL(Connection *c);
  bool Remove(Connection *c);
  bool RemoveNL(Connection *c);
  struct Node {
    Node *prev, *next;
    Connection *conn;
  };
  Node *Find(Connection *c);
  bool Next(Connection **c);
  bool Empty();
  int Size() const { return count_.load(); }
  void Lock();
  void unLock();
  void rewind() { cursor_ = head_; }
  pthread_mutex_t *mutex() { return &mutex_; }

 private:
  pthread_mutex_t mutex_;
  Node *head_ = nullptr, *tail_ = nullptr;
  std::atomic<int> count_{0};
  Node *cursor_ = nullptr;
};

class NDaemon;

class Worker : public Thr {
 public:
  Worker(WorkQ *q) : Thr(0, 0, nullptr, false), q_(q) {}
  ~Worker() override;
  void Run() override;
  std::atomic<bool> running{false};  // from before Start until Run has returned

 private:
  void runItem(connArg *item);
  void okSSL(connArg *item);
  void list(AdmConnection *c);
  void unBind(connArg *item);
  WorkQ *q_;
};

class oldConnectionHandler : public Thr {
 public:
  oldConnectionHandler(long cutoff, long shortTo, long longTo);
  ~oldConnectionHandler() override;
  void Run() override;
  // A worker listed a connection, or one it had stopped reading may be
  // read again.
  void wake();
  ActList list;
  pthread_cond_t cond;
  std::atomic<bool> running{false};  // from before Start until Run has returned

 private:
  void doOldConnections(struct pollfd *fds, size_t n);
  bool readInto(AdmConnection *c);
  void endConnection(AdmConnection *c, int status);
  long cutoff_, shortTo_, longTo_;
  int wakefd_[2] = {-1, -1};
};

class newConnectionHandler : public Thr {
 public:
  newConnectionHandler(int nHandlers, oldConnectionHandler **handlers, _portList *ports);
  ~newConnectionHandler() override;
  void Run() override;
  void wake();
  std::atomic<bool> running{false};  // from before Start until Run has returned

 private:
  void handleNewConnections(struct pollfd *fds, size_t n);
  void setupLocalSocket(int sd);
  void determineNextOcHandler();
  int nHandlers_, next_ = 0, nPorts_ = 0;
  oldConnectionHandler **handlers_;
  _portList *ports_;
  int wakefd_[2] = {-1, -1};
};

class NDaemon {
 public:
  explicit NDaemon(_portList *ports);
  void init(_portList *ports);
  // Waits for the shutdown, then for the threads (at most the grace
  // period): the number of threads still running, 0 when all were joined.
  int Run();
  void houseKeep();
  static int getIntEnv(const char *name, int def);
  static long getLongEnv(const char *name, long def);
  int getNumActiveConns();
  int countMarked(int Connection::*field);
  void bldConnections(entry *e);
  void bldConnections_usingEntry(entry *e, char **);
  int mergeAttr(entry *e, char *value);

  Worker *workers[5];
  oldConnectionHandler *handlers[5];
  newConnectionHandler *acceptors[1];
  WorkQ workq;
  int nWorkers = 5, nHandlers = 5;
  long cutoff = 50, shortTo = 2000, longTo = 60000;
};

WEV_EXPORT extern NDaemon *ndaemon;

// Puts an item on its connection's queue and, when the connection has
// nothing running, on the work queue.
WEV_EXPORT void adm_queue_item(connArg *item);
// The monotonic clock of the write deadlines, in milliseconds.
WEV_EXPORT long long adm_now_ms();
// The engine asks for its own shutdown (out of memory, a failed monitor
// entry): state 2 and a non-zero status from Daemon.
WEV_EXPORT void adm_fatal_shutdown(const char *why);

#endif  // WEV_ADMIND_ADM_ENGINE_H
