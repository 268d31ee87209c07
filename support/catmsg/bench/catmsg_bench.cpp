/*
 * catmsg_bench.cpp - message look-up and printing against the C library:
 * tis_catgets (texts converted once at load) against catgets, getmessage on
 * a catalog of the build, and ldx_printf with a string insert against
 * fprintf, both to /dev/null.
 */
#include <benchmark/benchmark.h>

#include <nl_types.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/side_by_side.h"
#include "support/include/catmsg.h"

namespace {

// The static's initializer runs once, so all callers share one directory for the life of the
// process. mkdtemp rewrites the X's in place, which is why tmpl is a writable array; /tmp itself
// serves when it fails.
std::string scratch() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/catmsg_bench.XXXXXX";
    return std::string(mkdtemp(tmpl) ? tmpl : "/tmp");
  }();
  return dir;
}

void BM_tis_catgets(benchmark::State &state) {
  setenv("NLSPATH", CATMSG_BENCH_CATALOGS "/%L/%N", 1);
  tis_catd_t c = tis_catopen("commonlibs.cat", 0, "C");
  if (c == nullptr) {
    state.SkipWithError("no catalog");
    return;
  }
  int n = 0;
  // The message number cycles through 1 to 32: n = 31 asks for message 32 and n = 32 for message 1
  // again. DoNotOptimize keeps the unused result from letting the look-up be dropped.
  for (auto _ : state) benchmark::DoNotOptimize(tis_catgets(c, 1, 1 + (n++ % 32), "", nullptr));
  tis_catclose(c);
}
BENCHMARK(BM_tis_catgets);

// The same 32 messages as a catalog of the C library (gencat); its path,
// or empty when it cannot be made.
std::string libcCatalog() {
  static const std::string path = [] {
    const std::string src = scratch() + "/bench.msg", cat = scratch() + "/bench.cat";
    {
      std::ofstream out(src);
      out << "$set 1\n";
      for (int i = 1; i <= 32; ++i) out << i << " QMZCOM0" << i << "E commonlibs message " << i << ".\n";
    }
    // gencat takes the output file before the source. Any non-zero status, as when the tool is not
    // installed, gives the empty string.
    return std::system(("gencat " + cat + " " + src + " 2>/dev/null").c_str()) == 0 ? cat
                                                                                  : std::string();
  }();
  return path;
}

void BM_libc_catgets(benchmark::State &state) {
  const std::string cat = libcCatalog();
  if (cat.empty()) {
    state.SkipWithError("gencat failed");
    return;
  }
  // The name holds a slash, so catopen takes it as a path and does not search NLSPATH.
  nl_catd c = catopen(cat.c_str(), 0);
  if (c == reinterpret_cast<nl_catd>(-1)) {
    state.SkipWithError("catopen failed");
    return;
  }
  int n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(catgets(c, 1, 1 + (n++ % 32), ""));
  catclose(c);
}
BENCHMARK(BM_libc_catgets);

// Both look-ups side by side; "speed" is ours against the C library's.
void BM_catgets_side_by_side(benchmark::State &state) {
  setenv("NLSPATH", CATMSG_BENCH_CATALOGS "/%L/%N", 1);
  tis_catd_t ours = tis_catopen("commonlibs.cat", 0, "C");
  const std::string cat = libcCatalog();
  // An empty path gets the same value catopen returns on failure, so the one test below covers
  // both cases.
  nl_catd theirs = cat.empty() ? reinterpret_cast<nl_catd>(-1) : catopen(cat.c_str(), 0);
  if (ours == nullptr || theirs == reinterpret_cast<nl_catd>(-1)) {
    state.SkipWithError("no catalog");
    return;
  }
  // Each side has its own counter, so both walk messages 1 to 32 in order however their calls are
  // interleaved.
  int n = 0, m = 0;
  wevbench::sideBySide(
      state, [&] { benchmark::DoNotOptimize(tis_catgets(ours, 1, 1 + (n++ % 32), "", nullptr)); },
      [&] { benchmark::DoNotOptimize(catgets(theirs, 1, 1 + (m++ % 32), "")); });
  tis_catclose(ours);
  catclose(theirs);
}
BENCHMARK(BM_catgets_side_by_side);

void BM_getmessage(benchmark::State &state) {
  setenv("NLSPATH", CATMSG_BENCH_CATALOGS "/%L/%N", 1);
  // Done ahead of the loop to keep the one-time set-up out of the timing; the locale set-up and
  // the opening of the catalog still fall to the first getmessage call.
  InitPrintMessage();
  int n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(getmessage(1 + (n++ % 32), 7, 1));
}
BENCHMARK(BM_getmessage);

// ldx_printf takes a va_list, so this variadic wrapper gives it the same calling form as fprintf.
int ldx(FILE *f, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  const int rc = ldx_printf(f, format, ap);
  va_end(ap);
  return rc;
}

void BM_ldx_printf(benchmark::State &state) {
  FILE *f = std::fopen("/dev/null", "w");
  // The insert is UTF-8, which ldx_printf converts from. The literal is split before "e.cat"
  // because the escape \x9f would otherwise take the e as a further hex digit.
  for (auto _ : state) ldx(f, "QMZCAT002E Cannot open message catalog file %1$s.\n", "Gr\xc3\xbc\xc3\x9f" "e.cat");
  std::fclose(f);
}
BENCHMARK(BM_ldx_printf);

void BM_libc_fprintf(benchmark::State &state) {
  FILE *f = std::fopen("/dev/null", "w");
  // The same name with one byte per letter: fprintf copies the bytes of a %s insert without
  // converting them.
  for (auto _ : state) std::fprintf(f, "QMZCAT002E Cannot open message catalog file %1$s.\n", "Gr\xfc\xdf" "e.cat");
  std::fclose(f);
}
BENCHMARK(BM_libc_fprintf);

// Both printers side by side; "speed" is ours against the C library's.
void BM_printf_side_by_side(benchmark::State &state) {
  FILE *f = std::fopen("/dev/null", "w");
  wevbench::sideBySide(
      state,
      [&] {
        ldx(f, "QMZCAT002E Cannot open message catalog file %1$s.\n", "Gr\xc3\xbc\xc3\x9f" "e.cat");
      },
      [&] {
        std::fprintf(f, "QMZCAT002E Cannot open message catalog file %1$s.\n", "Gr\xfc\xdf" "e.cat");
      });
  std::fclose(f);
}
BENCHMARK(BM_printf_side_by_side);

} // namespace

int main(int argc, char **argv) {
  // Set before any benchmark runs, so that it is in place ahead of the first library call.
  setenv("TISDIR", CATMSG_BENCH_TISDIR, 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
