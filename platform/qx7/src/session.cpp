/*
 * session.cpp - running commands on a connection: pipelines, transaction
 * blocks and statement-level atomicity.
 *
 * The vendor's database fails a statement without ending the transaction
 * around it; PostgreSQL aborts the whole transaction. So a statement inside
 * an open transaction runs after a SAVEPOINT sent with it in one pipeline
 * (one round trip), and a failure rolls back to that savepoint only. The
 * first statement of a transaction needs no savepoint: it is sent after
 * BEGIN, and if it fails the transaction holds nothing else.
 *
 * Savepoints are released lazily. Each statement's savepoint stays when it
 * succeeds; the next statement's, of the same name, hides it (the server
 * keeps both, and ROLLBACK TO finds the newest), and COMMIT or ROLLBACK
 * ends them all. So a statement costs one extra command, not two. The
 * first of a run is named apart, so that one RELEASE of it ends the run
 * when it grows long (the server keeps a state per open savepoint).
 */
#include <cstdio>

#include "platform/qx7/src/internal.h"

namespace qx7 {

namespace {
constexpr uint32_t kTimeoutUnknown = 0xffffffffu;
// Open statement savepoints after which the run is released.
constexpr int kSavepointRun = 32;
constexpr const char* kFirstSavepoint = "qx7_sp0";
constexpr const char* kNextSavepoint = "qx7_stmt";

bool failedStatus(ExecStatusType s) {
  return s == PGRES_FATAL_ERROR || s == PGRES_BAD_RESPONSE || s == PGRES_NONFATAL_ERROR;
}

PGresult* runOne(PGconn* pg, const Command& c) {
  if (c.prepare)
    return PQprepare(pg, c.prepared.c_str(), c.text.c_str(), static_cast<int>(c.types.size()),
                     c.types.empty() ? nullptr : c.types.data());
  if (c.describe) return PQdescribePrepared(pg, c.prepared.c_str());
  if (!c.prepared.empty())
    return PQexecPrepared(pg, c.prepared.c_str(), c.nParams, c.values, c.lengths, c.formats, 0);
  return PQexecParams(pg, c.text.c_str(), c.nParams, nullptr, c.values, c.lengths, c.formats, 0);
}

const char* beginText(uint32_t isolation) {
  switch (isolation) {
    case SQL_TXN_REPEATABLE_READ: return "BEGIN ISOLATION LEVEL REPEATABLE READ";
    case SQL_TXN_SERIALIZABLE: return "BEGIN ISOLATION LEVEL SERIALIZABLE";
    // PostgreSQL reads uncommitted data as committed data.
    default: return "BEGIN ISOLATION LEVEL READ COMMITTED";
  }
}
}  // namespace

void settle(Conn& c) {
  if (!c.rollbackPending) return;
  c.rollbackPending = false;
  if (!c.pg) return;
  while (PGresult* r = PQgetResult(c.pg)) PQclear(r);
  if (PQstatus(c.pg) == CONNECTION_BAD) c.dead = true;
}

int runPipeline(Conn& c, const std::vector<Command>& cmds, std::vector<PgResult>& results) {
  settle(c);
  results.clear();
  results.resize(cmds.size());
  PGconn* pg = c.pg;
  if (cmds.size() == 1) {
    results[0].reset(runOne(pg, cmds[0]));
    if (PQstatus(pg) == CONNECTION_BAD) return -2;
    if (!results[0] || failedStatus(PQresultStatus(results[0].get()))) return 0;
    return -1;
  }
  if (PQenterPipelineMode(pg) != 1) return -2;
  bool sent = true;
  for (const Command& cmd : cmds) {
    int ok;
    if (cmd.prepare)
      ok = PQsendPrepare(pg, cmd.prepared.c_str(), cmd.text.c_str(), static_cast<int>(cmd.types.size()),
                         cmd.types.empty() ? nullptr : cmd.types.data());
    else if (cmd.describe) ok = PQsendDescribePrepared(pg, cmd.prepared.c_str());
    else if (!cmd.prepared.empty())
      ok = PQsendQueryPrepared(pg, cmd.prepared.c_str(), cmd.nParams, cmd.values, cmd.lengths, cmd.formats, 0);
    else
      ok = PQsendQueryParams(pg, cmd.text.c_str(), cmd.nParams, nullptr, cmd.values, cmd.lengths, cmd.formats, 0);
    if (!ok) {
      sent = false;
      break;
    }
  }
  if (!sent || PQpipelineSync(pg) != 1) {
    PQexitPipelineMode(pg);
    return -2;
  }
  int firstFail = -1;
  for (size_t i = 0; i < cmds.size(); ++i) {
    PGresult* r = PQgetResult(pg);
    if (!r) {
      if (PQstatus(pg) == CONNECTION_BAD) return -2;
      continue;
    }
    ExecStatusType st = PQresultStatus(r);
    if (st == PGRES_PIPELINE_ABORTED) {
      PQclear(r);
    } else {
      if (failedStatus(st) && firstFail < 0) firstFail = static_cast<int>(i);
      results[i].reset(r);
    }
    // Each command's results end with a null result.
    while (PGresult* extra = PQgetResult(pg)) PQclear(extra);
    if (PQstatus(pg) == CONNECTION_BAD) return -2;
  }
  for (;;) {
    PGresult* r = PQgetResult(pg);
    if (!r) {
      if (PQstatus(pg) == CONNECTION_BAD) return -2;
      continue;
    }
    ExecStatusType st = PQresultStatus(r);
    PQclear(r);
    if (st == PGRES_PIPELINE_SYNC) break;
    if (PQstatus(pg) == CONNECTION_BAD) return -2;
  }
  PQexitPipelineMode(pg);
  return firstFail;
}

SQLRETURN runGuarded(Conn& c, DiagArea& diag, StmtKind kind, std::vector<Command> cmds,
                     std::vector<PgResult>& results, bool alone) {
  clearServerWarnings();
  settle(c);
  if (c.dead || !c.pg) return addError(diag, "08003", -900, "the connection does not exist");
  const bool autocommit = c.autocommit || (alone && !c.inTxn);
  if (autocommit && cmds.size() == 1 && c.toClose.empty() && c.toDeallocate.empty()) {
    // The common case: one statement of its own transaction.
    results.resize(1);
    results[0].reset(runOne(c.pg, cmds[0]));
    if (PQstatus(c.pg) == CONNECTION_BAD) {
      c.dead = true;
      transactionEnded(c);
      addServerError(diag, results[0].get(), c.pg, kind);
      return SQL_ERROR;
    }
    if (!results[0] || failedStatus(PQresultStatus(results[0].get()))) {
      addServerError(diag, results[0].get(), c.pg, kind);
      return SQL_ERROR;
    }
    return SQL_SUCCESS;
  }
  std::vector<Command> all;
  enum { Plain, Begin, Savepoint } mode = Plain;
  const char* savepoint = nullptr;
  if (!autocommit) {
    if (!c.inTxn) {
      all.push_back(Command{});
      all.back().text = beginText(c.isolation);
      mode = Begin;
    } else {
      if (c.savepoints >= kSavepointRun) {
        all.push_back(Command{});
        all.back().text = std::string("RELEASE SAVEPOINT ") + kFirstSavepoint;
        c.savepoints = 0;
      }
      savepoint = c.savepoints == 0 ? kFirstSavepoint : kNextSavepoint;
      all.push_back(Command{});
      all.back().text = std::string("SAVEPOINT ") + savepoint;
      mode = Savepoint;
    }
  }
  const int guardAt = static_cast<int>(all.size()) - 1;  // BEGIN or SAVEPOINT
  // Clean-up owed from earlier calls goes inside the guarded part.
  for (const std::string& name : c.toClose) {
    Command d;
    d.text = "CLOSE " + name;
    all.push_back(std::move(d));
  }
  c.toClose.clear();
  for (const std::string& name : c.toDeallocate) {
    Command d;
    d.text = "DEALLOCATE " + name;
    all.push_back(std::move(d));
  }
  c.toDeallocate.clear();
  size_t first = all.size();
  for (Command& cmd : cmds) all.push_back(std::move(cmd));
  std::vector<PgResult> rs;
  int fail = runPipeline(c, all, rs);
  if (fail == -2 || PQstatus(c.pg) == CONNECTION_BAD) {
    c.dead = true;
    transactionEnded(c);
    PGresult* r = nullptr;
    for (auto& x : rs)
      if (x) r = x.get();
    addServerError(diag, r, c.pg, kind);
    if (diag.records.empty() || diag.records.back().state != "40003")
      diag.add("40003", -30081, "the connection to the database server was lost");
    return SQL_ERROR;
  }
  if (fail >= 0) {
    addServerError(diag, rs[static_cast<size_t>(fail)].get(), c.pg, kind);
    // A deadlock or lock time-out ends the whole transaction, as it does
    // on the vendor's database: the victim's locks must go. So does a
    // failure before the savepoint stood.
    if (mode == Savepoint &&
        ((!diag.records.empty() && diag.records.back().state == "40001") || fail <= guardAt)) {
      PgResult u(PQexec(c.pg, "ROLLBACK"));
      if (PQstatus(c.pg) == CONNECTION_BAD) c.dead = true;
      transactionEnded(c);
      c.serverTimeout = kTimeoutUnknown;
      return SQL_ERROR;
    }
    if (mode != Plain) {
      // One round trip: back to the statement's savepoint, which goes too.
      const std::string undo = mode == Begin ? std::string("ROLLBACK")
                                             : std::string("ROLLBACK TO SAVEPOINT ") + savepoint +
                                                   "; RELEASE SAVEPOINT " + savepoint;
      PgResult u(PQexec(c.pg, undo.c_str()));
      if (PQstatus(c.pg) == CONNECTION_BAD) c.dead = true;
    }
    if (mode == Begin) transactionEnded(c);
    // A setting made in the undone part is undone with it.
    c.serverTimeout = kTimeoutUnknown;
    return SQL_ERROR;
  }
  if (mode == Begin) {
    c.inTxn = true;
    c.txnStartTimeout = c.serverTimeout;  // a setting sent with the BEGIN is noted by the caller after
  }
  if (mode == Savepoint) ++c.savepoints;
  results.clear();
  for (size_t i = first; i < first + cmds.size(); ++i) results.push_back(std::move(rs[i]));
  return SQL_SUCCESS;
}

SQLRETURN endTransaction(Conn& c, DiagArea& diag, bool commit, bool wait) {
  settle(c);
  if (!c.pg || c.dead) return addError(diag, "08003", -900, "the connection does not exist");
  // Open result sets end with their transaction.
  for (SQLHSTMT h : c.stmts)
    if (Stmt* st = stmtOf(h)) {
      st->result.reset();
      st->row = -1;
    }
  if (!c.inTxn) return SQL_SUCCESS;
  // A rollback not waited for (read by the next use of the session): the
  // server ends the transaction, and releases what it held, as the
  // command arrives, and a finished read (the store's every search) need
  // not wait a round trip for that. A rollback undoes a setting made in the transaction: the server is
  // back at the value it had as the transaction began (so a read that
  // ends with a rollback does not send the setting again with its next).
  if (!commit && !wait && PQsendQuery(c.pg, "ROLLBACK") == 1) {
    c.rollbackPending = true;
    transactionEnded(c);
    c.serverTimeout = c.txnStartTimeout;
    return SQL_SUCCESS;
  }
  PgResult r(PQexec(c.pg, commit ? "COMMIT" : "ROLLBACK"));
  transactionEnded(c);
  const bool ended = PQresultStatus(r.get()) == PGRES_COMMAND_OK;
  // A commit that failed rolled back as well.
  if (!commit || !ended) c.serverTimeout = ended ? c.txnStartTimeout : kTimeoutUnknown;
  if (!ended) {
    if (checkConnectionLost(c)) return addError(diag, "40003", -30081, "the connection was lost");
    addServerError(diag, r.get(), c.pg, StmtKind::Other);
    return SQL_ERROR;
  }
  return SQL_SUCCESS;
}

void transactionEnded(Conn& c) {
  if (c.schemaChangedInTxn) noteSchemaChange();
  c.schemaChangedInTxn = false;
  c.inTxn = false;
  c.savepoints = 0;
  c.toClose.clear();
  for (SQLHSTMT h : c.stmts) {
    if (Stmt* s = stmtOf(h); s && s->cursorOpen) {
      s->cursorOpen = false;
      s->result.reset();
      s->row = -1;
    }
  }
}

}  // namespace qx7
