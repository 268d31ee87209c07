/*
 * statement.cpp - statements: allocation, options, prepare, parameters
 * and execution.
 *
 * A prepared statement is a named server-side statement of the
 * connection, prepared and described in one round trip, so the library
 * knows the server's type for every marker. Parameters are read from the
 * caller's buffers at execute time (deferred binding). A SELECT's rows are
 * held by its statement, so any number of statements of one connection can
 * be open and fetched in any order.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "platform/qx7/src/convert.h"
#include "platform/qx7/src/internal.h"

using namespace qx7;

namespace qx7 {

const std::shared_ptr<const Plan>& noPlan() {
  static const std::shared_ptr<const Plan>* none = new std::shared_ptr<const Plan>(std::make_shared<const Plan>());
  return *none;
}

void releaseServerStatement(Conn& c, Stmt& s) {
  if (!s.server) return;
  if (!s.server->kept && s.server.use_count() == 1 && c.pg && !c.dead) c.toDeallocate.push_back(s.server->name);
  s.server.reset();
  s.keptHit = false;
}

void forgetServerStatements(Conn& c) {
  c.kept.forgetAll();
  c.toDeallocate.clear();
  for (SQLHSTMT h : c.stmts)
    if (Stmt* st = stmtOf(h)) {
      st->server.reset();
      st->keptHit = false;
    }
}

void closeCursor(Conn& c, Stmt& s) {
  if (s.cursorOpen && c.inTxn && !c.dead) c.toClose.push_back(s.cursorName);
  s.cursorOpen = false;
  s.result.reset();
  s.row = -1;
  s.getDataCol = 0;
}

SQLRETURN freeStmtObject(SQLHSTMT h) {
  Stmt* s = stmtOf(h);
  if (!s) return SQL_INVALID_HANDLE;
  if (Conn* c = connOf(s->dbc)) {
    closeCursor(*c, *s);
    releaseServerStatement(*c, *s);
    c->stmts.erase(h);
  }
  handleRemove(h);
  delete s;
  return SQL_SUCCESS;
}

namespace {

bool endsTransaction(const Plan& p) { return p.kind == StmtKind::Commit || p.kind == StmtKind::Rollback; }

// Statements that may change what a name stands for or a table's row
// type. Kept statements prepared before one of them ran are prepared again.
bool changesSchema(const Plan& p) {
  switch (p.kind) {
    case StmtKind::Query: case StmtKind::Insert: case StmtKind::Update: case StmtKind::Delete:
    case StmtKind::Record: case StmtKind::Commit: case StmtKind::Rollback:
      return false;
    case StmtKind::Other:
      for (const char* head : {"CREATE", "DROP", "ALTER", "DECLARE", "SET", "RENAME", "DO"})
        if (strncasecmp(p.sql.c_str(), head, strlen(head)) == 0) return true;
      return false;
    default:
      return true;
  }
}

// A read that runs outside a transaction (SQL_ATTR_QX7_READS): no
// transaction is open, and one under read committed would give it no more
// than its own statement's view.
bool runsAlone(const Conn& c, const Plan& p) {
  return c.readsAlone && !c.autocommit && !c.inTxn && p.plainRead &&
         (c.isolation == SQL_TXN_READ_UNCOMMITTED || c.isolation == SQL_TXN_READ_COMMITTED);
}

// Statements worth keeping prepared: those that run again (definitions
// run once), not too long.
bool keepable(const Plan& p) {
  return statementCacheOn() && !changesSchema(p) && p.sql.size() <= 16384;
}

// An insert deferral may keep: an INSERT ... VALUES (always one row or
// more, so its outcome is success or an error; an INSERT ... SELECT may
// touch no row, and is kept only for a statement that says so),
// prepared, inside a begun transaction, needing no setting or schema
// sent before it.
bool deferrable(const Conn& c, const Stmt& s, const Plan& p) {
  if (!c.deferWrites || !c.inTxn || c.autocommit || c.dead || !s.server || p.kind != StmtKind::Insert ||
      s.queryTimeout != c.serverTimeout || !p.ensureSchema.empty())
    return false;
  auto has = [&p](const char* word) {
    const size_t n = strlen(word);
    for (size_t i = 0; i + n <= p.sql.size(); ++i)
      if (strncasecmp(p.sql.c_str() + i, word, n) == 0) return true;
    return false;
  };
  return !has("ON CONFLICT") && !has("RETURNING") && !has("DEFAULT VALUES") && (s.deferSelect || !has("SELECT"));
}

// Rows per FETCH of a cursor: small first (most scans are short), then
// doubling, so long scans pay few round trips.
constexpr int kFirstBatch = 256;
constexpr int kLastBatch = 8192;



// Prepares plan.sql on the server under a new name. Markers whose type the
// server cannot infer from the text are typed as text and it tries again.
// The connection's kept statement of the same text is used when there is
// one (no round trip), unless fresh is asked for.
SQLRETURN prepareServer(Conn& c, Stmt& s, bool fresh = false) {
  releaseServerStatement(c, s);
  const Plan& plan = *s.plan;
  const bool keep = keepable(plan);
  const uint64_t epoch = schemaEpoch();
  if (keep && !fresh && !c.dead) {
    if (auto st = c.kept.find(plan.sql, epoch, c.toDeallocate)) {
      s.server = std::move(st);
      s.keptHit = true;
      return SQL_SUCCESS;
    }
  }
  std::string name = "qx7_" + std::to_string(c.nextName++);
  std::vector<Oid> types;
  for (size_t attempt = 0; attempt <= static_cast<size_t>(plan.markers) + plan.fixedParams.size(); ++attempt) {
    std::vector<Command> cmds(2);
    cmds[0].prepare = true;
    cmds[0].prepared = name;
    cmds[0].text = plan.sql;
    cmds[1].describe = true;
    cmds[1].prepared = name;
    cmds[0].types = types;
    std::vector<PgResult> rs;
    DiagArea tmp;
    SQLRETURN rc = runGuarded(c, tmp, plan.kind, std::move(cmds), rs, runsAlone(c, plan));
    if (rc == SQL_SUCCESS) {
      auto st = std::make_shared<ServerStatement>();
      st->name = std::move(name);
      st->sql = plan.sql;
      st->described = std::move(rs.back());
      st->schemaEpoch = epoch;
      int n = PQnparams(st->described.get());
      for (int i = 0; i < n; ++i) st->paramTypes.push_back(c.baseType(PQparamtype(st->described.get(), i)));
      if (keep) c.kept.keep(st, c.toDeallocate);
      s.server = std::move(st);
      return SQL_SUCCESS;
    }
    // "could not determine data type of parameter $n"
    const std::string& msg = tmp.records.empty() ? std::string() : tmp.records[0].message;
    size_t dollar = msg.find("parameter $");
    if (tmp.records.empty() || tmp.records[0].state != "42P18" || dollar == std::string::npos) {
      for (auto& r : tmp.records) s.diag.records.push_back(r);
      return SQL_ERROR;
    }
    int which = atoi(msg.c_str() + dollar + 11);
    const int total = plan.markers + static_cast<int>(plan.fixedParams.size());
    if (which < 1 || which > total) {
      for (auto& r : tmp.records) s.diag.records.push_back(r);
      return SQL_ERROR;
    }
    if (types.empty()) types.assign(static_cast<size_t>(total), 0);
    types[static_cast<size_t>(which - 1)] = 25;  // text
  }
  return addError(s.diag, "07006", -1, "parameter types cannot be determined");
}

SQLRETURN translateInto(Stmt& s, const std::string& text) {
  s.plan = translateCached(text, s.noscan);
  if (!s.plan->error.empty()) return addError(s.diag, "42601", -104, "[QX7] " + s.plan->error);
  return SQL_SUCCESS;
}

// Commands that make a schema the statement needs and that is missing.
SQLRETURN schemaCommands(Conn& c, Stmt& s, std::vector<Command>& cmds) {
  if (s.plan->ensureSchema.empty()) return SQL_SUCCESS;
  std::string schema = s.plan->ensureSchema == "$user" ? c.role : s.plan->ensureSchema;
  if (!schema.empty() && schema.front() == '"') return SQL_SUCCESS;  // delimited: left to the caller
  const char* v[1] = {schema.c_str()};
  settle(c);
  noteRoundTrip();
  PgResult r(PQexecParams(c.pg, "SELECT 1 FROM pg_catalog.pg_namespace WHERE nspname = $1", 1, nullptr, v,
                          nullptr, nullptr, 0));
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
    if (checkConnectionLost(c)) return addError(s.diag, "40003", -30081, "the connection was lost");
    return SQL_SUCCESS;
  }
  if (PQntuples(r.get()) > 0) return SQL_SUCCESS;
  char* q = PQescapeIdentifier(c.pg, schema.c_str(), schema.size());
  if (!q) return addError(s.diag, "HY001", -1, "out of memory");
  Command make;
  make.text = std::string("CREATE SCHEMA ") + q;
  PQfreemem(q);
  cmds.push_back(std::move(make));
  return SQL_SUCCESS;
}

// Runs the statement (prepared as s.server->name, or its text when not prepared).
SQLRETURN executeOnce(Conn& c, Stmt& s) {
  closeCursor(c, s);
  const Plan& plan = *s.plan;  // replaced only by a prepare, never during a run
  if (endsTransaction(plan)) return endTransaction(c, s.diag, plan.kind == StmtKind::Commit);
  s.rowsAffected = -1;
  const size_t markers = static_cast<size_t>(plan.markers);
  const size_t total = markers + plan.fixedParams.size();
  static const std::vector<Oid> kNoTypes;
  const std::vector<Oid>& paramTypes = s.server ? s.server->paramTypes : kNoTypes;
  // The statement's scratch vectors keep their capacity between executions.
  std::vector<std::string>& values = s.values;
  std::vector<const char*>& ptrs = s.valuePtrs;
  std::vector<int>& lengths = s.valueLengths;
  std::vector<int>& formats = s.valueFormats;
  values.resize(total);
  ptrs.resize(total);
  lengths.resize(total);
  formats.resize(total);
  for (size_t i = 0; i < markers; ++i) {
    if (i >= s.params.size() || !s.params[i].bound)
      return addError(s.diag, "07002", -313, "parameter " + std::to_string(i + 1) + " is not bound");
    bool isNull, binary;
    const char* state = nullptr;
    std::string message;
    Oid type = i < paramTypes.size() ? paramTypes[i] : 0;
    if (!paramValue(s.params[i], type, values[i], isNull, binary, state, message))
      return addError(s.diag, state, -1, "parameter " + std::to_string(i + 1) + ": " + message);
    ptrs[i] = isNull ? nullptr : values[i].c_str();
    lengths[i] = static_cast<int>(values[i].size());
    formats[i] = binary ? 1 : 0;
  }
  for (size_t i = markers; i < total; ++i) {
    values[i] = plan.fixedParams[i - markers];
    // A time-stamp text of the statement is converted only where the
    // server takes it as a time stamp.
    const Oid type = i < paramTypes.size() ? paramTypes[i] : 0;
    std::string iso;
    if (plan.literalParams && takesTimestampText(type) &&
        dashTimestampToIso(values[i].data(), values[i].size(), iso))
      values[i] = std::move(iso);
    ptrs[i] = values[i].c_str();
    lengths[i] = static_cast<int>(values[i].size());
    formats[i] = 0;
  }

  if (deferrable(c, s, plan)) {
    // Kept until the connection's next command (SQL_ATTR_QX7_DEFER).
    Deferred d;
    d.stmt = s.handle;
    d.server = s.server;
    d.values.resize(total);
    d.isNull.resize(total);
    d.formats = formats;
    for (size_t i = 0; i < total; ++i) {
      d.isNull[i] = ptrs[i] == nullptr;
      d.values[i] = std::move(values[i]);
    }
    c.deferred.push_back(std::move(d));
    return SQL_SUCCESS;
  }
  std::vector<Command> cmds;
  if (s.queryTimeout != c.serverTimeout) {
    Command t;
    t.text = "SELECT pg_catalog.set_config('statement_timeout', '" + std::to_string(s.queryTimeout * 1000ull) +
             "', false)";
    cmds.push_back(std::move(t));
  }
  if (SQLRETURN rc = schemaCommands(c, s, cmds); rc != SQL_SUCCESS) return rc;
  // A scan inside a transaction runs as a server-side cursor, fetched in
  // batches; a look-up gets its rows with the execution (one round trip:
  // a cursor costs a round trip and a plan per execution).
  const bool scan = plan.kind == StmtKind::Query &&
                    (s.cursorMode == SQL_QX7_CURSOR_SERVER ||
                     (s.cursorMode == SQL_QX7_CURSOR_AUTO && plan.markers == 0 && !plan.limited));
  const bool useCursor = scan && !c.autocommit;
  // A cursor lives in a transaction: a scan begins one.
  const bool alone = !scan && runsAlone(c, plan);
  Command main;
  if (useCursor) {
    s.cursorName = "qx7_c" + std::to_string(c.nextName++);
    main.text = "DECLARE " + s.cursorName + " NO SCROLL CURSOR FOR " + plan.sql;
  } else if (s.server) {
    main.prepared = s.server->name;
  } else {
    main.text = plan.sql;
  }
  main.nParams = static_cast<int>(total);
  main.values = ptrs.data();
  main.lengths = lengths.data();
  main.formats = formats.data();
  cmds.push_back(std::move(main));
  if (useCursor) {
    s.batch = kFirstBatch;
    Command f;
    f.text = "FETCH FORWARD " + std::to_string(s.batch) + " FROM " + s.cursorName;
    cmds.push_back(std::move(f));
  }
  const bool setTimeout = s.queryTimeout != c.serverTimeout;
  std::vector<PgResult> rs;
  SQLRETURN rc = runGuarded(c, s.diag, plan.kind, std::move(cmds), rs, alone);
  if (rc != SQL_SUCCESS) return rc;
  if (setTimeout) c.serverTimeout = s.queryTimeout;
  if (changesSchema(plan)) {
    // Now for this connection's next prepare, and again when the
    // transaction ends, for those that prepared meanwhile without seeing it.
    noteSchemaChange();
    if (c.inTxn) c.schemaChangedInTxn = true;
  }
  PgResult res = std::move(rs.back());
  if (useCursor) {
    s.cursorOpen = true;
    s.cursorDone = PQntuples(res.get()) < s.batch;
    s.result = std::move(res);
    s.row = -1;
    return SQL_SUCCESS;
  }
  if (PQresultStatus(res.get()) == PGRES_TUPLES_OK && plan.kind != StmtKind::Record) {
    s.result = std::move(res);
    s.row = -1;
    return SQL_SUCCESS;
  }
  const char* tuples = PQcmdTuples(res.get());
  s.rowsAffected = tuples && *tuples ? atoll(tuples) : -1;
  if ((plan.kind == StmtKind::Update || plan.kind == StmtKind::Delete || plan.kind == StmtKind::Insert) &&
      s.rowsAffected == 0)
    return SQL_NO_DATA;
  return SQL_SUCCESS;
}

// A table the statement reads changed its row type since the statement was
// prepared (a widened column): prepare it again and run it once more. So
// does a kept statement another handle prepared that fails on a name or a
// type (another program changed the tables since: a fresh prepare sees the
// tables as they are now, as the caller's own prepare would have). The
// failed run changed nothing: its savepoint or transaction was undone.
SQLRETURN execute(Conn& c, Stmt& s) {
  c.deferredFailedNow = false;
  SQLRETURN rc = executeOnce(c, s);
  // A kept insert's failure is not this statement's to run again.
  if (rc != SQL_ERROR || !s.server || s.diag.records.empty() || c.dead || c.deferredFailedNow) return rc;
  const DiagRecord& e = s.diag.records.back();
  const bool rowTypeChanged =
      e.state == "0A000" && e.message.find("cached plan must not change result type") != std::string::npos;
  const bool staleKept = s.keptHit && e.state.compare(0, 2, "42") == 0;
  if (!rowTypeChanged && !staleKept) return rc;
  s.diag.clear();
  c.kept.drop(s.server, c.toDeallocate);
  if (SQLRETURN prc = prepareServer(c, s, true); prc != SQL_SUCCESS) return prc;
  return executeOnce(c, s);
}

SQLRETURN setStmtOption(Stmt& s, SQLINTEGER option, uintptr_t value) {
  switch (option) {
    case SQL_ATTR_QX7_CURSOR:
      if (value > SQL_QX7_CURSOR_AUTO) return addError(s.diag, "HY024", -1, "invalid cursor mode");
      s.cursorMode = static_cast<uint32_t>(value);
      return SQL_SUCCESS;
    case SQL_QUERY_TIMEOUT:
      s.queryTimeout = static_cast<uint32_t>(value);
      return SQL_SUCCESS;
    case SQL_ATTR_QX7_DEFER:
      if (value != SQL_QX7_DEFER_OFF && value != SQL_QX7_DEFER_ON)
        return addError(s.diag, "HY024", -1, "invalid value of the deferral attribute");
      s.deferSelect = value == SQL_QX7_DEFER_ON;
      return SQL_SUCCESS;
    case SQL_NOSCAN:
      s.noscan = value == SQL_NOSCAN_ON;
      return SQL_SUCCESS;
    case SQL_MAX_ROWS:
    case SQL_MAX_LENGTH:
    case SQL_ROWSET_SIZE:
      return SQL_SUCCESS;
    default:
      return addError(s.diag, "HYC00", -1, "statement option not supported");
  }
}

}  // namespace

SQLRETURN fetchBatch(Conn& c, Stmt& s) {
  if (!s.cursorOpen || s.cursorDone) return SQL_NO_DATA;
  s.batch = std::min(s.batch * 2, kLastBatch);
  std::vector<Command> cmds(1);
  cmds[0].text = "FETCH FORWARD " + std::to_string(s.batch) + " FROM " + s.cursorName;
  std::vector<PgResult> rs;
  s.result.reset();
  s.row = -1;
  if (SQLRETURN rc = runGuarded(c, s.diag, StmtKind::Query, std::move(cmds), rs); rc != SQL_SUCCESS) {
    s.cursorOpen = false;
    return rc;
  }
  s.result = std::move(rs.back());
  s.cursorDone = PQntuples(s.result.get()) < s.batch;
  return PQntuples(s.result.get()) > 0 ? SQL_SUCCESS : SQL_NO_DATA;
}

SQLRETURN execInternal(Conn& c, Stmt& s, const std::string& pgSql, const std::vector<std::string>& params) {
  closeCursor(c, s);
  releaseServerStatement(c, s);
  auto plan = std::make_shared<Plan>();
  plan->kind = StmtKind::Query;
  plan->returnsRows = true;
  plan->sql = pgSql;
  plan->fixedParams = params;
  s.plan = std::move(plan);
  return execute(c, s);
}

}  // namespace qx7

extern "C" {

SQLRETURN SQLAllocStmt(SQLHDBC hdbc, SQLHSTMT* phstmt) {
  Conn* c = connOf(hdbc);
  if (!c) return SQL_INVALID_HANDLE;
  std::lock_guard<std::recursive_mutex> lock(c->mu);
  c->diag.clear();
  if (!phstmt) return addError(c->diag, "HY009", -1, "null output handle");
  if (!c->pg || c->dead) return addError(c->diag, "08003", -900, "the connection does not exist");
  Stmt* s = new Stmt;
  s->dbc = hdbc;
  s->conn = c;
  s->noscan = c->noscan;
  s->queryTimeout = c->queryTimeout;
  *phstmt = handleAdd(Kind::Stmt, s);
  if (!*phstmt) {
    delete s;
    return addError(c->diag, "S1014", -1, "no more handles");
  }
  s->handle = *phstmt;
  c->stmts.insert(*phstmt);
  return SQL_SUCCESS;
}

SQLRETURN SQLFreeStmt(SQLHSTMT hstmt, SQLUSMALLINT option) {
  LockedStmt l;
  if (!lockStmt(hstmt, l)) return SQL_INVALID_HANDLE;
  switch (option) {
    case SQL_CLOSE: closeCursor(*l.c, *l.s); return SQL_SUCCESS;
    case SQL_DROP: return freeStmtObject(hstmt);
    case SQL_UNBIND: l.s->cols.clear(); return SQL_SUCCESS;
    case SQL_RESET_PARAMS: l.s->params.clear(); return SQL_SUCCESS;
    default: return addError(l.s->diag, "HY092", -1, "invalid option");
  }
}

SQLRETURN SQLSetStmtOption(SQLHSTMT hstmt, SQLUSMALLINT option, SQLUINTEGER value) {
  LockedStmt l;
  if (!lockStmt(hstmt, l)) return SQL_INVALID_HANDLE;
  return setStmtOption(*l.s, option, value);
}

SQLRETURN SQLSetStmtAttr(SQLHSTMT hstmt, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER) {
  LockedStmt l;
  if (!lockStmt(hstmt, l)) return SQL_INVALID_HANDLE;
  return setStmtOption(*l.s, attr, reinterpret_cast<uintptr_t>(value));
}

SQLRETURN SQLPrepare(SQLHSTMT hstmt, SQLCHAR* sql, SQLINTEGER len) {
  LockedStmt l;
  if (!lockStmt(hstmt, l)) return SQL_INVALID_HANDLE;
  if (!sql) return addError(l.s->diag, "HY009", -1, "null SQL text");
  closeCursor(*l.c, *l.s);
  // The earlier statement goes first: a text that fails leaves nothing to run.
  releaseServerStatement(*l.c, *l.s);
  if (SQLRETURN rc = translateInto(*l.s, argText(sql, len)); rc != SQL_SUCCESS) return rc;
  if (endsTransaction(*l.s->plan)) return SQL_SUCCESS;  // nothing to prepare on the server
  return prepareServer(*l.c, *l.s);
}

SQLRETURN SQLExtendedPrepare(SQLHSTMT hstmt, SQLCHAR* sql, SQLINTEGER len, SQLINTEGER, SQLSMALLINT,
                             SQLINTEGER cStmtAttrs, SQLINTEGER* piStmtAttr, SQLPOINTER* pvParams) {
  LockedStmt l;
  if (!lockStmt(hstmt, l)) return SQL_INVALID_HANDLE;
  for (SQLINTEGER i = 0; i < cStmtAttrs && piStmtAttr && pvParams; ++i) {
    SQLRETURN rc = setStmtOption(*l.s, piStmtAttr[i], reinterpret_cast<uintptr_t>(pvParams[i]));
    if (rc != SQL_SUCCESS) return rc;
  }
  return SQLPrepare(hstmt, sql, len);
}

SQLRETURN SQLExecute(SQLHSTMT hstmt) {
  LockedStmt l;
  if (!lockStmt(hstmt, l)) return SQL_INVALID_HANDLE;
  if (!l.s->server && !endsTransaction(*l.s->plan))
    return addError(l.s->diag, "S1010", -1, "the statement is not prepared");
  return execute(*l.c, *l.s);
}

SQLRETURN SQLExecDirect(SQLHSTMT hstmt, SQLCHAR* sql, SQLINTEGER len) {
  LockedStmt l;
  if (!lockStmt(hstmt, l)) return SQL_INVALID_HANDLE;
  if (!sql) return addError(l.s->diag, "HY009", -1, "null SQL text");
  closeCursor(*l.c, *l.s);
  releaseServerStatement(*l.c, *l.s);
  if (SQLRETURN rc = translateInto(*l.s, argText(sql, len)); rc != SQL_SUCCESS) return rc;
  if ((l.s->plan->markers > 0 || l.s->plan->literalParams) && !endsTransaction(*l.s->plan)) {
    // Markers need the server's types: prepare, then run.
    if (SQLRETURN rc = prepareServer(*l.c, *l.s); rc != SQL_SUCCESS) return rc;
  }
  return execute(*l.c, *l.s);
}

SQLRETURN SQLBindParameter(SQLHSTMT hstmt, SQLUSMALLINT ipar, SQLSMALLINT io, SQLSMALLINT cType,
                           SQLSMALLINT sqlType, SQLUINTEGER colDef, SQLSMALLINT, SQLPOINTER value,
                           SQLINTEGER bufLen, SQLINTEGER* ind) {
  LockedStmt l;
  if (!lockStmt(hstmt, l)) return SQL_INVALID_HANDLE;
  if (ipar < 1) return addError(l.s->diag, "07009", -1, "invalid parameter number");
  if (io != SQL_PARAM_INPUT) return addError(l.s->diag, "HYC00", -1, "only input parameters are supported");
  if (l.s->params.size() < ipar) l.s->params.resize(ipar);
  ParamBinding& b = l.s->params[ipar - 1];
  b.bound = true;
  b.io = io;
  b.cType = cType;
  b.sqlType = sqlType;
  b.colDef = colDef;
  b.value = value;
  b.bufLen = bufLen;
  b.ind = ind;
  return SQL_SUCCESS;
}

SQLRETURN SQLNumParams(SQLHSTMT hstmt, SQLSMALLINT* pcpar) {
  LockedStmt l;
  if (!lockStmt(hstmt, l)) return SQL_INVALID_HANDLE;
  if (pcpar) *pcpar = static_cast<SQLSMALLINT>(l.s->plan->markers);
  return SQL_SUCCESS;
}

SQLRETURN SQLRowCount(SQLHSTMT hstmt, SQLINTEGER* pcrow) {
  LockedStmt l;
  if (!lockStmt(hstmt, l)) return SQL_INVALID_HANDLE;
  if (pcrow) *pcrow = static_cast<SQLINTEGER>(l.s->rowsAffected);
  return SQL_SUCCESS;
}

}  // extern "C"
