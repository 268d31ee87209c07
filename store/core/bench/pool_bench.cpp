// Check-out and check-in of pooled connections by ten threads, against the
// least a correct pool costs (one mutex and one condition around a scan of
// free flags), with the ratio of the two. Run longer with
// --benchmark_min_time=60s; at the end the program checks that no
// connection was lost (every entry free again).
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <string>

#include "bench/side_by_side.h"
#include "store/core/include/pool.h"
#include "store/core/include/rdbm.h"

namespace {

constexpr int kPool = 5;
constexpr int kThreads = 10;

_Backend g_be;
rdbminfo* g_ri = nullptr;

void setUp() {
  g_be.be_caller = BE_CALLER_SERVER;
  if (rdbm_back_init(&g_be) != 0) abort();
  g_ri = rdbm_info(&g_be);
  g_ri->connections = static_cast<connection_entry*>(calloc(kPool, sizeof(connection_entry)));
  g_ri->nconnections = kPool;
  for (int i = 0; i < kPool; ++i) {
    g_ri->connections[i].hdbc = i + 1;  // never used: check-out and check-in make no database call
    g_ri->connections[i].allOpInfo = static_cast<allOpStruct*>(calloc(1, sizeof(allOpStruct)));
  }
}

void BM_StorePool(benchmark::State& state) {
  const int mode = state.thread_index() % 2;
  for (auto _ : state) {
    connection_entry* ce = getODBCConnectionForThread(g_ri, mode);
    benchmark::DoNotOptimize(ce);
    give_connection_back_to_pool(g_ri, ce, nullptr, nullptr, 0);
  }
}
BENCHMARK(BM_StorePool)->Threads(kThreads)->UseRealTime();

// The peer: the same pool discipline with nothing else.
pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_cond = PTHREAD_COND_INITIALIZER;
int g_busy[kPool];

void BM_BarePool(benchmark::State& state) {
  for (auto _ : state) {
    pthread_mutex_lock(&g_mutex);
    int got = -1;
    while (got < 0) {
      for (int i = 0; i < kPool && got < 0; ++i)
        if (!g_busy[i]) got = i;
      if (got < 0) pthread_cond_wait(&g_cond, &g_mutex);
    }
    g_busy[got] = 1;
    pthread_mutex_unlock(&g_mutex);
    benchmark::DoNotOptimize(got);
    pthread_mutex_lock(&g_mutex);
    g_busy[got] = 0;
    pthread_cond_broadcast(&g_cond);
    pthread_mutex_unlock(&g_mutex);
  }
}
BENCHMARK(BM_BarePool)->Threads(kThreads)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (wevbench::isReportedRun(r)) times_[r.run_name.function_name] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  setUp();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double store = reporter.times_["BM_StorePool"], bare = reporter.times_["BM_BarePool"];
  if (store > 0 && bare > 0) printf("check-out/check-in: store %.1f ns, bare pool %.1f ns, ratio %.2f\n", store, bare, store / bare);
  int lost = 0;
  for (int i = 0; i < kPool; ++i) lost += g_ri->connections[i].in_use + g_ri->connections[i].dead;
  printf("connections lost: %d\n", lost);
  return lost == 0 ? 0 : 1;
}
