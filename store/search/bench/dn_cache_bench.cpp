// The cost of a DN-cache hit (a DN mapped to its EID under the read side
// of the cache lock), alone and with 16 threads at once, against the least
// a correct shared map costs (a reader-writer lock around an ordered map of
// DN texts). The ratio of the two is printed per thread count.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

#include "store/core/include/rdbm.h"
#include "store/search/include/dn_cache.h"

namespace {

constexpr int kDns = 2000;

_Backend g_be;
rdbminfo* g_ri = nullptr;
std::vector<std::string> g_dns;
std::map<std::string, uint32_t> g_peer;
std::shared_mutex g_peer_lock;

void setUp() {
  g_be.be_caller = BE_CALLER_SERVER;
  if (rdbm_back_init(&g_be) != 0) abort();
  g_ri = rdbm_info(&g_be);
  setDNCacheMaxSize(g_ri, kDns);
  for (int i = 0; i < kDns; ++i) {
    g_dns.push_back("CN=USER" + std::to_string(i) + ",OU=PEOPLE,O=EXAMPLE");
    auto* e = static_cast<dn_entry*>(calloc(1, sizeof(dn_entry)));
    e->dn = strdup(g_dns.back().c_str());
    e->eid = static_cast<uint32_t>(i + 1);
    e->state = idle;
    _rdbm_wr_lock(&g_ri->dncache.lock);
    if (dn_cache_add_dn_internal(g_ri, e, 0) != 0) abort();
    _rdbm_wr_unlock(&g_ri->dncache.lock);
    dn_cache_return_entry(e);
    g_peer[g_dns.back()] = static_cast<uint32_t>(i + 1);
  }
}

void BM_DnCacheHit(benchmark::State& state) {
  _RDBMRequest req{&g_be, nullptr, nullptr, nullptr, 0};
  unsigned i = static_cast<unsigned>(state.thread_index()) * 7919u;
  for (auto _ : state) {
    uint32_t eid = 0;
    const std::string& dn = g_dns[i++ % kDns];
    if (dn_cache_map_eid(dn.c_str(), &eid, nullptr, &req) != 0) state.SkipWithError("miss");
    benchmark::DoNotOptimize(eid);
  }
}
BENCHMARK(BM_DnCacheHit)->Threads(1)->Threads(16)->UseRealTime();

void BM_SharedMapHit(benchmark::State& state) {
  unsigned i = static_cast<unsigned>(state.thread_index()) * 7919u;
  for (auto _ : state) {
    const std::string& dn = g_dns[i++ % kDns];
    std::shared_lock<std::shared_mutex> lock(g_peer_lock);
    auto it = g_peer.find(dn);
    benchmark::DoNotOptimize(it->second);
  }
}
BENCHMARK(BM_SharedMapHit)->Threads(1)->Threads(16)->UseRealTime();

// Keeps each run's time per operation by its full name.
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
  // The cache's debug lines are off unless the debug mask asks for them.
  setUp();
  benchmark::Initialize(&argc, argv);
  Times times;
  benchmark::RunSpecifiedBenchmarks(&times);
  benchmark::Shutdown();
  for (const char* threads : {"1", "16"}) {
    const double store = times.ns[std::string("BM_DnCacheHit/real_time/threads:") + threads];
    const double peer = times.ns[std::string("BM_SharedMapHit/real_time/threads:") + threads];
    if (store > 0 && peer > 0)
      printf("DN-cache hit, %s thread(s): store %.1f ns, shared map %.1f ns, ratio %.2f\n", threads, store, peer,
             store / peer);
  }
  // Every hit gave its reference back.
  int held = 0;
  for (const std::string& dn : g_dns) {
    dn_entry* e = dn_cache_find_dn_entry_internal(&g_ri->dncache, dn.c_str(), 0);
    held += e ? e->refcnt : 1;
  }
  printf("references left: %d\n", held);
  rdbm_back_close(&g_be);
  return held == 0 ? 0 : 1;
}
