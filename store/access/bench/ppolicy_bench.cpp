// A successful bind's password-policy work (lock flag, lock time, removal
// of the failure times, changed time: the hooks before and after the
// password check) against the least one state read costs (a bare prepared
// SELECT of the lock flag on the same connection). Run with the ratio
// printed at the end.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <map>
#include <string>

#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srv_globals.h"
#include "store/access/include/ppolicy.h"
#include "store/core/include/dbx.h"
#include "store/core/include/tables.h"
#include "store/core/tests/store_db_setup.h"
#include "tests/support/store_fixture.h"

namespace {

// Times two loops over one shared store of 1000 users and prints the ratio of their costs per
// iteration. world() builds the database, schema, tables and policy on first use, before the
// caller starts its clock. Both loops walk the same entry IDs and commit after each one; record()
// leaves their nanoseconds per iteration in g_ns, which main() reads once the runs are over.
struct BenchDatabase {
  wevtest::StoreDatabase db{"ppolicybench"};
};

// BenchDatabase must stay the first base: bases are constructed in order, so db exists before
// BenchStore(db) uses it and outlives it on destruction.
struct World : BenchDatabase, storetest::BenchStore {
  World() : BenchStore(db) {
    static const char* const kFiles[] = {"V3.system.at", "V3.system.oc", "V3.orv.at",  "V3.orv.oc",
                                         "V3.config.at", "V3.config.oc", "V3.user.at", "V3.user.oc"};
    if (ldcf_api_schema_init() != 0) abort();
    ldcf_api_set_table_schema("LDAPS");
    for (const char* f : kFiles)
      if (ldcf_api_schema_parse((std::string(WEV_SCHEMA_DIR) + "/" + f).c_str()) != 0) abort();
    if (ldcf_api_schema_complete() != 0) abort();
    ldcf_api_schema_complete_db_names();
    rdbminfo* ri = rdbm_info(&be);
    for (const char* a : PWD_ATTR_NAMES)
      if (create_attr_table(attr_get_info(a), ri, req.hdbc_entry->hdbc, 0) != 0) abort();
    // Users 1..1000 with a changed time an hour old.
    char now[PWD_TIME_BUF];
    if (pwdGetCurrentTime(now, nullptr, -3600) != 0) abort();
    for (unsigned long eid = 1; eid <= 1000; ++eid)
      if (pwdSetTimeStamp(&req, eid, "PWDCHANGEDTIME", now, PWD_TS_INSERT) != 0) abort();
    // Ends the set-up transaction here; otherwise the first commit inside a timed loop would carry
    // the 1000 inserts.
    DBXTransact(ri->henv, req.hdbc_entry->hdbc, SQL_COMMIT);
    pwdpolicy_info p{};
    p.pwdPolicy = p.pwdLockout = 1;
    p.pwdMaxFailure = 3;
    p.pwdMaxAge = 86400;
    pwdSetPolicyInfo(&p);
  }
};

World& world() {
  static World w;
  return w;
}

std::map<std::string, double> g_ns;

// The benchmark library may call a benchmark repeatedly while it settles the iteration count. Each
// call overwrites the entry, so the last run's figure stays. Example: 0.5 s over 250000 iterations
// is stored as 2000 ns.
void record(benchmark::State& state, const char* name, std::chrono::steady_clock::time_point start) {
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (state.iterations() > 0) g_ns[name] = 1e9 * s / static_cast<double>(state.iterations());
}

void BM_BindPolicyHooks(benchmark::State& state) {
  World& w = world();
  rdbminfo* ri = rdbm_info(&w.be);
  unsigned long eid = 1;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    int code = 0, value = 0, rc = 0;
    if (pwdPrebindProcess(&w.req, eid, &code) != 0) abort();
    if (pwdPostbindProcess(&w.req, eid, &rc, &code, &value, 0, nullptr) != 0 || rc != 0) abort();
    DBXTransact(ri->henv, w.req.hdbc_entry->hdbc, SQL_COMMIT);
    eid = eid == 1000 ? 1 : eid + 1;
  }
  record(state, "hooks", start);
}

// The peer: the lock flag of one entry by one prepared SELECT.
void BM_BareFlagSelect(benchmark::State& state) {
  World& w = world();
  rdbminfo* ri = rdbm_info(&w.be);
  SQLHSTMT st = 0;
  DBXAllocStmt(w.req.hdbc_entry->hdbc, &st);
  SQLINTEGER eid = 1, flag = 0, ind = 0;
  // The parameter is bound by address, so changing eid in the loop is enough for the next execute
  // to read another row.
  DBXBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &eid, 0, nullptr);
  DBXPrepare(st, (SQLCHAR*)"SELECT PWDACCTLOCKED FROM LDAPS.PWDACCTLOCKED WHERE EID = ? FOR FETCH ONLY", SQL_NTS);
  DBXBindCol(st, 1, SQL_C_LONG, &flag, sizeof flag, &ind);
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    DBXExecute(st);
    while (DBXFetch(st) == DBX_SUCCESS) benchmark::DoNotOptimize(flag);
    // SQL_CLOSE ends the cursor but keeps the prepared statement and its bindings, so the next
    // pass can execute again without preparing.
    DBXFreeStmt(st, SQL_CLOSE);
    // The hooks loop commits once per iteration too, so the ratio compares like with like.
    DBXTransact(ri->henv, w.req.hdbc_entry->hdbc, SQL_COMMIT);
    eid = eid == 1000 ? 1 : eid + 1;
  }
  record(state, "bare", start);
  DBXFreeStmt(st, SQL_DROP);
}

BENCHMARK(BM_BareFlagSelect);
BENCHMARK(BM_BindPolicyHooks);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Without a bare figure, for instance when a command-line filter left that benchmark out, there
  // is nothing to divide by.
  if (g_ns.count("bare") && g_ns["bare"] > 0)
    printf("Bind policy hooks / bare state SELECT: %.2f\n", g_ns["hooks"] / g_ns["bare"]);
  return 0;
}
