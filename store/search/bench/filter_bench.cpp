// An indexed equality filter over 100,000 entries resolved to its entry
// identifier, per search: cold (translation, table check, statement and
// fetch on the pooled connection) against the least that look-up costs
// (one prepared SELECT of the value table on the same connection), and
// from the filter cache (key, look-up, return) against a mutex-guarded
// hash map of the same keys; and from the attribute cache against the
// same SQL peer, with the cache's memory per cached value (as the budget
// counts it and as the allocator saw it). Ratios are printed; the
// benchmark makes its own database.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srvutil.h"
#include "store/core/include/dbx.h"
#include "store/core/include/pool.h"
#include "store/core/include/tables.h"
#include "store/core/tests/store_db_setup.h"
#include "store/search/include/attr_cache.h"
#include "store/search/include/filter_cache.h"
#include "store/search/include/filter_resolve.h"
#include "tests/support/store_fixture.h"

namespace {

// Times one uid equality search along three paths, each beside a bare peer doing the least work
// for the same answer. main builds the World first, since every benchmark reaches the database
// through g_world, then fills the filter cache and loads the attribute cache before any run
// starts. Entry i has the value U followed by i and the EID 100 + i, which is how the cold, SQL
// peer and attribute cache runs check their answers. The reporter stores each run's time by name,
// and main reads the names back to print the ratios.
constexpr int kEntries = 100000;
// This must stay the DN of entry 2 made in World, because the searches pass it together with base
// EID 2.
constexpr const char* kBase = "OU=PEOPLE,O=BENCH";

void loadSchema() {
  std::string dir = std::string(WEV_SOURCE_DIR) + "/share/schema/";
  if (ldcf_api_schema_init() != 0) abort();
  for (const char* f : {"V3.config.at", "V3.config.oc", "V3.orv.at", "V3.orv.oc", "V3.system.at", "V3.system.oc",
                        "V3.user.at", "V3.user.oc", "V3.modifiedschema"})
    if (ldcf_api_schema_parse((dir + f).c_str()) != 0) abort();
  // The schema name has to match the LDAPS tables that World creates and fills.
  ldcf_api_set_table_schema("LDAPS");
  if (ldcf_api_schema_complete() != 0 || ldcf_api_schema_complete_db_names() != 0) abort();
}

// A base of its own so that the database exists and the schema is loaded before BenchStore, the
// next base of World, is constructed with db.
struct BenchDatabase {
  wevtest::StoreDatabase db{"fltbench"};
  BenchDatabase() { loadSchema(); }
};

struct World : BenchDatabase, storetest::BenchStore {
  asyntaxinfo* uid = nullptr;
  SQLHSTMT peer = SQL_NULL_HSTMT;
  // The peer statement is bound to the addresses of peerValue and peerEid, so both must live,
  // unmoved, as long as the statement does.
  char peerValue[64] = {0};
  SQLINTEGER peerEid = 0;
  World() : BenchStore(db) {
    rdbminfo* ri = rdbm_info(&be);
    SQLHDBC h = ri->connections[0].hdbc;
    for (const char* sql :
         {"CREATE SCHEMA LDAPS",
          "CREATE TABLE LDAPS.LDAP_ENTRY (EID INTEGER NOT NULL, PEID INTEGER, DN_TRUNC VARCHAR(240), DN "
          "VARCHAR(4000), CREATOR VARCHAR(1000), MODIFIER VARCHAR(1000), MODIFY_TIMESTAMP TIMESTAMP, CREATE_TIMESTAMP "
          "TIMESTAMP, ENTRYDATA VARCHAR(24004), ENTRYBLOB BYTEA, ENTRYSIZE INTEGER, PRIMARY KEY (EID))",
          "CREATE TABLE LDAPS.LDAP_DESC (DEID INTEGER, AEID INTEGER)",
          "CREATE INDEX LDAP_DESC_AEID ON LDAPS.LDAP_DESC (AEID, DEID)"})
      if (!dbx_ok(rdbm_exec_direct(h, sql))) abort();
    uid = ldcf_api_attr_get_info("uid", 0);
    if (!uid) abort();
    uid->asi_index_flag = 1;  // the filter under test is an indexed one
    if (create_attr_table(uid, ri, h, SQL_COMMIT) != 0) abort();
    // Two levels above the entries; every entry its own and its
    // ancestors' descendant rows; one uid value each (normalised upper).
    const std::string n = std::to_string(kEntries);
    // For g = 1 this makes entry 101 with the DN UID=U1,OU=PEOPLE,O=BENCH, the descendant rows
    // (101,1), (101,2) and (101,101), and the value U1 with its reversed form 1U. The truncated
    // column is filled only if the attribute has one. ANALYZE gives the planner statistics on the
    // new rows before anything is timed.
    std::string sql =
        "INSERT INTO LDAPS.LDAP_ENTRY (EID, PEID, DN) VALUES (1, -1, 'O=BENCH'), (2, 1, 'OU=PEOPLE,O=BENCH');"
        "INSERT INTO LDAPS.LDAP_DESC VALUES (1,1),(2,1),(2,2);"
        "INSERT INTO LDAPS.LDAP_ENTRY (EID, PEID, DN) SELECT 100+g, 2, 'UID=U'||g||',OU=PEOPLE,O=BENCH' FROM "
        "generate_series(1," + n + ") g;"
        "INSERT INTO LDAPS.LDAP_DESC SELECT 100+g, a FROM generate_series(1," + n + ") g, (VALUES (1),(2)) v(a);"
        "INSERT INTO LDAPS.LDAP_DESC SELECT 100+g, 100+g FROM generate_series(1," + n + ") g;"
        "INSERT INTO " + std::string(uid->asi_table_name) + " SELECT 100+g, 'U'||g, " +
        (uid->asi_trunc_column ? "'U'||g, " : "") + "reverse('U'||g) FROM generate_series(1," + n + ") g; ANALYZE;";
    if (!db.psql(sql)) abort();
    // The peer compares the truncated column when there is one, else the value column. Every
    // generated value is short enough that both hold the same text.
    std::string peerSql = std::string("SELECT EID FROM ") + uid->asi_table_name + " WHERE " +
                          (uid->asi_trunc_column ? uid->asi_trunc_column->col_name : uid->asi_value_column->col_name) +
                          " = ? FOR FETCH ONLY";
    if (!dbx_ok(DBXAllocStmt(h, &peer)) || !dbx_ok(DBXPrepare(peer, (SQLCHAR*)peerSql.c_str(), SQL_NTS)) ||
        !dbx_ok(DBXBindParameter(peer, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 63, 0, peerValue,
                                 sizeof peerValue, nullptr)) ||
        !dbx_ok(DBXBindCol(peer, 1, SQL_C_LONG, &peerEid, 0, nullptr)))
      abort();
  }
};

World* g_world = nullptr;
// Shared by the cold, SQL peer and attribute cache runs and not reset between them, so each goes
// on where the one before stopped.
unsigned g_next = 1;

// One search of (uid=u<i>) from its translation to its identifier list.
unsigned long resolveCold(unsigned i) {
  rdbminfo* ri = rdbm_info(&g_world->be);
  std::string text = "(uid=u" + std::to_string(i) + ")";
  filter* f = slapi_str2filter(text.c_str());
  xlat_filter_data* x = rdbm_newXlatFilter(ri);
  rdbm_setBaseEID(x, 2);
  rdbm_setSearchScope(x, 2);
  unsigned long eid = 0;
  _RDBMRequest& req = g_world->req;
  // If any step fails, eid stays 0. That can never equal 100 + i, so the calling benchmark reports
  // the run as wrong.
  if (rdbm_xlatFilter(x, f) == 0 && createTablesInFilter(x, ri, &req, nullptr, nullptr, nullptr) == 0) {
    req.hdbc_entry->allOpInfo->page_state = 1;
    vec_base* vec = nullptr;
    eid_list* list = nullptr;
    int more = 0;
    // The EID is copied out before the vector is freed below.
    if (ResolveFilterToEids(&list, x, 2, &req, kBase, 0, 2, req.hdbc_entry->hdbc, -1, 0, -1, &vec, &more) == 0 && list)
      eid = list->eid;
    free_vec_base(&vec);
  }
  rdbm_deleteXlatFilter(x);
  filter_free(f);
  return eid;
}

unsigned long peerLookup(unsigned i) {
  // The parameter was bound by address, so writing the buffer is all it takes to set the value for
  // the next execute.
  snprintf(g_world->peerValue, sizeof g_world->peerValue, "U%u", i);
  unsigned long eid = 0;
  if (dbx_ok(DBXExecute(g_world->peer)) && dbx_ok(DBXFetch(g_world->peer))) eid = g_world->peerEid;
  // Closes just the cursor, so the prepared text and the bindings remain for the next call.
  DBXFreeStmt(g_world->peer, SQL_CLOSE);
  return eid;
}

void BM_EqualityCold(benchmark::State& state) {
  for (auto _ : state) {
    // Keeps i within 1 to 100,000: a counter of 99,999 gives 100,000 and a counter of 100,000
    // gives 1. A value comes round again only after all the others.
    unsigned i = g_next++ % kEntries + 1;
    if (resolveCold(i) != 100 + i) state.SkipWithError("wrong entry");
  }
}
BENCHMARK(BM_EqualityCold)->UseRealTime();

void BM_EqualityPeerSelect(benchmark::State& state) {
  for (auto _ : state) {
    unsigned i = g_next++ % kEntries + 1;
    if (peerLookup(i) != 100 + i) state.SkipWithError("wrong entry");
  }
}
BENCHMARK(BM_EqualityPeerSelect)->UseRealTime();

// Serves as the filter cache's maximum and as the number of filters put into it.
constexpr int kCached = 1000;
std::vector<std::string> g_filters;
std::unordered_map<std::string, std::vector<unsigned long>> g_peerMap;
std::mutex g_peerMutex;

void fillCaches() {
  rdbminfo* ri = rdbm_info(&g_world->be);
  setFCacheMax(&ri->fcache, kCached);
  for (unsigned i = 1; i <= kCached; ++i) {
    g_filters.push_back("(uid=u" + std::to_string(i) + ")");
    vec_base* v = nullptr;
    // The one-entry result is made by hand, so filling the cache runs no search.
    addToEidList(&v, 100 + i, false, nullptr, 1);
    // The benchmark must build its key from the same arguments, text, scope 2, base and 0, or its
    // look-ups will miss.
    char* key = filterkey_new(g_filters.back().c_str(), 2, kBase, 0, nullptr);
    filter_eid_list* rec = nullptr;
    int keyKept = 0, listKept = 0;
    eid_list* list = nullptr;
    if (add_to_filter_cache(&v, ri, filter_cache_generation(&ri->fcache), &rec, &keyKept, &listKept, &list, -1,
                            key) != 0 || !rec)
      abort();
    // Gives back the reference that came with the new record; only the cache keeps it from here
    // on.
    cache_return_fidl(&ri->fcache, rec);
    // The peer's key is made of the same parts: filter 7 is stored under
    // (uid=u7)2OU=PEOPLE,O=BENCH0 with the EID 107.
    g_peerMap[std::string(g_filters.back()) + "2" + kBase + "0"] = {100 + i};
  }
}

void BM_EqualityFilterCache(benchmark::State& state) {
  rdbminfo* ri = rdbm_info(&g_world->be);
  unsigned i = 0;
  for (auto _ : state) {
    const std::string& f = g_filters[i++ % kCached];
    // Building the key is part of the timed work, as it is in the peer loop.
    char* key = filterkey_new(f.c_str(), 2, kBase, 0, nullptr);
    filter_eid_list* rec = get_fidl_from_fcache(ri, key, -1);
    if (!rec) state.SkipWithError("miss");
    // The list is read while the reference is held, before the record goes back to the cache.
    benchmark::DoNotOptimize(rec->list->eid);
    cache_return_fidl(&ri->fcache, rec);
    free(key);
  }
}
BENCHMARK(BM_EqualityFilterCache)->UseRealTime();

void BM_EqualityPeerMap(benchmark::State& state) {
  unsigned i = 0;
  for (auto _ : state) {
    const std::string& f = g_filters[i++ % kCached];
    std::string key = f + "2" + kBase + "0";
    // The guard lasts to the end of the iteration, so the read of the result is covered by the
    // mutex as well.
    std::lock_guard<std::mutex> lock(g_peerMutex);
    auto it = g_peerMap.find(key);
    if (it == g_peerMap.end()) state.SkipWithError("miss");
    benchmark::DoNotOptimize(it->second[0]);
  }
}
BENCHMARK(BM_EqualityPeerMap)->UseRealTime();

// Set once by loadAttrCache and printed by main after the runs.
long g_budgetPerValue = 0, g_heapPerValue = 0;

// Caches uid (and the lookaside for the scope tests); the heap the load
// took, per value, next to what the budget counts.
void loadAttrCache() {
  _Backend* be = &g_world->be;
  // Set before the load, at 1,073,741,824 bytes, to leave the budget ample room for all the uid
  // values.
  be->be_attr_cache_limit = 1L << 30;
  size_t before = mallinfo2().uordblks;
  if (create_base_one_attr_cache(be, "uid") != 0 || load_attribute_caching(be) != 0) abort();
  // The difference covers everything the load leaves allocated, not just the nodes of this cache,
  // so it can exceed the budget's own figure.
  size_t after = mallinfo2().uordblks;
  attrCache* c = attr_cache_find(be, g_world->uid);
  auto* pl = static_cast<parentLookaside*>(rdbm_info(be)->plookaside);
  if (!c || c->state != AC_IDLE || !pl) abort();
  // byEid has one node per value, and each generated entry has a single uid.
  const long values = static_cast<long>(c->byEid.size());
  g_budgetPerValue = c->size / values;
  g_heapPerValue = static_cast<long>(after - before) / values;
}

void BM_EqualityAttrCache(benchmark::State& state) {
  _Backend* be = &g_world->be;
  rdbminfo* ri = rdbm_info(be);
  for (auto _ : state) {
    unsigned i = g_next++ % kEntries + 1;
    // Making the text and parsing the filter are inside the timed loop, which the SQL peer does
    // not have to do.
    std::string text = "(uid=u" + std::to_string(i) + ")";
    filter* f = slapi_str2filter(text.c_str());
    int used = 0, rc = 0;
    vec_base* list = resolve_filter_using_attr_cache(&g_world->req, ri, f, &used, &rc, 2, 2);
    int match = 0;
    // The resolver does not test scope 2 itself, so a full answer includes checking that the entry
    // lies below base EID 2. The null tests come first because the list is read right after them.
    if (!used || !list || pl_isDescendantOf(be, 2, list->first.elements->eid, &match) != 0 || !match ||
        list->first.elements->eid != 100 + i)
      state.SkipWithError("not answered from the cache");
    free_vec_base(&list);
    // Pairs with the user count that an answered search leaves held. It comes after the descendant
    // test, which still needs the lookaside.
    pl_release_user(be);
    filter_free(f);
  }
}
BENCHMARK(BM_EqualityAttrCache)->UseRealTime();

// Prints like the console reporter it extends, and also keeps each adjusted real time for main.
class Times : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) ns[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> ns;
};

}  // namespace

int main(int argc, char** argv) {
  g_world = new World();
  fillCaches();
  loadAttrCache();
  benchmark::Initialize(&argc, argv);
  Times times;
  benchmark::RunSpecifiedBenchmarks(&times);
  benchmark::Shutdown();
  auto ratio = [&](const char* label, const char* ours, const char* peer) {
    // The names end in /real_time because the benchmarks are registered with UseRealTime. A
    // benchmark left out by a command-line filter reads as 0 from the map, and its ratio is then
    // not printed.
    double o = times.ns[std::string(ours) + "/real_time"], p = times.ns[std::string(peer) + "/real_time"];
    if (o > 0 && p > 0) printf("%s: store %.0f ns, peer %.0f ns per search, ratio %.2f\n", label, o, p, o / p);
  };
  ratio("equality over 100,000 entries, cold", "BM_EqualityCold", "BM_EqualityPeerSelect");
  ratio("equality from the filter cache", "BM_EqualityFilterCache", "BM_EqualityPeerMap");
  ratio("equality from the attribute cache", "BM_EqualityAttrCache", "BM_EqualityPeerSelect");
  printf("attribute cache memory per cached value: %ld bytes counted by the budget, %ld bytes of heap\n",
         g_budgetPerValue, g_heapPerValue);
  double cold = times.ns["BM_EqualityCold/real_time"], cached = times.ns["BM_EqualityFilterCache/real_time"];
  if (cold > 0 && cached > 0) printf("filter cache speed-up over a cold search: %.0fx\n", cold / cached);
  // The statement belongs to a connection of the store, so it is dropped before the backend is
  // closed.
  DBXFreeStmt(g_world->peer, SQL_DROP);
  remove_attribute_caching(&g_world->be);
  rdbm_back_close(&g_world->be);
  return 0;
}
