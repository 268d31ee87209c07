/*
 * qx7_bench.cpp - libqx7 against libpq used directly, on the same private
 * cluster and table: a prepared single-row SELECT by primary key, and a
 * prepared SELECT of 10,000 rows fetched to the end. Both sides connect
 * over the Unix socket and read every column of every row.
 */
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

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
             std::to_string(kRows) + ") g; ANALYZE bench");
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

void BM_LibpqPrimaryKeySelect(benchmark::State& state) {
  PGconn* pg = world().pg;
  PQclear(PQprepare(pg, "pk", "SELECT eid, dn, peid FROM bench WHERE eid = $1", 0, nullptr));
  int n = 0;
  char dn[1001];
  for (auto _ : state) {
    char key[16];
    snprintf(key, sizeof key, "%d", 1 + (n++ % kRows));
    const char* values[1] = {key};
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
  }
  PQclear(PQexec(pg, "DEALLOCATE pk"));
}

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

BENCHMARK(BM_LibpqPrimaryKeySelect);
BENCHMARK(BM_Qx7PrimaryKeySelect);
BENCHMARK(BM_Qx7PrimaryKeySelectInTransaction);
BENCHMARK(BM_LibpqFetch10000Rows);
BENCHMARK(BM_Qx7Fetch10000Rows);

}  // namespace

BENCHMARK_MAIN();
