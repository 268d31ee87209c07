// strfmt_bench.cpp - wev_snprintf against the platform's snprintf on the
// kind of text the suite formats most: a debug line with a few integers
// and strings. The goal is to stay within 1.5 times the platform's time.
// On a busy machine run it with --benchmark_enable_random_interleaving=true
// --benchmark_repetitions=8 so that both sides see the same load.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include "support/include/strfmt.h"

namespace {

const char kFormat[] = "rdbm_back_init: entry_cache=%d,filter_cache=%d user=%s db=%s rc=%d\n";

void BM_WevSnprintf(benchmark::State &state) {
  char buf[256];
  int i = 0;
  for (auto _ : state) {
    int n =
        wev_snprintf(buf, sizeof buf, kFormat, 25000 + (i & 7), 1024, "cn=admin", "ldapdb", -1);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(buf);
    ++i;
  }
}
BENCHMARK(BM_WevSnprintf);

void BM_GlibcSnprintf(benchmark::State &state) {
  char buf[256];
  int i = 0;
  for (auto _ : state) {
    int n = snprintf(buf, sizeof buf, kFormat, 25000 + (i & 7), 1024, "cn=admin", "ldapdb", -1);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(buf);
    ++i;
  }
}
BENCHMARK(BM_GlibcSnprintf);

void BM_WevSnprintfPositional(benchmark::State &state) {
  char buf[256];
  for (auto _ : state) {
    int n = wev_snprintf(buf, sizeof buf, "%2$s: %1$d entries in %3$s (%4$x)\n", 42, "search",
                         "o=example", 0xBEEF);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(BM_WevSnprintfPositional);

void BM_GlibcSnprintfPositional(benchmark::State &state) {
  char buf[256];
  for (auto _ : state) {
    int n = snprintf(buf, sizeof buf, "%2$s: %1$d entries in %3$s (%4$x)\n", 42, "search",
                     "o=example", 0xBEEF);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(BM_GlibcSnprintfPositional);

} // namespace

BENCHMARK_MAIN();
