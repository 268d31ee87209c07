// The parse phase of the bulk loader against the real store: entries
// parsed into load files per second, and the peak resident size the parse
// adds, for 100,000 and 1,000,000 entries (people under 100 units). The
// memory should stay flat: the parent-DN tree holds the units only and the
// duplicate check eight bytes an entry.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <chrono>
#include <fstream>
#include <string>

#include "offline/massimport/tests/loader_env.h"

namespace {

// The peak resident size in KiB since the last reset.
long peakKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, 6, "VmHWM:") == 0) return atol(line.c_str() + 6);
  return -1;
}
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::string writeInput(long entries) {
  const std::string path = wevtest::makeTempDir("mibench-") + "/input.ldif";
  FILE* fp = fopen(path.c_str(), "w");
  fprintf(fp, "dn: o=example\nobjectclass: organization\no: example\n\n");
  for (int u = 0; u < 100; ++u)
    fprintf(fp, "dn: ou=u%d,o=example\nobjectclass: organizationalUnit\nou: u%d\n\n", u, u);
  for (long i = 0; i < entries; ++i)
    fprintf(fp,
            "dn: cn=p%ld,ou=u%ld,o=example\nobjectclass: top\nobjectclass: person\nobjectclass: inetOrgPerson\n"
            "cn: p%ld\nsn: surname %ld\ndescription: a person of unit %ld\nuidNumber: %ld\n"
            "telephoneNumber: +1 555 %07ld\n\n",
            i, i % 100, i, i, i % 100, i, i);
  fclose(fp);
  return path;
}

void BM_Parse(benchmark::State& state) {
  const long entries = state.range(0);
  mitest::storeSetup().debugLog = false;
  const std::string input = writeInput(entries);
  for (auto _ : state) {
    mitest::Options o;
    o.ldifPath = input;
    o.readFiles = false;
    o.maxErrors = 1;
    resetPeak();
    const long before = peakKiB();
    auto start = std::chrono::steady_clock::now();
    mitest::Run r = mitest::parse("", o);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (r.nsuccess != entries + 101) state.SkipWithError(("parse failed: " + r.stderrText.substr(0, 400)).c_str());
    state.SetIterationTime(seconds);
    state.counters["entries_per_s"] = static_cast<double>(r.nsuccess) / seconds;
    state.counters["peak_rss_MiB"] = static_cast<double>(peakKiB()) / 1024.0;
    state.counters["added_rss_MiB"] = static_cast<double>(peakKiB() - before) / 1024.0;
    wevtest::removeTree(r.dir.substr(0, r.dir.size() - strlen("ldapimport/")));
  }
  wevtest::removeTree(input.substr(0, input.rfind('/')));
}
BENCHMARK(BM_Parse)->Arg(100000)->Arg(1000000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
BENCHMARK_MAIN();
