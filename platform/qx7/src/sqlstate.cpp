/*
 * sqlstate.cpp - PostgreSQL's SQLSTATEs as the states and native codes the
 * callers branch on.
 *
 * Some PostgreSQL states mean different things by statement: "relation
 * exists" is an existing index for CREATE INDEX and an existing table for
 * CREATE TABLE, so a rule may name the kind of statement it is for. The
 * first matching rule wins; a state no rule names is passed on unchanged.
 * The library's own states for a call out of sequence (S1010) and for no
 * more handles (S1014) are the ODBC 2 ones, which the callers test.
 */
#include <cstring>
#include <string>
#include <vector>

#include "platform/qx7/src/internal.h"

namespace qx7 {

namespace {
constexpr StmtKind kAny = StmtKind::Other;
struct StateRule {
  const char* pg;  // five characters, or two for a class
  bool anyKind;
  StmtKind kind;
  const char* state;
  int32_t native;
};

const StateRule kRules[] = {
    {"42P07", false, StmtKind::CreateIndex, "S0011", -601},
    {"42P07", false, StmtKind::AddConstraint, "42710", -601},
    {"42P07", false, StmtKind::AddPrimaryKey, "42710", -601},
    {"42P07", true, kAny, "S0001", -601},
    {"42P06", true, kAny, "42710", -601},
    {"42710", true, kAny, "42710", -601},
    {"42701", true, kAny, "42711", -612},
    {"42P16", false, StmtKind::AddPrimaryKey, "42889", -624},
    {"42888", true, kAny, "42888", -539},
    {"42P01", false, StmtKind::DropIndex, "S0012", -204},
    {"42704", false, StmtKind::DropIndex, "S0012", -204},
    {"42P01", true, kAny, "42S02", -204},
    {"42704", true, kAny, "42704", -204},
    {"42703", true, kAny, "42S22", -206},
    {"23505", true, kAny, "23505", -803},
    {"23502", true, kAny, "23000", -407},
    {"23503", true, kAny, "23000", -530},
    {"23514", true, kAny, "23000", -545},
    {"23", true, kAny, "23000", -803},
    {"40P01", true, kAny, "40001", -911},
    {"40001", true, kAny, "40001", -911},
    {"55P03", true, kAny, "40001", -911},
    {"57014", true, kAny, "HYT00", -952},
    {"53200", true, kAny, "HY001", -954},
    {"53300", true, kAny, "08004", -1224},
    {"54001", true, kAny, "54001", -101},
    {"42601", true, kAny, "42601", -104},
    {"42501", true, kAny, "42501", -551},
    {"22001", true, kAny, "22001", -302},
    {"22003", true, kAny, "22003", -413},
    {"22P02", true, kAny, "22018", -420},
    {"22007", true, kAny, "22007", -180},
    {"22008", true, kAny, "22008", -181},
    {"57P01", true, kAny, "40003", -30081},
    {"57P02", true, kAny, "40003", -30081},
    {"57P03", true, kAny, "40003", -30081},
    {"08", true, kAny, "40003", -30081},
};

const StateRule* findRule(const char* pg, StmtKind kind) {
  for (const StateRule& r : kRules) {
    size_t n = strlen(r.pg);
    if (strncmp(pg, r.pg, n) != 0) continue;
    if (!r.anyKind && r.kind != kind) continue;
    return &r;
  }
  return nullptr;
}

// Warnings reach the thread that reads the statement's results.
thread_local std::vector<DiagRecord> t_warnings;

void warningReceiver(void*, const PGresult* res) {
  const char* severity = PQresultErrorField(res, PG_DIAG_SEVERITY_NONLOCALIZED);
  const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
  const char* msg = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
  if (!severity || strcmp(severity, "WARNING") != 0 || !state) return;
  t_warnings.push_back({state, 0, std::string("[QX7] ") + (msg ? msg : "")});
}
}  // namespace

void noteServerWarnings(PGconn* pg) { PQsetNoticeReceiver(pg, warningReceiver, nullptr); }
void clearServerWarnings() { t_warnings.clear(); }

SQLRETURN addError(DiagArea& diag, const char* state, int32_t native, std::string message) {
  diag.add(state, native, std::move(message));
  return SQL_ERROR;
}

bool checkConnectionLost(Conn& c) {
  if (c.pg && PQstatus(c.pg) == CONNECTION_BAD) c.dead = true;
  return c.dead;
}

void addServerError(DiagArea& diag, const PGresult* res, PGconn* pg, StmtKind kind) {
  for (DiagRecord& w : t_warnings) diag.add(w.state.c_str(), w.native, std::move(w.message));
  t_warnings.clear();
  const char* pgState = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
  std::string msg;
  if (res && PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY)) {
    msg = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
    if (const char* d = PQresultErrorField(res, PG_DIAG_MESSAGE_DETAIL)) msg += std::string(" (") + d + ")";
  } else if (pg) {
    msg = PQerrorMessage(pg);
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
  }
  bool lost = pg && PQstatus(pg) == CONNECTION_BAD;
  if (!pgState || lost) {
    // No state: the connection broke under the statement.
    diag.add(lost ? "40003" : "HY000", lost ? -30081 : -1,
             "the connection to the database server was lost: " + msg);
    return;
  }
  const StateRule* r = findRule(pgState, kind);
  std::string text = "[QX7] " + msg + " SQLSTATE=" + pgState;
  if (r) diag.add(r->state, r->native, text);
  else diag.add(pgState, -1, text);
}

}  // namespace qx7
