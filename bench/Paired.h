// Timing a path against its floor in one run: each call of the path is paired with one call
// of its floor right after it, so that whatever else the machine does weighs on both alike.
#ifndef CONFIGFILE_BENCH_PAIRED_H
#define CONFIGFILE_BENCH_PAIRED_H

#include <benchmark/benchmark.h>

#include <chrono>

namespace bench {

// Runs `path(i)` then `floor(i)` for i = 0, 1, ... on every iteration; the iteration's time
// is the path's (use with UseManualTime), and the counter x_<floorName> the ratio of the
// path's total time to the floor's.
template <class Path, class Floor>
void Paired(benchmark::State& state, const char* floorName, Path path, Floor floor) {
  using Clock = std::chrono::steady_clock;
  double pathSeconds = 0, floorSeconds = 0;
  int i = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    path(i);
    const auto t1 = Clock::now();
    floor(i);
    const auto t2 = Clock::now();
    const double seconds = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(seconds);
    pathSeconds += seconds;
    floorSeconds += std::chrono::duration<double>(t2 - t1).count();
    ++i;
  }
  state.counters[std::string("x_") + floorName] = pathSeconds / floorSeconds;
  state.counters["floor_ns"] = floorSeconds / static_cast<double>(state.iterations()) * 1e9;
}

}  // namespace bench

#endif  // CONFIGFILE_BENCH_PAIRED_H
