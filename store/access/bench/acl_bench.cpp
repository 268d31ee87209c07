// Loading the ACL and owners in force for an entry: from the tables (one
// source, ACL and owner read per check) and through the ACL caches, against
// the least one such read costs (a bare prepared SELECT of the ACL rows on
// the same connection). Run with the ratio printed at the end.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <map>
#include <string>

#include "platform/host/include/srv_globals.h"
#include "store/access/include/acl_cache.h"
#include "store/access/include/acl_tables.h"
#include "store/core/include/dbx.h"
#include "store/core/include/entry_rows.h"
#include "store/core/include/pool.h"
#include "store/core/tests/store_db_setup.h"
#include "tests/support/store_fixture.h"

namespace {

// The database comes before the back end that connects to it.
struct BenchDatabase {
  wevtest::StoreDatabase db{"aclbench"};
};

struct World : BenchDatabase, storetest::BenchStore {
  World() : BenchStore(db) {
    rdbminfo* ri = rdbm_info(&be);
    AddToGAT(const_cast<char*>("CN=ROOT"), 1, &be);
    if (create_acl_tables(&req) != 0) abort();
    // One source entry with a few subjects and 1000 entries inheriting.
    aclstruct* acl = nullptr;
    for (const char* dn : {"CN=STAFF,O=EX", "CN=OPS,O=EX", "CN=AUDIT,O=EX"})
      for (unsigned c : {ACL_CLASS_NORMAL, ACL_CLASS_SENSITIVE, ACL_CLASS_SYSTEM})
        AddAclValue(dn, ACL_DNTYPE_GROUP, c, ACL_PERM_R | ACL_PERM_S, 0, &acl, nullptr, nullptr);
    for (aclstruct* s = acl; s; s = s->next)
      for (permstruct* p = s->perms; p; p = p->next) InsertAclEntry(10, s, p, &req);
    FreeAclStruct(acl);
    CreateEntryInAclPropTable(10, 1, &req);
    AddToSrcTable(10, -1, 10, 1, &req);
    for (int eid = 11; eid < 1011; ++eid) AddToSrcTable(eid, -1, 10, 1, &req);
    DBXTransact(ri->henv, req.hdbc_entry->hdbc, SQL_COMMIT);
  }
};

World& world() {
  static World w;
  return w;
}

std::map<std::string, double> g_ns;

void record(benchmark::State& state, const char* name) {
  if (state.iterations() > 0)
    g_ns[name] = 1e9 * state.counters["seconds"] / static_cast<double>(state.iterations());
}

// One access check's loading, for a different entry of the same source
// each time (a fresh request record, as every operation has).
void load(benchmark::State& state, bool cached, const char* name) {
  World& w = world();
  gatstruct* gat = rdbm_gat(&w.be);
  gat->cache_on = cached ? 1 : 0;
  setACLCacheMaxSize(gat, cached ? 5000 : 0);
  int eid = 11;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    accessrequestinfo* ari = nullptr;
    CreateAccessRequestStruct(&ari);
    ari->req = &w.req;
    ari->targeteid = eid;
    eid = eid == 1010 ? 11 : eid + 1;
    if (GetEffectiveAclAttributes(ari, nullptr) != 0 || !ari->aclinfo->acls) abort();
    FreeAccessRequestInfoStruct(ari);
  }
  state.counters["seconds"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  record(state, name);
}

void BM_AclLoadFromTables(benchmark::State& state) { load(state, false, "tables"); }
void BM_AclLoadCached(benchmark::State& state) { load(state, true, "cached"); }

// The peer: the ACL rows of the source by one prepared SELECT, nothing else.
void BM_BareAclSelect(benchmark::State& state) {
  World& w = world();
  SQLHSTMT st = 0;
  DBXAllocStmt(w.req.hdbc_entry->hdbc, &st);
  SQLINTEGER eid = 10, type = 0, ind = 0;
  DBXBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &eid, 0, nullptr);
  DBXPrepare(st, (SQLCHAR*)"SELECT ACLDNTYPE FROM LDAPS.ACLPERM WHERE EID = ? FOR FETCH ONLY", SQL_NTS);
  DBXBindCol(st, 1, SQL_C_LONG, &type, sizeof type, &ind);
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    DBXExecute(st);
    while (DBXFetch(st) == DBX_SUCCESS) benchmark::DoNotOptimize(type);
    DBXFreeStmt(st, SQL_CLOSE);
  }
  state.counters["seconds"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  DBXFreeStmt(st, SQL_DROP);
  record(state, "bare");
}

BENCHMARK(BM_BareAclSelect);
BENCHMARK(BM_AclLoadFromTables);
BENCHMARK(BM_AclLoadCached);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_ns.count("bare") && g_ns["bare"] > 0) {
    printf("ACL load from the tables / bare SELECT: %.2f\n", g_ns["tables"] / g_ns["bare"]);
    printf("ACL load through the caches / bare SELECT: %.3f\n", g_ns["cached"] / g_ns["bare"]);
  }
  return 0;
}
