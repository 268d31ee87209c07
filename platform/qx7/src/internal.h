/*
 * internal.h - the objects behind libqx7's handles and the helpers the
 * call-level functions share.
 *
 * Every handle is a small positive integer naming a slot of one table;
 * the slot knows the object's kind, so a handle of the wrong kind gives
 * SQL_INVALID_HANDLE. A connection owns one libpq connection and a mutex
 * that every call on it or on one of its statements holds, so statements
 * of one connection may be used from different threads one at a time.
 */
#ifndef QX7_INTERNAL_H
#define QX7_INTERNAL_H

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/qx7/include/sqlcli.h"
#include "platform/qx7/src/plan_cache.h"
#include "platform/qx7/src/translate.h"

namespace qx7 {

struct DiagRecord {
  std::string state;  // five characters
  int32_t native = 0;
  std::string message;
};

// The records of the last call on one handle. SQLError hands them out in
// order, once each; SQLGetDiagRec reads them by number.
struct DiagArea {
  std::vector<DiagRecord> records;
  size_t nextUnread = 0;
  void clear() { records.clear(); nextUnread = 0; }
  void add(const char* state, int32_t native, std::string message) {
    records.push_back({state, native, std::move(message)});
  }
};

struct Env {
  std::recursive_mutex mu;  // guards conns and diag: threads allocate connections at once
  DiagArea diag;
  std::set<SQLHDBC> conns;
};

// An insert kept by deferral (SQL_ATTR_QX7_DEFER) until the next command:
// its prepared statement (held, so it is not deallocated meanwhile) and
// its parameter values.
struct Deferred {
  SQLHSTMT stmt = 0;
  std::shared_ptr<ServerStatement> server;
  std::vector<std::string> values;
  std::vector<char> isNull;
  std::vector<int> formats;
};

struct Conn {
  SQLHENV env = 0;
  std::recursive_mutex mu;
  DiagArea diag;
  PGconn* pg = nullptr;
  bool dead = false;         // the server ended the session
  bool autocommit = true;
  uint32_t isolation = SQL_TXN_READ_COMMITTED;
  bool noscan = false;       // default for new statements
  uint32_t queryTimeout = 0; // default for new statements, seconds
  bool inTxn = false;        // a transaction block is open on the server
  bool readsAlone = false;   // SQL_ATTR_QX7_READS: reads run outside a transaction
  bool rollbackPending = false;  // a ROLLBACK sent, its answer not read yet (session.cpp)
  int savepoints = 0;        // statement savepoints open in it (session.cpp)
  bool schemaChangedInTxn = false;  // the open transaction changed tables (plan_cache.h)
  bool deferWrites = false;  // SQL_ATTR_QX7_DEFER
  bool deferredFailed = false;  // SQL_ATTR_QX7_DEFER_FAILED
  bool deferredFailedNow = false;  // the last command sent failed on a kept insert
  bool deferredAborted = false;  // a kept insert failed: statements fail until the caller ends the transaction
  std::vector<Deferred> deferred;  // kept inserts, oldest first
  uint32_t serverTimeout = 0;  // statement_timeout now set in the session
  uint32_t txnStartTimeout = 0;  // statement_timeout as the open transaction began (its rollback restores it)
  int nextName = 1;
  std::vector<std::string> toDeallocate;  // prepared statements to drop
  // Statements prepared on the server, kept for the next handle that
  // prepares the same text (plan_cache.h).
  static constexpr size_t kKeptStatements = 64;  // the server holds a plan for each
  StatementCache kept{kKeptStatements};
  std::vector<std::string> toClose;       // cursors of the open transaction to close
  std::set<SQLHSTMT> stmts;
  std::string role;          // the session's role
  std::vector<std::pair<Oid, Oid>> domains;  // the library's domains and their base types
  Oid baseType(Oid t) const {
    for (const auto& d : domains)
      if (d.first == t) return d.second;
    return t;
  }
  ~Conn() {
    if (pg) PQfinish(pg);
  }
};

struct ParamBinding {
  bool bound = false;
  SQLSMALLINT io = SQL_PARAM_INPUT;
  SQLSMALLINT cType = SQL_C_CHAR;
  SQLSMALLINT sqlType = SQL_VARCHAR;
  SQLUINTEGER colDef = 0;
  SQLPOINTER value = nullptr;
  SQLINTEGER bufLen = 0;
  SQLINTEGER* ind = nullptr;
};

struct ColBinding {
  bool bound = false;
  SQLSMALLINT cType = SQL_C_CHAR;
  SQLPOINTER value = nullptr;
  SQLINTEGER bufLen = 0;
  SQLINTEGER* ind = nullptr;
};

// The plan of a statement not prepared yet.
const std::shared_ptr<const Plan>& noPlan();

struct Stmt {
  SQLHDBC dbc = 0;
  SQLHSTMT handle = 0;           // this statement's own handle
  Conn* conn = nullptr;          // dbc's object; it outlives its statements
  DiagArea diag;
  bool noscan = false;
  uint32_t queryTimeout = 0;
  std::shared_ptr<const Plan> plan = noPlan();  // the translated text (shared with the cache)
  // plan->sql prepared on the server; keptHit: taken from the
  // connection's kept statements by the last prepare, not prepared by it.
  std::shared_ptr<ServerStatement> server;
  bool keptHit = false;
  PgResult result;               // rows of the last execution
  int row = -1;                  // current row of result
  int64_t rowsAffected = -1;
  std::vector<ParamBinding> params;  // index 0 is parameter 1
  std::vector<ColBinding> cols;      // index 0 is column 1
  std::vector<std::string> values;   // parameter values of the last execution
  std::vector<const char*> valuePtrs;
  std::vector<int> valueLengths, valueFormats;
  // Server-side cursor (see statement.cpp): the rows of `result` are the
  // current batch of cursor `cursorName` while cursorOpen.
  uint32_t cursorMode = 2;       // SQL_ATTR_QX7_CURSOR
  bool deferSelect = false;      // SQL_ATTR_QX7_DEFER: an INSERT ... SELECT may be kept
  bool cursorOpen = false;
  bool cursorDone = false;       // the server has no more rows for it
  int batch = 0;                 // rows asked for by the next FETCH
  std::string cursorName;
  int getDataCol = 0;            // column SQLGetData last read
  size_t getDataOffset = 0;      // bytes of it already handed out
  bool getDataDone = false;
  std::string getDataBytes;      // a large object being read in pieces, decoded once
};

// Handle table.
enum class Kind { Env = 1, Conn = 2, Stmt = 3 };
SQLHANDLE handleAdd(Kind kind, void* object);
void* handleGet(Kind kind, SQLHANDLE h);
void handleRemove(SQLHANDLE h);

Env* envOf(SQLHENV h);
Conn* connOf(SQLHDBC h);
Stmt* stmtOf(SQLHSTMT h);

// The connection a thread used last (its "current connection": the
// administrative calls that act on one, such as table statistics, use it).
void noteThreadConnection(SQLHDBC h);
SQLHDBC threadConnection();

// A statement with its connection locked, for the length of one call; the
// statement's diagnostics are cleared, as every call starts afresh.
struct LockedStmt {
  Stmt* s = nullptr;
  Conn* c = nullptr;
  std::unique_lock<std::recursive_mutex> lock;
};
inline bool lockStmt(SQLHSTMT h, LockedStmt& l) {
  l.s = stmtOf(h);
  if (!l.s) return false;
  l.c = l.s->conn;
  l.lock = std::unique_lock<std::recursive_mutex>(l.c->mu);
  l.s->diag.clear();
  noteThreadConnection(l.s->dbc);
  return true;
}

// Text arguments with SQL_NTS or explicit lengths.
std::string argText(const SQLCHAR* text, SQLINTEGER len);

// Copies text into a caller's buffer with a NUL, reporting the full length.
// Returns true when it fitted.
bool putText(const std::string& text, SQLCHAR* buf, SQLINTEGER bufLen, SQLSMALLINT* outLen);
bool putText(const std::string& text, SQLCHAR* buf, SQLINTEGER bufLen, SQLINTEGER* outLen);

// Error mapping: records the server's failure on a diagnostic area, mapped
// to the states the callers branch on.
// The server's warnings of the statement in progress come first.
void addServerError(DiagArea& diag, const PGresult* res, PGconn* pg, StmtKind kind);
// Keeps the server's warnings (as records of their own states) until the
// statement's error is recorded; cleared when a statement starts.
void noteServerWarnings(PGconn* pg);
void clearServerWarnings();
// Records a failure of our own.
SQLRETURN addError(DiagArea& diag, const char* state, int32_t native, std::string message);

// Counts one wait for the server's answer to `commands` commands sent
// together (qx7RoundTrips, qx7CommandsSent).
void noteRoundTrip(size_t commands = 1);

// Marks a connection dead when libpq lost it; returns true if so.
bool checkConnectionLost(Conn& c);

// Sends commands as one pipeline and collects one result per command.
struct Command {
  std::string text;              // SQL text, or empty for a prepared name
  std::string prepared;          // name of a prepared statement
  int nParams = 0;
  const char* const* values = nullptr;
  const int* lengths = nullptr;
  const int* formats = nullptr;
  bool describe = false;         // describe the prepared statement named
  bool prepare = false;          // prepare text as the name `prepared`
  std::vector<Oid> types;        // marker types for prepare (0: inferred)
};
// Runs the commands; results[i] is null for a command the server skipped
// after an earlier failure. Returns the index of the first failed command,
// or -1 when all succeeded; -2 when the connection broke.
int runPipeline(Conn& c, const std::vector<Command>& cmds, std::vector<PgResult>& results);

// Transaction state around one statement: begins the transaction block of
// a connection without autocommit, and keeps a failed statement from
// spoiling the transaction (the server aborts a whole transaction on an
// error; the callers expect only the statement to fail). alone: the
// commands run as with autocommit, outside any transaction block (a read
// under SQL_ATTR_QX7_READS, see runsAlone).
SQLRETURN runGuarded(Conn& c, DiagArea& diag, StmtKind kind, std::vector<Command> cmds,
                     std::vector<PgResult>& results, bool alone = false);

// Ends a statement's result set (and queues its cursor to be closed).
void closeCursor(Conn& c, Stmt& s);
// Reads the next batch of a cursor into s.result; SQL_NO_DATA at its end.
SQLRETURN fetchBatch(Conn& c, Stmt& s);
// Sends the kept inserts of the connection (SQL_ATTR_QX7_DEFER) on their
// own; a failure rolls the transaction back and is recorded on diag.
SQLRETURN flushDeferred(Conn& c, DiagArea& diag);

// Commits or rolls back the connection's transaction (SQLTransact, and the
// COMMIT and ROLLBACK statements).
// wait false (a rollback only): the ROLLBACK is sent, its answer read by
// the next use of the session.
SQLRETURN endTransaction(Conn& c, DiagArea& diag, bool commit, bool wait = true);
// Reads the answer to a ROLLBACK endTransaction sent without waiting;
// every use of the connection's session starts with it.
void settle(Conn& c);
// The transaction of a connection ended: its cursors are gone.
void transactionEnded(Conn& c);

// Lets go of a statement's server-side statement; one no longer kept by
// the connection nor used by another handle is deallocated.
void releaseServerStatement(Conn& c, Stmt& s);
// The session of a connection ended (disconnected or a new one made): the
// server's prepared statements went with it.
void forgetServerStatements(Conn& c);

// Per-database set-up of catalog views and records (setup.cpp).
bool ensureDatabaseSetup(PGconn* pg, std::string& error);
// The domains of the set-up (large-object kinds) with their base types.
void loadDomains(PGconn* pg, std::vector<std::pair<Oid, Oid>>& out);

}  // namespace qx7

#endif
