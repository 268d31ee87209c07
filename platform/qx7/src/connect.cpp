/*
 * connect.cpp - environments and connections: allocation, SQLConnect,
 * connection options, and commit and rollback per connection.
 */
#include <errno.h>
#include <pwd.h>
#include <unistd.h>

#include <cstring>

#include "platform/qx7/src/instdir.h"
#include "platform/qx7/src/internal.h"
#include "platform/qx7/src/notice.h"

using namespace qx7;

namespace qx7 {
SQLRETURN freeStmtObject(SQLHSTMT h);  // statement.cpp
}

namespace {

// Supplies application_name for SQLConnect: the process's short name, cut at the first blank and
// then to 20 bytes, so "loader worker 3" becomes "loader". An empty result makes SQLConnect leave
// the keyword out.
std::string programName() {
  std::string n = program_invocation_short_name ? program_invocation_short_name : "";
  size_t blank = n.find(' ');
  if (blank != std::string::npos) n.resize(blank);
  if (n.size() > 20) n.resize(20);
  return n;
}

// Turns libpq's message into an SQLSTATE and a native code by looking for known phrases. Without a
// match the state is 08001, and the native code depends on the transport: -30081 for TCP, -1032
// otherwise. For example, 'database "sales" does not exist' yields 08004 and -1013.
SQLRETURN connectFailed(Conn& c, const DbTarget& t, const std::string& message) {
  const std::string& m = message;
  const char* state = "08001";
  int32_t native = t.tcp ? -30081 : -1032;
  // Tested ahead of the database branch, so a message that fits both counts as a login failure.
  // The state stays 08001 here and just the native code changes.
  if (m.find("password authentication failed") != std::string::npos ||
      m.find("authentication failed") != std::string::npos || m.find("no password supplied") != std::string::npos ||
      (m.find("role") != std::string::npos && m.find("does not exist") != std::string::npos)) {
    native = -30082;
  } else if (m.find("database") != std::string::npos && m.find("does not exist") != std::string::npos) {
    state = "08004";
    native = -1013;
  } else if (m.find("too many clients") != std::string::npos || m.find("too many connections") != std::string::npos ||
             m.find("remaining connection slots") != std::string::npos) {
    state = "08004";
    native = -1224;
  }
  return addError(c.diag, state, native, "[QX7] " + message);
}

}  // namespace

extern "C" {

// A zero handle from handleAdd means the object was not registered. It then still belongs to this
// function, which has to delete it.
SQLRETURN SQLAllocEnv(SQLHENV* phenv) {
  if (!phenv) return SQL_ERROR;
  Env* e = new Env;
  *phenv = handleAdd(Kind::Env, e);
  if (!*phenv) {
    delete e;
    return SQL_ERROR;
  }
  return SQL_SUCCESS;
}

SQLRETURN SQLAllocConnect(SQLHENV henv, SQLHDBC* phdbc) {
  Env* e = envOf(henv);
  if (!e) return SQL_INVALID_HANDLE;
  std::lock_guard<std::recursive_mutex> lock(e->mu);
  e->diag.clear();
  if (!phdbc) return addError(e->diag, "HY009", -1, "null output handle");
  Conn* c = new Conn;
  // The environment is kept as a handle, not a pointer, so SQLFreeConnect looks it up again and
  // copes with a lookup that finds nothing.
  c->env = henv;
  *phdbc = handleAdd(Kind::Conn, c);
  if (!*phdbc) {
    delete c;
    return addError(e->diag, "S1014", -1, "no more handles");
  }
  // SQLFreeEnv refuses to run while this set has entries, and SQLTransact walks it to complete a
  // whole environment. SQLFreeConnect takes the handle out again.
  e->conns.insert(*phdbc);
  return SQL_SUCCESS;
}

SQLRETURN SQLAllocStmt(SQLHDBC hdbc, SQLHSTMT* phstmt);

// The input handle is the parent object: an environment for a connection, a connection for a
// statement. It is ignored for an environment.
SQLRETURN SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
  switch (type) {
    case SQL_HANDLE_ENV: return SQLAllocEnv(output);
    case SQL_HANDLE_DBC: return SQLAllocConnect(input, output);
    case SQL_HANDLE_STMT: return SQLAllocStmt(input, output);
    default: return SQL_ERROR;
  }
}

SQLRETURN SQLFreeEnv(SQLHENV henv) {
  Env* e = envOf(henv);
  if (!e) return SQL_INVALID_HANDLE;
  {
    // The inner block releases the lock before the delete below. The mutex is a member of Env, so
    // a guard that outlived the object would unlock freed memory.
    std::lock_guard<std::recursive_mutex> lock(e->mu);
    e->diag.clear();
    if (!e->conns.empty()) return addError(e->diag, "S1010", -99999, "the environment still has connections");
  }
  handleRemove(henv);
  delete e;
  return SQL_SUCCESS;
}

SQLRETURN SQLFreeConnect(SQLHDBC hdbc) {
  Conn* c = connOf(hdbc);
  if (!c) return SQL_INVALID_HANDLE;
  {
    std::lock_guard<std::recursive_mutex> lock(c->mu);
    c->diag.clear();
    // A connection marked dead may be freed without SQLDisconnect; a live one must be disconnected
    // first.
    if (c->pg && !c->dead) return addError(c->diag, "S1010", -99999, "the connection is still connected");
    // Loops over a copy, so the iteration stays valid even if freeing a statement changes
    // c->stmts.
    std::set<SQLHSTMT> stmts = c->stmts;
    for (SQLHSTMT s : stmts) freeStmtObject(s);
  }
  // Taken after the connection's own lock is released, so the two mutexes are not held together
  // here.
  if (Env* e = envOf(c->env)) {
    std::lock_guard<std::recursive_mutex> lock(e->mu);
    e->conns.erase(hdbc);
  }
  handleRemove(hdbc);
  delete c;
  return SQL_SUCCESS;
}

SQLRETURN SQLFreeHandle(SQLSMALLINT type, SQLHANDLE h) {
  switch (type) {
    case SQL_HANDLE_ENV: return SQLFreeEnv(h);
    case SQL_HANDLE_DBC: return SQLFreeConnect(h);
    case SQL_HANDLE_STMT: return SQLFreeStmt(h, SQL_DROP);
    default: return SQL_ERROR;
  }
}

// Accepts any attribute and value without storing them; the handle check is what can make it fail.
SQLRETURN SQLSetEnvAttr(SQLHENV henv, SQLINTEGER, SQLPOINTER, SQLINTEGER) {
  Env* e = envOf(henv);
  if (!e) return SQL_INVALID_HANDLE;
  std::lock_guard<std::recursive_mutex> lock(e->mu);
  e->diag.clear();
  return SQL_SUCCESS;
}

// Resolves the data source name to a server, works out the login, opens the libpq connection and
// prepares the session. The new PGconn stays in a local variable until everything that can fail
// has passed, so an early return leaves the handle unconnected and ready for another attempt.
SQLRETURN SQLConnect(SQLHDBC hdbc, SQLCHAR* szDSN, SQLSMALLINT cbDSN, SQLCHAR* szUID, SQLSMALLINT cbUID,
                     SQLCHAR* szAuthStr, SQLSMALLINT cbAuthStr) {
  Conn* c = connOf(hdbc);
  if (!c) return SQL_INVALID_HANDLE;
  std::lock_guard<std::recursive_mutex> lock(c->mu);
  c->diag.clear();
  if (c->pg && !c->dead) return addError(c->diag, "08002", -842, "the connection is already connected");
  // Reached with a PGconn that was marked dead: it is closed here, so the same handle can
  // reconnect without SQLDisconnect.
  if (c->pg) {
    PQfinish(c->pg);
    c->pg = nullptr;
  }
  const std::string dsn = argText(szDSN, cbDSN);
  std::string user = argText(szUID, cbUID);
  const std::string password = argText(szAuthStr, cbAuthStr);
  if (dsn.empty()) return addError(c->diag, "HY009", -1, "no data source name");

  DbTarget target;
  std::string detail;
  // Each failure to resolve the name has its own state and native code, and no connection attempt
  // is made.
  switch (resolveDatabase(dsn, target, detail)) {
    case Resolve::Ok: break;
    case Resolve::NotStarted: return addError(c->diag, "08001", -1032, "[QX7] " + detail);
    case Resolve::UnknownAlias: return addError(c->diag, "42705", -1013, "[QX7] " + detail);
    default: return addError(c->diag, "08001", -1031, "[QX7] " + detail);
  }

  // No user: the process's own identity (root acts as the instance owner).
  const Login login = loginFor(target, user);
  const std::string& role = login.role;
  const std::string& passfile = login.passfile;
  const std::string app = programName();
  const char* keys[] = {"host", "port", "dbname", "user", "password", "application_name",
                        "options", "passfile", "client_encoding", "connect_timeout", nullptr};
  const char* encoding = nullptr;
  // The encoding is requested when the variable is exactly "1208". With any other value the entry
  // stays null and client_encoding is not passed.
  if (const char* cp = getenv("QX7CODEPAGE"); cp && strcmp(cp, "1208") == 0) encoding = "UTF8";
  // Matched to keys[] by position, so an entry added or moved in one array must be added or moved
  // in the other. Null marks a setting to leave out. The options string fixes the output formats
  // of dates and bytea that convert.cpp parses.
  const char* vals[] = {target.host.c_str(),
                        target.port.c_str(),
                        target.dbname.c_str(),
                        role.c_str(),
                        password.empty() ? nullptr : password.c_str(),
                        app.empty() ? nullptr : app.c_str(),
                        "-c DateStyle=ISO,YMD -c IntervalStyle=postgres -c bytea_output=hex "
                        "-c standard_conforming_strings=on -c extra_float_digits=3",
                        passfile.empty() ? nullptr : passfile.c_str(),
                        encoding,
                        "30",
                        nullptr};
  // libpq stops at the first null value: pass only the set ones.
  const char* k2[16];
  const char* v2[16];
  // Ten keywords plus the closing null need at most 11 slots of the 16. Without a password, for
  // instance, "application_name" moves up to index 4.
  int n = 0;
  for (int i = 0; keys[i]; ++i)
    if (vals[i]) {
      k2[n] = keys[i];
      v2[n] = vals[i];
      ++n;
    }
  k2[n] = v2[n] = nullptr;
  // The last argument, 0, makes libpq take dbname literally instead of expanding it as a
  // connection string.
  PGconn* pg = PQconnectdbParams(k2, v2, 0);
  if (!pg || PQstatus(pg) != CONNECTION_OK) {
    // The message is copied before PQfinish, which frees the memory it lives in. A failed attempt
    // usually still returns a PGconn, and that has to be finished as well.
    std::string msg = pg ? PQerrorMessage(pg) : "out of memory";
    while (!msg.empty() && msg.back() == '\n') msg.pop_back();
    if (pg) PQfinish(pg);
    return connectFailed(*c, target, msg);
  }
  // Installed before the role and setup statements run, so that notices they raise are already
  // routed.
  routeNotices(pg);
  // Empty SQL means the login needs no change of role. If the statement fails, the connection is
  // closed, since the session would otherwise run under the wrong role.
  if (const std::string sql = sessionRoleSql(login); !sql.empty()) {
    PgResult r(PQexec(pg, sql.c_str()));
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
      std::string msg = PQresultErrorMessage(r.get());
      PQfinish(pg);
      return addError(c->diag, "08001", -30082, "[QX7] " + msg);
    }
  }
  std::string setupError;
  ensureDatabaseSetup(pg, setupError);  // a caller without the rights still works
  loadDomains(pg, c->domains);
  noteServerWarnings(pg);
  // From here on the handle counts as connected. The fields describing the old session are reset,
  // while autocommit, isolation and the other options are left alone, so values set before
  // connecting stay in force.
  c->pg = pg;
  c->dead = false;
  c->inTxn = false;
  c->savepoints = 0;
  c->serverTimeout = 0;
  forgetServerStatements(*c);
  // Records the role the session acts as, which is the login role unless a session role was set.
  c->role = login.sessionRole.empty() ? role : login.sessionRole;
  noteThreadConnection(hdbc);
  return SQL_SUCCESS;
}

SQLRETURN SQLDisconnect(SQLHDBC hdbc) {
  Conn* c = connOf(hdbc);
  if (!c) return SQL_INVALID_HANDLE;
  std::lock_guard<std::recursive_mutex> lock(c->mu);
  c->diag.clear();
  if (!c->pg) return addError(c->diag, "08003", -900, "the connection does not exist");
  // An open transaction must be completed first. On a dead connection the check is skipped, so the
  // handle can still be cleaned up.
  if (c->inTxn && !c->dead) return addError(c->diag, "25000", -1, "a transaction is in progress");
  // Statement handles outlive the disconnect; their results are dropped because they belong to the
  // session being closed.
  for (SQLHSTMT s : c->stmts)
    if (Stmt* st = stmtOf(s)) st->result.reset();
  forgetServerStatements(*c);
  PQfinish(c->pg);
  c->pg = nullptr;
  c->dead = false;
  transactionEnded(*c);
  return SQL_SUCCESS;
}

SQLRETURN SQLTransact(SQLHENV henv, SQLHDBC hdbc, SQLUSMALLINT type);

// Stores options on the connection. Two of them also act at once: switching autocommit on commits
// an open transaction, and switching deferral off flushes the deferred writes.
SQLRETURN SQLSetConnectOption(SQLHDBC hdbc, SQLUSMALLINT option, SQLUINTEGER value) {
  Conn* c = connOf(hdbc);
  if (!c) return SQL_INVALID_HANDLE;
  std::lock_guard<std::recursive_mutex> lock(c->mu);
  c->diag.clear();
  switch (option) {
    case SQL_AUTOCOMMIT:
      if (value != SQL_AUTOCOMMIT_OFF && value != SQL_AUTOCOMMIT_ON)
        return addError(c->diag, "HY024", -1, "invalid autocommit value");
      if (value == SQL_AUTOCOMMIT_ON && c->inTxn) {
        // Switching autocommit on commits the open transaction.
        SQLRETURN rc = SQLTransact(0, hdbc, SQL_COMMIT);
        // Autocommit stays off unless the commit returns plain SQL_SUCCESS. The nested call locks
        // c->mu a second time, which works because the mutex is recursive.
        if (rc != SQL_SUCCESS) return rc;
      }
      c->autocommit = value == SQL_AUTOCOMMIT_ON;
      return SQL_SUCCESS;
    case SQL_TXN_ISOLATION:
      if (value != SQL_TXN_READ_UNCOMMITTED && value != SQL_TXN_READ_COMMITTED &&
          value != SQL_TXN_REPEATABLE_READ && value != SQL_TXN_SERIALIZABLE)
        return addError(c->diag, "HY024", -1, "invalid isolation level");
      // The level cannot change under a transaction that has already begun; the caller has to
      // commit or roll back first.
      if (c->inTxn) return addError(c->diag, "25000", -1, "a transaction is in progress");
      c->isolation = value;
      return SQL_SUCCESS;
    case SQL_NOSCAN:
      // No range check here: any value other than SQL_NOSCAN_ON switches the option off.
      c->noscan = value == SQL_NOSCAN_ON;
      return SQL_SUCCESS;
    case SQL_ATTR_QX7_READS:
      if (value != SQL_QX7_READS_IN_TXN && value != SQL_QX7_READS_ALONE)
        return addError(c->diag, "HY024", -1, "invalid value of the reads attribute");
      c->readsAlone = value == SQL_QX7_READS_ALONE;
      return SQL_SUCCESS;
    case SQL_QUERY_TIMEOUT:
      c->queryTimeout = value;
      return SQL_SUCCESS;
    case SQL_ATTR_QX7_DEFER:
      if (value != SQL_QX7_DEFER_OFF && value != SQL_QX7_DEFER_ON)
        return addError(c->diag, "HY024", -1, "invalid value of the deferral attribute");
      if (value == SQL_QX7_DEFER_ON) {
        c->deferWrites = true;
        // Starting a new round of deferral clears the failure flag that SQLGetConnectOption
        // reports.
        c->deferredFailed = false;
        return SQL_SUCCESS;
      }
      // Cleared before the flush, so deferral is off even if the flush fails. The result of the
      // flush becomes the result of this call.
      c->deferWrites = false;
      return flushDeferred(*c, c->diag);
    // Accepted so that callers setting them do not fail, but the values are not stored, and
    // SQLGetConnectOption rejects these options.
    case SQL_ACCESS_MODE:
    case SQL_LOGIN_TIMEOUT:
    case SQL_MAX_ROWS:
    case SQL_ROWSET_SIZE:
      return SQL_SUCCESS;
    default:
      return addError(c->diag, "HYC00", -1, "option not supported");
  }
}

// The pointer itself carries the number; it is not dereferenced.
SQLRETURN SQLSetConnectAttr(SQLHDBC hdbc, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER) {
  return SQLSetConnectOption(hdbc, static_cast<SQLUSMALLINT>(attr),
                             static_cast<SQLUINTEGER>(reinterpret_cast<uintptr_t>(value)));
}

SQLRETURN SQLGetConnectOption(SQLHDBC hdbc, SQLUSMALLINT option, SQLPOINTER out) {
  Conn* c = connOf(hdbc);
  if (!c) return SQL_INVALID_HANDLE;
  std::lock_guard<std::recursive_mutex> lock(c->mu);
  c->diag.clear();
  if (!out) return addError(c->diag, "HY009", -1, "null output");
  SQLUINTEGER v;
  switch (option) {
    case SQL_AUTOCOMMIT: v = c->autocommit ? 1 : 0; break;
    case SQL_TXN_ISOLATION: v = c->isolation; break;
    case SQL_NOSCAN: v = c->noscan ? 1 : 0; break;
    case SQL_ATTR_QX7_READS: v = c->readsAlone ? SQL_QX7_READS_ALONE : SQL_QX7_READS_IN_TXN; break;
    case SQL_QUERY_TIMEOUT: v = c->queryTimeout; break;
    case SQL_ATTR_QX7_DEFER: v = c->deferWrites ? SQL_QX7_DEFER_ON : SQL_QX7_DEFER_OFF; break;
    case SQL_ATTR_QX7_DEFER_FAILED: v = c->deferredFailed ? 1 : 0; break;
    default: return addError(c->diag, "HYC00", -1, "option not supported");
  }
  // Writes a full SQLUINTEGER, so the caller must provide that much room whichever option is read.
  // The copy also allows an unaligned buffer.
  memcpy(out, &v, sizeof v);
  return SQL_SUCCESS;
}

// Completes one connection or, with a null connection handle, the connected ones of an environment
// by calling itself for each.
SQLRETURN SQLTransact(SQLHENV henv, SQLHDBC hdbc, SQLUSMALLINT type) {
  if (type != SQL_COMMIT && type != SQL_ROLLBACK && type != SQL_ROLLBACK_NOWAIT) {
    if (Conn* c = connOf(hdbc)) return addError(c->diag, "HY012", -1, "invalid completion type");
    return SQL_ERROR;
  }
  if (hdbc == SQL_NULL_HDBC) {
    // Every connection of the environment.
    Env* e = envOf(henv);
    if (!e) return SQL_INVALID_HANDLE;
    std::set<SQLHDBC> conns;
    {
      std::lock_guard<std::recursive_mutex> lock(e->mu);
      e->diag.clear();
      // Works on a copy so that the environment's lock is not held while the connections talk to
      // the server.
      conns = e->conns;
    }
    SQLRETURN worst = SQL_SUCCESS;
    for (SQLHDBC h : conns) {
      Conn* c = connOf(h);
      // A handle may have been freed since the copy was taken, so it is looked up again.
      // Connections without a PGconn are skipped.
      if (c && c->pg) {
        SQLRETURN rc = SQLTransact(0, h, type);
        // A failure does not stop the loop, so the remaining connections are still completed.
        if (rc != SQL_SUCCESS) worst = rc;
      }
    }
    return worst;
  }
  Conn* c = connOf(hdbc);
  if (!c) return SQL_INVALID_HANDLE;
  std::lock_guard<std::recursive_mutex> lock(c->mu);
  c->diag.clear();
  // The two flags come out as true, true for a commit, false, true for a rollback and false, false
  // for SQL_ROLLBACK_NOWAIT.
  return endTransaction(*c, c->diag, type == SQL_COMMIT, type != SQL_ROLLBACK_NOWAIT);
}

// The completion code is passed on unchecked, because SQLTransact validates it.
SQLRETURN SQLEndTran(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT completion) {
  if (type == SQL_HANDLE_ENV) return SQLTransact(h, 0, static_cast<SQLUSMALLINT>(completion));
  if (type == SQL_HANDLE_DBC) return SQLTransact(0, h, static_cast<SQLUSMALLINT>(completion));
  return SQL_ERROR;
}

}  // extern "C"
