// growth_bench.cpp - how the configuration model and the schema reader
// grow with their input: DN parsing of one long value and of many RDNs,
// loading a file of many entries, and reading a definition with many
// names. Each runs at 1x, 10x and 100x input; the fitted complexity shows
// whether the time grows with the input or with its square.
#include "config/model/ldif_dn.h"
#include "config/model/ldif_file.h"
#include "schema/include/schemamanager.h"
#include "tests/support/test_util.h"

#include <benchmark/benchmark.h>

#include <clocale>
#include <fstream>
#include <string>

namespace {

void write(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Parses text as a DN in every round.
void parseDn(benchmark::State &state, const cisString &text) {
  for (auto _ : state) {
    LDIF_DN dn(text);
    benchmark::DoNotOptimize(dn.rdns.data());
  }
  state.SetComplexityN(state.range(0));
}

// One RDN whose value is n characters long.
void BM_DnLongValue(benchmark::State &state) {
  parseDn(state, cisString("cn=" + std::string(static_cast<size_t>(state.range(0)), 'v') + ", o=x"));
}
BENCHMARK(BM_DnLongValue)->Arg(10000)->Arg(100000)->Arg(1000000)->Complexity()
    ->Unit(benchmark::kMillisecond);

// A DN of n RDNs.
void BM_DnManyRdns(benchmark::State &state) {
  std::string s;
  for (long i = 0; i < state.range(0); ++i)
    s += (i ? ", cn=r" : "cn=r") + std::to_string(i);
  parseDn(state, cisString(s));
}
BENCHMARK(BM_DnManyRdns)->Arg(100)->Arg(1000)->Arg(10000)->Complexity()
    ->Unit(benchmark::kMillisecond);

// A file of n entries below one parent.
void BM_LoadEntries(benchmark::State &state) {
  const std::string dir = wevtest::makeTempDir("growth-bench");
  const std::string path = dir + "/orvslapd.conf";
  std::string text = "dn: cn=Configuration\ncn: Configuration\n\n";
  for (long i = 0; i < state.range(0); ++i)
    text += "dn: cn=e" + std::to_string(i) + ", cn=Configuration\ncn: e" + std::to_string(i) +
            "\norv-slapdPort: " + std::to_string(1000 + i % 1000) + "\n\n";
  write(path, text);
  for (auto _ : state) {
    LDIF_File f(path, "", nullptr);
    benchmark::DoNotOptimize(f.root.children.data());
  }
  state.SetComplexityN(state.range(0));
  wevtest::removeTree(dir);
}
BENCHMARK(BM_LoadEntries)->Arg(400)->Arg(4000)->Arg(40000)->Complexity()
    ->Unit(benchmark::kMillisecond);

// One attribute type with n names.
void BM_SchemaNames(benchmark::State &state) {
  const std::string dir = wevtest::makeTempDir("growth-bench");
  std::string text = "attributetypes=( 1.2.3.4 NAME (";
  for (long i = 0; i < state.range(0); ++i)
    text += " 'n" + std::to_string(i) + "'";
  text += " ) SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )\n";
  write(dir + "/V3.user.at", text);
  for (auto _ : state) {
    SchemaManager m(dir);
    if (m.readFile("V3.user.at") != 0)
      state.SkipWithError("the definition did not parse");
  }
  state.SetComplexityN(state.range(0));
  wevtest::removeTree(dir);
}
BENCHMARK(BM_SchemaNames)->Arg(1000)->Arg(10000)->Arg(100000)->Complexity()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
  // The model converts text under the process locale, as its callers set it.
  std::setlocale(LC_ALL, "C.UTF-8");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
