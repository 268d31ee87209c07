// split_bench.cpp - splitsetup on a large file against an awk split of the
// same file in the same run: wall time of each, their ratio, and the
// splitter's peak resident size (which must stay flat: the splitter holds
// one logical line, never an entry or the file).
//
// The file (SPLIT_BENCH_ENTRIES entries, default 1,000,000) has the shape
// of the end-to-end tests' data: three base DNs of 1, 3 and 4 servers, a
// parent part and groups of entries below each base. The awk program does
// the same streaming work in its simplest form: for each dn line it picks a
// file from the RDN below the base, then copies the entry's lines there.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/test_util.h"

namespace {

const char* const kBases[] = {"ou=one,o=corp", "ou=three,o=corp", "ou=four,o=corp"};
const int kServers[] = {1, 3, 4};

struct Data {
  std::string dir;
  long entries = 0;
  Data() {
    const char* n = getenv("SPLIT_BENCH_ENTRIES");
    entries = n ? atol(n) : 1000000;
    dir = wevtest::makeTempDir("split-bench");
    std::ofstream in(dir + "/in.ldif");
    in << "version: 1\n\ndn: o=corp\nobjectclass: organization\no: corp\n\n";
    std::ofstream cfg(dir + "/ddConfig");
    cfg << "actiontype: splitonly\ninputfile: in.ldif\nsplitby: rdnhash\nlogfile: split.log\n";
    for (int b = 0; b < 3; ++b) {
      cfg << "basedn: " << kBases[b] << "\n";
      for (int s = 1; s <= kServers[b]; ++s) cfg << "url: ldap://s" << s << "\nfile: b" << b << "s" << s << ".ldif\n";
      in << "dn: " << kBases[b] << "\nobjectclass: organizationalUnit\n\n";
    }
    for (long i = 0; i < entries; ++i) {
      const char* base = i % 10 == 9 ? "o=corp" : kBases[i % 3];
      in << "dn: cn=u" << i << ",ou=g" << (i / 30) % 1000 << "," << base
         << "\nobjectclass: person\ncn: u" << i << "\nsn: surname " << i
         << "\ndescription: a description long enough that the line folds over\n  to a second physical line\n\n";
    }
  }
  ~Data() { wevtest::removeTree(dir); }
};

Data& data() {
  static Data d;
  return d;
}

// Runs argv-style command in dir; wall seconds, and the peak resident size
// of the child in kilobytes.
double timed(const std::string& dir, const std::string& cmd, long* maxRssKb) {
  wevtest::runCommand("cd " + dir + " && rm -f b*s*.ldif parent.ldif split.log awk_*");
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (maxRssKb) *maxRssKb = ru.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return s;
}

const char kAwk[] =
    "awk 'BEGIN { for (i = 0; i < 256; i++) ord[sprintf(\"%c\", i)] = i; f = \"awk_parent\" }"
    " /^dn: / { n = split(substr($0, 5), r, \",\"); f = \"awk_parent\";"
    "   if (n >= 3 && r[n-1] ~ /^ou=(one|three|four)$/) { h = 0; s = r[n-2];"
    "     for (i = 1; i <= length(s); i++) h = (h * 16 + ord[substr(s, i, 1)]) % 5009;"
    "     f = \"awk_\" r[n-1] \"_\" (h % 4) } }"
    " /^#/ { next } /^$/ { next } { print > f }' in.ldif";

void BM_SplitAgainstAwk(benchmark::State& state) {
  Data& d = data();
  for (auto _ : state) {
    long awkRss = 0, rss = 0;
    const double awk = timed(d.dir, kAwk, &awkRss);
    const double split = timed(d.dir, WEV_SPLITSETUP_PROGRAM, &rss);
    if (awk < 0 || split < 0) {
      state.SkipWithError("a split failed");
      return;
    }
    state.SetIterationTime(split);
    state.counters["entries"] = static_cast<double>(d.entries);
    state.counters["awk_seconds"] = awk;
    state.counters["splitsetup_seconds"] = split;
    state.counters["ratio_to_awk"] = split / awk;
    state.counters["splitsetup_max_rss_MB"] = rss / 1024.0;
  }
}
BENCHMARK(BM_SplitAgainstAwk)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
