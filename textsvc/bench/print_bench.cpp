/*
 * print_bench.cpp - the tis_printf engine against the C library's printf
 * on a typical log line (a name, integers, a positional argument and a
 * floating value) into a buffer, and a long message into a stream, where
 * the engine's 496-byte buffer should keep fwrite calls few.
 */
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "bench/side_by_side.h"
#include "textsvc/include/tis_print.h"

namespace {

int tis_sn(char *buf, size_t size, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  const int n = tis_vsnprintf(nullptr, 0, buf, size, format, ap);
  va_end(ap);
  return n;
}

constexpr const char *kLine = "%s: entry_cache=%d,filter_cache=%d elapsed=%.3f ms (%#x)";

void TisLine(benchmark::State &state) {
  char buf[256];
  for (auto _ : state)
    benchmark::DoNotOptimize(tis_sn(buf, sizeof buf, kLine, "rdbm_back_init", 25000, 1024,
                                    12.345, 0xC8110000u));
}
BENCHMARK(TisLine);

void LibcLine(benchmark::State &state) {
  char buf[256];
  for (auto _ : state)
    benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, kLine, "rdbm_back_init", 25000, 1024,
                                           12.345, 0xC8110000u));
}
BENCHMARK(LibcLine);

// The line through both engines, side by side; "speed" is ours against
// the C library's.
void LineSideBySide(benchmark::State &state) {
  char buf[256];
  wevbench::sideBySide(
      state,
      [&] {
        benchmark::DoNotOptimize(
            tis_sn(buf, sizeof buf, kLine, "rdbm_back_init", 25000, 1024, 12.345, 0xC8110000u));
      },
      [&] {
        benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, kLine, "rdbm_back_init", 25000,
                                               1024, 12.345, 0xC8110000u));
      });
}
BENCHMARK(LineSideBySide);

void TisPositional(benchmark::State &state) {
  char buf[256];
  for (auto _ : state)
    benchmark::DoNotOptimize(tis_sn(buf, sizeof buf, "%3$s %1$'d %2$-10s|", 1234567, "left",
                                    "first"));
}
BENCHMARK(TisPositional);

void TisStream(benchmark::State &state) {
  FILE *f = std::fopen("/dev/null", "w");
  const std::string message(4000, 'm');
  for (auto _ : state)
    benchmark::DoNotOptimize(tis_fprintf(nullptr, 0, f, "%s %d %s\n", message.c_str(), 42,
                                         message.c_str()));
  std::fclose(f);
}
BENCHMARK(TisStream);

} // namespace
BENCHMARK_MAIN();
