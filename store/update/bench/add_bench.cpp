// Adds per second through the host's add slot of the store loaded as a
// plug-in, from one and from eight threads, against the least an add
// costs (the same entries' bare LDAP_ENTRY rows written and committed by
// the row writer on one pooled connection). The ratio is printed.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench/side_by_side.h"
#include "platform/host/include/host_operation.h"
#include "store/search/tests/search_host_env.h"

namespace {

// Builds the host on the first call and hands the same pointer to later callers. The initializer
// of a function-local static runs once even when threads race to it, and main sets the environment
// variable before that first call. The suffix entry gets id 100 and new ids start at 1000, so
// generated entries cannot take the id of their parent.
searchtest::SearchHost* host() {
  static searchtest::SearchHost* h = [] {
    auto* s = new searchtest::SearchHost("addbench");
    s->add(100, -1, "o=Test", "objectclass: organization\no: Test\n");
    s->ri()->next_eid = 1000;
    return s;
  }();
  return h;
}

// Shared by both benchmarks and all their threads, so each generated DN is new and no add meets an
// entry from an earlier run.
std::atomic<long> serial{0};

std::string nextEntry() {
  const std::string n = std::to_string(serial++);
  return "dn: cn=u" + n + ",o=Test\nobjectclass: person\ncn: u" + n + "\nsn: s" + n + "\n";
}

// One add through the slot as the host hands it over; 0 on success.
int addOne(searchtest::Client& c) {
  Operation op;
  op.o_tag = OP_TAG_ADD;
  op.o_user_type = 4;
  op.o_dn = strdup("CN=ADMIN");
  entry* e = str2entry(nextEntry().c_str(), 0, 0);
  int mdsa = 0;
  // The block is given addresses of locals and of the entry's own e_ndn, so it is destroyed before
  // the entry is freed. The entry stays with this function whether or not the add succeeds.
  slapi_pblock* pb = slapi_pblock_new();
  slapi_pblock_set(pb, SLAPI_BACKEND, host()->be());
  slapi_pblock_set(pb, SLAPI_CONNECTION, &c.conn);
  slapi_pblock_set(pb, SLAPI_OPERATION, &op);
  slapi_pblock_set(pb, SLAPI_ADD_ENTRY, e);
  slapi_pblock_set(pb, SLAPI_TARGET_DN, e->e_ndn);
  slapi_pblock_set(pb, SLAPI_REQCONTROLS, nullptr);
  slapi_pblock_set(pb, SLAPI_MANAGEDSAIT, &mdsa);
  slapi_set_thread_backend(host()->be());
  int rc = host()->be()->be_add(pb);
  slapi_set_thread_backend(nullptr);
  slapi_pblock_destroy(pb);
  entry_free(e);
  op.cleanUp();
  return rc;
}

double storeRate = 0, peerRate = 0;

// Each iteration starts its threads anew and has each do 50 adds: 50 with one thread, 400 with
// eight, so 1200 over the three iterations. The manual time runs until the last join and thus
// includes thread start and client setup.
void BM_StoreAdd(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  host();
  long done = 0;
  for (auto _ : state) {
    std::atomic<int> failed{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&] {
        searchtest::Client c("CN=ADMIN", 4);
        for (int i = 0; i < 50; ++i)
          if (addOne(c)) ++failed;
      });
    for (auto& t : pool) t.join();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(secs);
    done += 50L * threads;
    if (failed) state.SkipWithError("an add failed");
  }
  state.SetItemsProcessed(done);
  if (threads == 1) storeRate = static_cast<double>(done);
}
BENCHMARK(BM_StoreAdd)->Arg(1)->Arg(8)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The peer: the bare entry rows, one commit each, on one connection.
void BM_BareEntryRows(benchmark::State& state) {
  rdbminfo* ri = host()->ri();
  // Uses the first pooled connection directly; the adding threads of the other benchmark are
  // joined before this one runs.
  connection_entry* ce = &ri->connections[0];
  Operation op;
  op.o_dn = strdup("CN=ADMIN");
  long done = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 50; ++i) {
      // Parsing stays inside the timed span because addOne also parses its entry there.
      entry* e = str2entry(nextEntry().c_str(), 0, 0);
      pthread_mutex_lock(&ri->eid_mutex);
      e->e_id = static_cast<unsigned>(ri->next_eid++);
      pthread_mutex_unlock(&ri->eid_mutex);
      // Id 100 is the suffix entry that host() added, the parent of these rows.
      ce->updateInfo->peid_param = 100;
      int executed = 0, withCreator = 0;
      if (bind_and_execute(e, &op, ri, ce, e->e_ndn, nullptr, &executed, &withCreator, nullptr) != 0)
        state.SkipWithError("row write failed");
      DBXTransact(ri->henv, ce->hdbc, SQL_COMMIT);
      entry_free(e);
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    done += 50;
  }
  state.SetItemsProcessed(done);
}
BENCHMARK(BM_BareEntryRows)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("WEV_BUILD_LIB", WEV_BENCH_LIB_DIR, 0);
  benchmark::Initialize(&argc, argv);
  struct Reporter : benchmark::ConsoleReporter {
    double store = 0, peer = 0;
    void ReportRuns(const std::vector<Run>& runs) override {
      ConsoleReporter::ReportRuns(runs);
      for (const Run& r : runs) {
        if (!wevbench::isReportedRun(r)) continue;
        const double rate = r.counters.count("items_per_second") ? double(r.counters.at("items_per_second")) : 0;
        // The slash after the 1 keeps other arguments out, so the eight-thread rate does not enter
        // the ratio.
        if (r.benchmark_name().find("BM_StoreAdd/1/") == 0) store = rate;
        if (r.benchmark_name().find("BM_BareEntryRows") == 0) peer = rate;
      }
    }
  } reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // A rate stays 0 if its benchmark was filtered out or gave no item counter; then no ratio is
  // printed and nothing is divided by zero.
  if (reporter.store > 0 && reporter.peer > 0)
    printf("store adds per second (one thread) / bare entry rows per second: %.2f\n", reporter.store / reporter.peer);
  // The static pointer is not reset, so host() must not be used after this.
  delete host();
  benchmark::Shutdown();
  return 0;
}
