/*
 * qx7_bench.cpp - libqx7 against libpq used directly, on the same private
 * cluster and table: a prepared single-row SELECT by primary key, alone and
 * as a transaction of its own, a transaction of ten statements (look-ups and updates by primary key, as
 * the store runs them), and a prepared SELECT of 10,000 rows fetched to the
 * end. Both sides connect over the Unix socket and read every column of
 * every row. At the end the ratio libpq time / libqx7 time of each pair is
 * printed (1.0: as fast as libpq).
 *
 * The search pair prepares a store-shaped search statement (an equality on
 * a value table joined to the entries) for every operation, as the store's
 * search path does: on the same handle, or on a handle of its own. Its
 * libpq peer sends the statement text with its value each time (one round
 * trip). QX7_STMT_CACHE=off in the environment switches libqx7's
 * translation cache and kept statements off, for the figures without them.
 */
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/qx7/include/sqlcli.h"
#include "platform/qx7/tests/qx7_test_env.h"

namespace {

constexpr int kRows = 10000;

struct World {
  std::unique_ptr<qx7test::TestDatabase> db;
  PGconn* pg = nullptr;
  World() {
    db = std::make_unique<qx7test::TestDatabase>("bench");
    db->psql("CREATE TABLE bench (eid integer NOT NULL PRIMARY KEY, dn varchar(1000), peid integer);"
             "INSERT INTO bench SELECT g, 'CN=USER' || g || ',OU=PEOPLE,O=ACME', g / 100 FROM generate_series(1, " +
             std::to_string(kRows) + ") g; ANALYZE bench;"
             "CREATE TABLE bench_uid (eid integer NOT NULL, uid varchar(256));"
             "INSERT INTO bench_uid SELECT g, 'user' || g FROM generate_series(1, " +
             std::to_string(kRows) + ") g; CREATE INDEX bench_uid_uid ON bench_uid (uid); ANALYZE bench_uid");
    const auto& f = db->cluster();
    std::string conninfo = "host=" + f.socketDir + " port=" + std::to_string(f.port) + " dbname=" + db->dbname() +
                           " user=" + f.superuser;
    pg = PQconnectdb(conninfo.c_str());
    if (PQstatus(pg) != CONNECTION_OK) {
      fprintf(stderr, "bench: %s\n", PQerrorMessage(pg));
      abort();
    }
  }
  ~World() { PQfinish(pg); }
};

// Destroyed at exit before the cluster it made its database in stops
// (that was registered first, while it was being built).
World& world() {
  static World w;
  return w;
}

struct Qx7 {
  SQLHENV env = 0;
  SQLHDBC dbc = 0;
  SQLHSTMT stmt = 0;
  explicit Qx7(bool autocommit) {
    world();
    const auto& f = wevtest::PgCluster::shared();
    SQLAllocEnv(&env);
    SQLAllocConnect(env, &dbc);
    if (SQLConnect(dbc, (SQLCHAR*)qx7test::kLocalAlias, SQL_NTS, (SQLCHAR*)f.superuser.c_str(), SQL_NTS, nullptr, 0) !=
        SQL_SUCCESS) {
      fprintf(stderr, "bench: SQLConnect failed: %s\n", qx7test::diagnostics(SQL_HANDLE_DBC, dbc).c_str());
      abort();
    }
    if (!autocommit) SQLSetConnectOption(dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF);
    SQLAllocStmt(dbc, &stmt);
  }
  ~Qx7() {
    SQLFreeStmt(stmt, SQL_DROP);
    SQLTransact(env, dbc, SQL_COMMIT);
    SQLDisconnect(dbc);
    SQLFreeConnect(dbc);
    SQLFreeEnv(env);
  }
};

void Qx7PrimaryKeySelect(benchmark::State& state, bool autocommit) {
  Qx7 q(autocommit);
  SQLPrepare(q.stmt, (SQLCHAR*)"SELECT EID, DN, PEID FROM BENCH WHERE EID = ? FOR FETCH ONLY", SQL_NTS);
  SQLINTEGER key = 0, eid = 0, peid = 0, i1, i2, i3;
  char dn[1001];
  SQLBindParameter(q.stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &key, 0, nullptr);
  SQLBindCol(q.stmt, 1, SQL_C_LONG, &eid, 0, &i1);
  SQLBindCol(q.stmt, 2, SQL_C_CHAR, dn, sizeof dn, &i2);
  SQLBindCol(q.stmt, 3, SQL_C_LONG, &peid, 0, &i3);
  int n = 0;
  for (auto _ : state) {
    key = 1 + (n++ % kRows);
    if (SQLExecute(q.stmt) != SQL_SUCCESS || SQLFetch(q.stmt) != SQL_SUCCESS || eid != key) {
      state.SkipWithError("select failed");
      break;
    }
    SQLFreeStmt(q.stmt, SQL_CLOSE);
    if (!autocommit) SQLTransact(q.env, q.dbc, SQL_COMMIT);
  }
}

void BM_Qx7PrimaryKeySelect(benchmark::State& state) { Qx7PrimaryKeySelect(state, true); }
void BM_Qx7PrimaryKeySelectInTransaction(benchmark::State& state) { Qx7PrimaryKeySelect(state, false); }

// A transaction of ten statements: a look-up, then an update of the row
// found, five times; committed. libqx7 keeps each statement's failure to
// itself (the transaction survives it), libpq has no such guard.
constexpr int kTxnStatements = 10;

void BM_Qx7Transaction(benchmark::State& state) {
  Qx7 q(false);
  SQLHSTMT upd = 0;
  SQLAllocStmt(q.dbc, &upd);
  SQLPrepare(q.stmt, (SQLCHAR*)"SELECT EID, DN, PEID FROM BENCH WHERE EID = ? FOR FETCH ONLY", SQL_NTS);
  SQLPrepare(upd, (SQLCHAR*)"UPDATE BENCH SET PEID = ? WHERE EID = ?", SQL_NTS);
  SQLINTEGER key = 0, eid = 0, peid = 0, i1, i2, i3;
  char dn[1001];
  SQLBindParameter(q.stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &key, 0, nullptr);
  SQLBindParameter(upd, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &peid, 0, nullptr);
  SQLBindParameter(upd, 2, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &key, 0, nullptr);
  SQLBindCol(q.stmt, 1, SQL_C_LONG, &eid, 0, &i1);
  SQLBindCol(q.stmt, 2, SQL_C_CHAR, dn, sizeof dn, &i2);
  SQLBindCol(q.stmt, 3, SQL_C_LONG, &peid, 0, &i3);
  int n = 0;
  for (auto _ : state) {
    for (int i = 0; i < kTxnStatements / 2; ++i) {
      key = 1 + (n++ % kRows);
      if (SQLExecute(q.stmt) != SQL_SUCCESS || SQLFetch(q.stmt) != SQL_SUCCESS || eid != key) {
        state.SkipWithError("select failed");
        return;
      }
      SQLFreeStmt(q.stmt, SQL_CLOSE);
      if (SQLExecute(upd) != SQL_SUCCESS) {
        state.SkipWithError("update failed");
        return;
      }
    }
    if (SQLTransact(q.env, q.dbc, SQL_COMMIT) != SQL_SUCCESS) {
      state.SkipWithError("commit failed");
      return;
    }
  }
  SQLFreeStmt(upd, SQL_DROP);
}

void BM_LibpqTransaction(benchmark::State& state) {
  PGconn* pg = world().pg;
  PQclear(PQprepare(pg, "pk", "SELECT eid, dn, peid FROM bench WHERE eid = $1", 0, nullptr));
  PQclear(PQprepare(pg, "upd", "UPDATE bench SET peid = $1 WHERE eid = $2", 0, nullptr));
  int n = 0;
  char dn[1001];
  auto ok = [](PGresult* r, ExecStatusType want) {
    bool good = PQresultStatus(r) == want;
    PQclear(r);
    return good;
  };
  for (auto _ : state) {
    if (!ok(PQexec(pg, "BEGIN"), PGRES_COMMAND_OK)) {
      state.SkipWithError("begin failed");
      break;
    }
    for (int i = 0; i < kTxnStatements / 2; ++i) {
      char key[16], peid[16];
      snprintf(key, sizeof key, "%d", 1 + (n++ % kRows));
      const char* values[1] = {key};
      PGresult* r = PQexecPrepared(pg, "pk", 1, values, nullptr, nullptr, 0);
      if (PQresultStatus(r) != PGRES_TUPLES_OK || PQntuples(r) != 1) {
        state.SkipWithError("select failed");
        PQclear(r);
        return;
      }
      snprintf(dn, sizeof dn, "%s", PQgetvalue(r, 0, 1));
      snprintf(peid, sizeof peid, "%s", PQgetvalue(r, 0, 2));
      PQclear(r);
      const char* uv[2] = {peid, key};
      if (!ok(PQexecPrepared(pg, "upd", 2, uv, nullptr, nullptr, 0), PGRES_COMMAND_OK)) {
        state.SkipWithError("update failed");
        return;
      }
    }
    if (!ok(PQexec(pg, "COMMIT"), PGRES_COMMAND_OK)) {
      state.SkipWithError("commit failed");
      break;
    }
  }
  PQclear(PQexec(pg, "DEALLOCATE pk"));
  PQclear(PQexec(pg, "DEALLOCATE upd"));
}

void LibpqPrimaryKeySelect(benchmark::State& state, bool inTransaction) {
  PGconn* pg = world().pg;
  PQclear(PQprepare(pg, "pk", "SELECT eid, dn, peid FROM bench WHERE eid = $1", 0, nullptr));
  int n = 0;
  char dn[1001];
  for (auto _ : state) {
    char key[16];
    snprintf(key, sizeof key, "%d", 1 + (n++ % kRows));
    const char* values[1] = {key};
    if (inTransaction) PQclear(PQexec(pg, "BEGIN"));
    PGresult* r = PQexecPrepared(pg, "pk", 1, values, nullptr, nullptr, 0);
    if (PQresultStatus(r) != PGRES_TUPLES_OK || PQntuples(r) != 1) {
      state.SkipWithError("select failed");
      PQclear(r);
      break;
    }
    int eid = atoi(PQgetvalue(r, 0, 0));
    snprintf(dn, sizeof dn, "%s", PQgetvalue(r, 0, 1));
    int peid = atoi(PQgetvalue(r, 0, 2));
    benchmark::DoNotOptimize(eid + peid);
    PQclear(r);
    if (inTransaction) PQclear(PQexec(pg, "COMMIT"));
  }
  PQclear(PQexec(pg, "DEALLOCATE pk"));
}

void BM_LibpqPrimaryKeySelect(benchmark::State& state) { LibpqPrimaryKeySelect(state, false); }
void BM_LibpqPrimaryKeySelectInTransaction(benchmark::State& state) { LibpqPrimaryKeySelect(state, true); }

void BM_Qx7Fetch10000Rows(benchmark::State& state) {
  Qx7 q(true);
  SQLPrepare(q.stmt, (SQLCHAR*)"SELECT EID, DN, PEID FROM BENCH FOR FETCH ONLY", SQL_NTS);
  SQLINTEGER eid = 0, peid = 0, i1, i2, i3;
  char dn[1001];
  SQLBindCol(q.stmt, 1, SQL_C_LONG, &eid, 0, &i1);
  SQLBindCol(q.stmt, 2, SQL_C_CHAR, dn, sizeof dn, &i2);
  SQLBindCol(q.stmt, 3, SQL_C_LONG, &peid, 0, &i3);
  for (auto _ : state) {
    SQLExecute(q.stmt);
    int rows = 0;
    while (SQLFetch(q.stmt) == SQL_SUCCESS) ++rows;
    SQLFreeStmt(q.stmt, SQL_CLOSE);
    if (rows != kRows) {
      state.SkipWithError("wrong row count");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_LibpqFetch10000Rows(benchmark::State& state) {
  PGconn* pg = world().pg;
  PQclear(PQprepare(pg, "all", "SELECT eid, dn, peid FROM bench", 0, nullptr));
  char dn[1001];
  for (auto _ : state) {
    PGresult* r = PQexecPrepared(pg, "all", 0, nullptr, nullptr, nullptr, 0);
    int rows = PQntuples(r);
    for (int i = 0; i < rows; ++i) {
      int eid = atoi(PQgetvalue(r, i, 0));
      snprintf(dn, sizeof dn, "%s", PQgetvalue(r, i, 1));
      int peid = atoi(PQgetvalue(r, i, 2));
      benchmark::DoNotOptimize(eid + peid);
    }
    PQclear(r);
    if (rows != kRows) {
      state.SkipWithError("wrong row count");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  PQclear(PQexec(pg, "DEALLOCATE all"));
}

// A search as the store prepares it: the value table's equality joined to
// the entry table, ordered by entry.
const char kSearchSql[] =
    "SELECT DISTINCT BENCH_UID.EID FROM BENCH_UID, BENCH WHERE BENCH_UID.UID = ? AND BENCH.PEID >= 0 AND "
    "(BENCH_UID.EID = BENCH.EID) ORDER BY BENCH_UID.EID FOR FETCH ONLY";
const char kSearchPgSql[] =
    "SELECT DISTINCT BENCH_UID.EID FROM BENCH_UID, BENCH WHERE BENCH_UID.UID = $1 AND BENCH.PEID >= 0 AND "
    "(BENCH_UID.EID = BENCH.EID) ORDER BY BENCH_UID.EID";

// newHandle: a handle of its own per search; else one handle prepared
// again for each (parameters reset, time limit set, extended prepare).
// inTransaction: each search a transaction, committed, as the store runs it.
void Qx7Search(benchmark::State& state, bool newHandle, bool inTransaction) {
  Qx7 q(!inTransaction);
  char uid[32];
  SQLINTEGER uidInd = SQL_NTS, eid = 0, eidInd = 0;
  int n = 0;
  for (auto _ : state) {
    const int key = 1 + (n++ % kRows);
    snprintf(uid, sizeof uid, "user%d", key);
    SQLHSTMT h = q.stmt;
    if (newHandle) {
      SQLAllocStmt(q.dbc, &h);
    } else {
      SQLFreeStmt(h, SQL_RESET_PARAMS);
      SQLSetStmtOption(h, SQL_QUERY_TIMEOUT, 0);
    }
    bool ok = (newHandle ? SQLPrepare(h, (SQLCHAR*)kSearchSql, SQL_NTS)
                         : SQLExtendedPrepare(h, (SQLCHAR*)kSearchSql, SQL_NTS, 1, SQL_CLI_STMT_SELECT, 0, nullptr,
                                              nullptr)) == SQL_SUCCESS;
    ok = ok && SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 256, 0, uid, 0, &uidInd) == SQL_SUCCESS;
    ok = ok && SQLBindCol(h, 1, SQL_C_LONG, &eid, 0, &eidInd) == SQL_SUCCESS;
    ok = ok && SQLExecute(h) == SQL_SUCCESS && SQLFetch(h) == SQL_SUCCESS && eid == key &&
         SQLFetch(h) == SQL_NO_DATA;
    const std::string diag = ok ? std::string() : qx7test::diagnostics(SQL_HANDLE_STMT, h);
    SQLFreeStmt(h, newHandle ? SQL_DROP : SQL_CLOSE);
    if (!ok) {
      state.SkipWithError(("search failed: " + diag).c_str());
      break;
    }
    if (inTransaction && SQLTransact(q.env, q.dbc, SQL_COMMIT) != SQL_SUCCESS) {
      state.SkipWithError("commit failed");
      break;
    }
  }
}

void LibpqSearch(benchmark::State& state, bool inTransaction) {
  PGconn* pg = world().pg;
  int n = 0;
  for (auto _ : state) {
    if (inTransaction) PQclear(PQexec(pg, "BEGIN"));
    const int key = 1 + (n++ % kRows);
    char uid[32];
    snprintf(uid, sizeof uid, "user%d", key);
    const char* values[1] = {uid};
    PGresult* r = PQexecParams(pg, kSearchPgSql, 1, nullptr, values, nullptr, nullptr, 0);
    const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 && atoi(PQgetvalue(r, 0, 0)) == key;
    PQclear(r);
    if (inTransaction) PQclear(PQexec(pg, "COMMIT"));
    if (!ok) {
      state.SkipWithError("search failed");
      break;
    }
  }
}

void BM_Qx7RepreparedSearch(benchmark::State& state) { Qx7Search(state, false, false); }
void BM_Qx7SearchOnNewHandle(benchmark::State& state) { Qx7Search(state, true, false); }
void BM_Qx7RepreparedSearchInTransaction(benchmark::State& state) { Qx7Search(state, false, true); }
void BM_LibpqRepreparedSearch(benchmark::State& state) { LibpqSearch(state, false); }
void BM_LibpqSearchOnNewHandle(benchmark::State& state) { LibpqSearch(state, false); }
void BM_LibpqRepreparedSearchInTransaction(benchmark::State& state) { LibpqSearch(state, true); }

BENCHMARK(BM_LibpqPrimaryKeySelect);
BENCHMARK(BM_Qx7PrimaryKeySelect);
BENCHMARK(BM_LibpqPrimaryKeySelectInTransaction);
BENCHMARK(BM_Qx7PrimaryKeySelectInTransaction);
BENCHMARK(BM_LibpqTransaction);
BENCHMARK(BM_Qx7Transaction);
BENCHMARK(BM_LibpqFetch10000Rows);
BENCHMARK(BM_Qx7Fetch10000Rows);
BENCHMARK(BM_LibpqRepreparedSearch);
BENCHMARK(BM_Qx7RepreparedSearch);
BENCHMARK(BM_LibpqSearchOnNewHandle);
BENCHMARK(BM_Qx7SearchOnNewHandle);
BENCHMARK(BM_LibpqRepreparedSearchInTransaction);
BENCHMARK(BM_Qx7RepreparedSearchInTransaction);

// Console output plus, at the end, libpq's time over libqx7's for each
// pair run (BM_LibpqX against BM_Qx7X).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // With --benchmark_repetitions the median counts, else the one run.
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const std::string& name = r.run_name.function_name;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        times_[name] = r.GetAdjustedRealTime();
        medians_.insert(name);
      } else if (r.run_type == Run::RT_Iteration && !medians_.count(name)) {
        times_[name] = r.GetAdjustedRealTime();
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [name, qx7] : times_) {
      if (name.rfind("BM_Qx7", 0) != 0) continue;
      auto peer = times_.find("BM_Libpq" + name.substr(6));
      if (peer == times_.end() || qx7 <= 0) continue;
      printf("ratio libpq/qx7 %-28s %.2f\n", name.substr(6).c_str(), peer->second / qx7);
    }
  }

 private:
  std::map<std::string, double> times_;
  std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
