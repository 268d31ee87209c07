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
#include <atomic>
#include <cstdio>

#include "platform/qx7/src/internal.h"

namespace qx7 {

namespace {
std::atomic<unsigned long long> roundTrips{0}, commandsSent{0};
}  // namespace

void noteRoundTrip(size_t commands) {
  roundTrips.fetch_add(1, std::memory_order_relaxed);
  commandsSent.fetch_add(commands, std::memory_order_relaxed);
}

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
  noteRoundTrip();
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
// The kept inserts as commands ahead of the next ones; the commands point
// into pending, which must outlive their sending.
void appendDeferred(std::vector<Deferred>& pending, std::vector<Command>& all,
                    std::vector<std::vector<const char*>>& ptrs, std::vector<std::vector<int>>& lengths) {
  ptrs.resize(pending.size());
  lengths.resize(pending.size());
  for (size_t i = 0; i < pending.size(); ++i) {
    Deferred& d = pending[i];
    ptrs[i].resize(d.values.size());
    lengths[i].resize(d.values.size());
    for (size_t k = 0; k < d.values.size(); ++k) {
      ptrs[i][k] = d.isNull[k] ? nullptr : d.values[k].c_str();
      lengths[i][k] = static_cast<int>(d.values[k].size());
    }
    Command cmd;
    cmd.prepared = d.server->name;
    cmd.nParams = static_cast<int>(d.values.size());
    cmd.values = ptrs[i].data();
    cmd.lengths = lengths[i].data();
    cmd.formats = d.formats.data();
    all.push_back(std::move(cmd));
  }
}

// Lets go of kept inserts sent or dropped: a prepared statement no handle
// and no cache holds any more is deallocated with the next command.
void releaseDeferred(Conn& c, std::vector<Deferred>& pending) {
  // One at a time: several may hold the same statement, the last one lets go.
  for (Deferred& d : pending) {
    if (d.server && !d.server->kept && d.server.use_count() == 1 && c.pg && !c.dead)
      c.toDeallocate.push_back(d.server->name);
    d.server.reset();
  }
  pending.clear();
}

// A kept insert failed: the commands after it were skipped, so the
// transaction cannot go on as if only it had failed. It is rolled back
// whole; the failure is the call's, and the kept statement's as well.
void deferredFailure(Conn& c, DiagArea& diag, const PGresult* res, SQLHSTMT failed) {
  addServerError(diag, res, c.pg, StmtKind::Insert);
  if (Stmt* st = stmtOf(failed); st && st->conn == &c) st->diag.records = diag.records;
  noteRoundTrip();
  PgResult u(PQexec(c.pg, "ROLLBACK"));
  if (PQstatus(c.pg) == CONNECTION_BAD) c.dead = true;
  transactionEnded(c);
  c.serverTimeout = kTimeoutUnknown;
  c.deferredFailed = true;
  c.deferredFailedNow = true;
  // The caller's transaction is gone: what it sends next must not run in
  // a new one as if the rest still stood.
  c.deferredAborted = true;
}

// Sends the kept inserts and then, in the same pipeline, the command then
// (none when null), whose result lands in thenResult.
enum class Sent { Ok, Lost, DeferredFailed, ThenFailed };
Sent sendDeferred(Conn& c, DiagArea& diag, const char* then, PgResult& thenResult) {
  std::vector<Deferred> pending;
  pending.swap(c.deferred);
  std::vector<Command> all;
  std::vector<std::vector<const char*>> ptrs;
  std::vector<std::vector<int>> lengths;
  appendDeferred(pending, all, ptrs, lengths);
  const int kept = static_cast<int>(all.size());
  if (then) {
    all.push_back(Command{});
    all.back().text = then;
  }
  std::vector<PgResult> rs;
  clearServerWarnings();
  const int fail = runPipeline(c, all, rs);
  const SQLHSTMT failed = fail >= 0 && fail < kept ? pending[static_cast<size_t>(fail)].stmt : 0;
  releaseDeferred(c, pending);
  if (fail == -2 || PQstatus(c.pg) == CONNECTION_BAD) {
    c.dead = true;
    transactionEnded(c);
    addError(diag, "40003", -30081, "the connection was lost");
    return Sent::Lost;
  }
  if (fail >= 0 && fail < kept) {
    deferredFailure(c, diag, rs[static_cast<size_t>(fail)].get(), failed);
    return Sent::DeferredFailed;
  }
  if (then) thenResult = std::move(rs.back());
  return fail >= 0 ? Sent::ThenFailed : Sent::Ok;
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
  noteRoundTrip(cmds.size());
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
  c.deferredFailedNow = false;
  if (c.dead || !c.pg) return addError(diag, "08003", -900, "the connection does not exist");
  if (c.deferredAborted)
    return addError(diag, "25000", -1, "the transaction was rolled back: an insert sent with deferral failed");
  const bool autocommit = c.autocommit || (alone && !c.inTxn);
  if (autocommit && cmds.size() == 1 && c.toClose.empty() && c.toDeallocate.empty() && c.deferred.empty()) {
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
  // Kept inserts go first, without savepoints: one that fails ends the
  // transaction (deferredFailure).
  std::vector<Deferred> pending;
  pending.swap(c.deferred);
  std::vector<std::vector<const char*>> pendingPtrs;
  std::vector<std::vector<int>> pendingLengths;
  appendDeferred(pending, all, pendingPtrs, pendingLengths);
  const int nDeferred = static_cast<int>(all.size());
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
  const SQLHSTMT failedDeferred = fail >= 0 && fail < nDeferred ? pending[static_cast<size_t>(fail)].stmt : 0;
  releaseDeferred(c, pending);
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
  if (fail >= 0 && fail < nDeferred) {
    deferredFailure(c, diag, rs[static_cast<size_t>(fail)].get(), failedDeferred);
    return SQL_ERROR;
  }
  if (fail >= 0) {
    addServerError(diag, rs[static_cast<size_t>(fail)].get(), c.pg, kind);
    // A deadlock or lock time-out ends the whole transaction, as it does
    // on the vendor's database: the victim's locks must go. So does a
    // failure before the savepoint stood.
    if (mode == Savepoint &&
        ((!diag.records.empty() && diag.records.back().state == "40001") || fail <= guardAt)) {
      noteRoundTrip();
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
      noteRoundTrip(mode == Begin ? 1 : 2);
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
  if (c.deferredAborted) {
    // The transaction a kept insert's failure rolled back ends now.
    c.deferredAborted = false;
    if (commit)
      return addError(diag, "25000", -1, "the transaction was rolled back: an insert sent with deferral failed");
  }
  if (!c.inTxn) return SQL_SUCCESS;
  c.deferredFailedNow = false;
  if (commit && !c.deferred.empty()) {
    // The kept inserts and the commit in one round trip.
    PgResult r;
    const Sent sent = sendDeferred(c, diag, "COMMIT", r);
    c.deferredAborted = false;  // the commit that failed ends it
    if (sent == Sent::Lost || sent == Sent::DeferredFailed) return SQL_ERROR;
    transactionEnded(c);
    if (sent == Sent::ThenFailed) {
      // A commit that failed rolled back as well.
      c.serverTimeout = kTimeoutUnknown;
      addServerError(diag, r.get(), c.pg, StmtKind::Other);
      return SQL_ERROR;
    }
    return SQL_SUCCESS;
  }
  // A rollback not waited for (read by the next use of the session): the
  // server ends the transaction, and releases what it held, as the
  // command arrives, and a finished read (the store's every search) need
  // not wait a round trip for that. A rollback undoes a setting made in the transaction: the server is
  // back at the value it had as the transaction began (so a read that
  // ends with a rollback does not send the setting again with its next).
  if (!commit && !wait && PQsendQuery(c.pg, "ROLLBACK") == 1) {
    commandsSent.fetch_add(1, std::memory_order_relaxed);  // sent, not waited for
    c.rollbackPending = true;
    transactionEnded(c);
    c.serverTimeout = c.txnStartTimeout;
    return SQL_SUCCESS;
  }
  noteRoundTrip();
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

SQLRETURN flushDeferred(Conn& c, DiagArea& diag) {
  if (c.deferred.empty() || c.deferredAborted) return SQL_SUCCESS;
  settle(c);
  c.deferredFailedNow = false;
  if (c.dead || !c.pg) return addError(diag, "08003", -900, "the connection does not exist");
  PgResult none;
  return sendDeferred(c, diag, nullptr, none) == Sent::Ok ? SQL_SUCCESS : SQL_ERROR;
}

void transactionEnded(Conn& c) {
  // Kept inserts end with their transaction: sent before a commit,
  // dropped by a rollback or a lost session.
  if (!c.deferred.empty()) {
    std::vector<Deferred> pending;
    pending.swap(c.deferred);
    releaseDeferred(c, pending);
  }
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

extern "C" {
unsigned long long qx7RoundTrips(void) { return qx7::roundTrips.load(std::memory_order_relaxed); }
unsigned long long qx7CommandsSent(void) { return qx7::commandsSent.load(std::memory_order_relaxed); }
}
