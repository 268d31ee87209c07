// side_by_side.h - runs our call and the peer's in one benchmark, in
// alternating rounds, so both see the same load of the machine, and
// reports each one's time per call and our speed relative to the peer
// ("speed" = peer time / our time; 1 is the peer's speed).
#ifndef WEV_BENCH_SIDE_BY_SIDE_H
#define WEV_BENCH_SIDE_BY_SIDE_H

#include <benchmark/benchmark.h>

#include <chrono>

namespace wevbench {

template <typename Ours, typename Theirs>
void sideBySide(benchmark::State &state, Ours ours, Theirs theirs, int round = 256) {
  using Clock = std::chrono::steady_clock;
  Clock::duration oursTime{}, theirsTime{};
  long calls = 0;
  for (auto _ : state) {
    const auto a = Clock::now();
    for (int i = 0; i < round; ++i)
      ours();
    const auto b = Clock::now();
    for (int i = 0; i < round; ++i)
      theirs();
    const auto c = Clock::now();
    oursTime += b - a;
    theirsTime += c - b;
    calls += round;
  }
  const double o = std::chrono::duration<double, std::nano>(oursTime).count() / calls;
  const double t = std::chrono::duration<double, std::nano>(theirsTime).count() / calls;
  state.counters["ours_ns"] = o;
  state.counters["peer_ns"] = t;
  state.counters["speed"] = o > 0 ? t / o : 0;
}

// Whether a reporter should take a run's figures: each run when the
// benchmark ran once, and only the median of its repetitions otherwise (the
// other aggregates, the standard deviation among them, are not times).
inline bool isReportedRun(const benchmark::BenchmarkReporter::Run &r) {
  return r.run_type == benchmark::BenchmarkReporter::Run::RT_Iteration || r.aggregate_name == "median";
}

} // namespace wevbench

#endif
