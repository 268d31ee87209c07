/*
 * trace_bench.cpp - cost of a trace point with tracing off, and records
 * per second with tracing on (1, 4 and 8 writer threads) against write(2)
 * of the same bytes to a file.
 *
 * The benchmark switches a trace on in a private IPC namespace of its own
 * (it needs root for that), so it never touches the machine's trace.
 */
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "trace/include/trcbuf.h"
#ifdef WEV_BENCH_HAVE_TRACEAPI
#include "trace/include/traceapi.h"
#endif

namespace {

bool g_traceOn = false;
const char kText[] = "rdbm_back_init: entry_cache=25000,filter_cache=5000 (64 bytes)...";  // 64 bytes
// The bytes one such record occupies in the area: L = 20 + 24 + 64, A = 108.
constexpr size_t kRecordBytes = 108;

// A trace point with tracing off: the inline test of the event word.
void BM_TracePointOff(benchmark::State& state) {
  unsigned saved = trcEvents;
  trcEvents = 0;
  for (auto _ : state) {
    if (trcEventsOn(0x4000000)) trcWriteRec(0x03400000, 0x3E040100, nullptr, 64, kText, 0, nullptr, 0, nullptr);
    benchmark::ClobberMemory();
  }
  trcEvents = saved;
}
BENCHMARK(BM_TracePointOff);

#ifdef WEV_BENCH_HAVE_TRACEAPI
long tracedFunction(long x) {
  ldtr_function_local<0x3E040100, 33, 0x1000> scope(nullptr);
  if (trcEventsOn(0x4000000))
    ldtr_formater_local(scope.traceId(), 0x03400000, nullptr).debug(0xC8010000, "x=%ld", x);
  return scope.rc = x + 1;
}

// A whole traced function (scope entry, one debug point, scope exit) off.
void BM_TracedFunctionOff(benchmark::State& state) {
  unsigned saved = trcEvents;
  trcEvents = 0;
  long x = 0;
  for (auto _ : state) {
    x = tracedFunction(x);
    benchmark::DoNotOptimize(x);
  }
  trcEvents = saved;
}
BENCHMARK(BM_TracedFunctionOff);
#endif

void BM_TraceRecordsOn(benchmark::State& state) {
  if (!g_traceOn) {
    state.SkipWithError("no private trace (needs root for an IPC namespace)");
    return;
  }
  for (auto _ : state) trcWriteRec(0x03400000, 0x3E040100, nullptr, 64, kText, 0, nullptr, 0, nullptr);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRecordBytes));
}
BENCHMARK(BM_TraceRecordsOn)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

int g_fileFd = -1;

void BM_Write2SameBytes(benchmark::State& state) {
  char record[kRecordBytes];
  memset(record, 0, sizeof record);
  memcpy(record + 40, kText, 64);
  for (auto _ : state)
    if (write(g_fileFd, record, sizeof record) != static_cast<ssize_t>(sizeof record)) state.SkipWithError("write");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRecordBytes));
}
BENCHMARK(BM_Write2SameBytes)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (unshare(CLONE_NEWIPC) == 0) {
    unsigned char all[TRC_MASK_SIZE], none[TRC_MASK_SIZE] = {};
    memset(all, 0xFF, sizeof all);
    g_traceOn = trcOn(nullptr, all, -1, -1, -1, 0, 0, -1, TRC_MAX_RECORD,
                      TRC_F_SHM | TRC_F_LAST | TRC_F_NOPTRCHK, none, none, -1, "", 16 << 20) == 0;
    if (g_traceOn) trcInit();
  }
  char path[] = "/tmp/wevtrace-bench.XXXXXX";
  g_fileFd = mkstemp(path);
  if (g_fileFd < 0) return 1;
  unlink(path);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_traceOn) trcOff(nullptr);
  close(g_fileFd);
  return 0;
}
