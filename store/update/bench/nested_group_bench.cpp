// Closure upkeep in a nested-group tree of 1,000 groups holding 10,000
// member groups: one link added and removed again (a group with ten
// member groups moved under a group two levels down), against the least
// that change costs (the same number of bare prepared INSERTs and DELETEs
// of closure rows on the same connection). The ratio is printed.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "platform/host/include/srv_globals.h"
#include "store/core/include/dbx.h"
#include "store/core/include/pool.h"
#include "store/core/include/tables.h"
#include "store/update/include/nested_groups.h"
#include "store/core/tests/store_db_setup.h"
#include "tests/support/store_fixture.h"

namespace {

constexpr int kGroups = 1000, kMembers = 10000, kFanOut = 10;
constexpr unsigned long kMoved = 20001;  // the group that is linked and unlinked

// The database comes before the back end that connects to it.
struct BenchDatabase {
  wevtest::StoreDatabase db{"grpbench"};
};

struct World : BenchDatabase, storetest::BenchStore {
  unsigned long target = 0;  // a group two levels below the root
  World()
      : BenchStore(db, [](rdbminfo* ri) {
          snprintf(ri->sys_tables[RDBM_SYS_GRP_DESC], RDBM_SYS_TABLE_LEN, "LDAPS.LDAP_GRP_DESC");
        }) {
    rdbminfo* ri = rdbm_info(&be);
    SQLHDBC h = ri->connections[0].hdbc;
    for (const char* sql : {"CREATE SCHEMA LDAPS",
                            "CREATE TABLE LDAPS.LDAP_GRP_DESC (AEID INTEGER NOT NULL, DEID INTEGER NOT NULL, USAGE "
                            "INTEGER NOT NULL, PRIMARY KEY (AEID,DEID))",
                            "CREATE INDEX LDAP_GRP_DESC_AEID ON LDAPS.LDAP_GRP_DESC (DEID, AEID)"})
      if (!dbx_ok(rdbm_exec_direct(h, sql))) abort();
    // Groups 1..1000 in a ten-way tree; member groups 10001..20000 spread
    // over them; the moved group holds ten member groups of its own.
    std::map<unsigned long, unsigned long> parent;
    for (unsigned long g = 2; g <= kGroups; ++g) parent[g] = (g - 2) / kFanOut + 1;
    for (unsigned long m = 0; m < kMembers; ++m) parent[10001 + m] = m % kGroups + 1;
    std::string rows;
    auto row = [&](unsigned long a, unsigned long d, int u) {
      rows += (rows.empty() ? "" : ",") + std::string("(") + std::to_string(a) + "," + std::to_string(d) + "," +
              std::to_string(u) + ")";
    };
    for (auto [child, p] : parent)
      for (unsigned long a = p;; a = parent[a]) {
        row(a, child, 1);
        if (!parent.count(a)) break;
      }
    for (unsigned long m = 1; m <= 10; ++m) row(kMoved, kMoved + m, 1);
    if (!dbx_ok(rdbm_exec_direct(h, "INSERT INTO LDAPS.LDAP_GRP_DESC VALUES " + rows))) abort();
    if (!dbx_ok(DBXTransact(ri->henv, h, SQL_COMMIT))) abort();
    target = 2 + kFanOut;  // below group 2, below the root
  }
};

World* g_world = nullptr;
std::map<std::string, double> g_ns;

void BM_LinkAddRemove(benchmark::State& state) {
  World& w = *g_world;
  rdbminfo* ri = rdbm_info(&w.be);
  auto start = std::chrono::steady_clock::now();
  long n = 0;
  for (auto _ : state) {
    unsigned long a = w.target, d = kMoved;
    if (process_nested_group(&w.req, &a, &d, NESTED_GRP_ADD) != 0) abort();
    if (process_nested_group(&w.req, &a, &d, NESTED_GRP_DEL) != 0) abort();
    DBXTransact(ri->henv, w.req.hdbc_entry->hdbc, SQL_ROLLBACK);
    ++n;
  }
  g_ns["store"] = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / n;
}

// The same rows written and removed with two bare prepared statements.
void BM_BareRows(benchmark::State& state) {
  World& w = *g_world;
  rdbminfo* ri = rdbm_info(&w.be);
  SQLHDBC h = w.req.hdbc_entry->hdbc;
  SQLHSTMT ins = SQL_NULL_HSTMT, del = SQL_NULL_HSTMT;
  SQLINTEGER p[3] = {0, 0, 1};
  DBXAllocStmt(h, &ins);
  DBXAllocStmt(h, &del);
  DBXPrepare(ins, (SQLCHAR*)"INSERT INTO LDAPS.LDAP_GRP_DESC (AEID, DEID, USAGE) VALUES (?,?,?)", SQL_NTS);
  DBXPrepare(del, (SQLCHAR*)"DELETE FROM LDAPS.LDAP_GRP_DESC WHERE AEID = ? AND DEID = ?", SQL_NTS);
  for (int i = 0; i < 3; ++i) DBXBindParameter(ins, i + 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &p[i], 0, nullptr);
  for (int i = 0; i < 2; ++i) DBXBindParameter(del, i + 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &p[i], 0, nullptr);
  // Ancestors of the target (itself, 2, 1) times the moved group and its
  // ten members.
  const unsigned long anc[] = {w.target, 2, 1};
  auto start = std::chrono::steady_clock::now();
  long n = 0;
  for (auto _ : state) {
    for (SQLHSTMT st : {ins, del})
      for (unsigned long a : anc)
        for (unsigned long d = kMoved; d <= kMoved + 10; ++d) {
          p[0] = static_cast<SQLINTEGER>(a);
          p[1] = static_cast<SQLINTEGER>(d);
          if (!dbx_ok(DBXExecute(st))) abort();
        }
    DBXTransact(ri->henv, h, SQL_ROLLBACK);
    ++n;
  }
  g_ns["bare"] = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / n;
  DBXFreeStmt(ins, SQL_DROP);
  DBXFreeStmt(del, SQL_DROP);
}

BENCHMARK(BM_LinkAddRemove)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareRows)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  World w;
  g_world = &w;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_ns["bare"] > 0) printf("closure link add+remove / bare row writes: %.2f\n", g_ns["store"] / g_ns["bare"]);
  g_world = nullptr;
  return 0;
}
