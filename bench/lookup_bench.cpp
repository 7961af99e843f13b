// Lookups and listings through CConfigFile on files of 1,000, 10,000 and 100,000 keys in 10
// sections, each against its floor in the same run: ValueExists against ReadString of the
// same key, ReadSectionValues against ReadSection of the same section. The directory comes
// from CONFIGFILE_BENCH_DIR (a tmpfs, say), else the system's temporary directory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/BenchFiles.h"
#include "bench/Paired.h"
#include "configfile/ConfigFile.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSections = 10;

std::string Section(int s) { return "section" + std::to_string(s); }
std::string Key(int i) { return "key" + std::to_string(i); }

// A file of `keys` keys (key i in section i / (keys / 10)), 20-character values, its times an
// hour back: a file nobody touches.
const std::string& AgedFile(int keys) {
  static std::map<int, std::string> files;
  std::string& path = files[keys];
  if (path.empty()) {
    path = bench::BenchDir().Path("lookup-" + std::to_string(keys) + ".ini");
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < keys; ++i) {
      if (i % (keys / kSections) == 0) out << "[" << Section(i / (keys / kSections)) << "]\n";
      out << Key(i) << "=value-" << 1000000000 + i << "-abc\n";
    }
    out.close();
    bench::AgeFile(path);
    bench::AwaitSettled();
  }
  return path;
}

void KeyArgs(benchmark::internal::Benchmark* b) {
  b->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime();
}

void BM_ValueExists(benchmark::State& state) {
  const int keys = static_cast<int>(state.range(0));
  CConfigFile file(AgedFile(keys));
  std::string value;
  const auto key = [keys](int i) { return (i * 37) % keys; };
  bool found = true;
  bench::Paired(
      state, "readstring",
      [&](int i) {
        const int k = key(i);
        found &= file.ValueExists(Section(k / (keys / kSections)), Key(k));
      },
      [&](int i) {
        const int k = key(i);
        file.ReadString(Section(k / (keys / kSections)), Key(k), "", value);
        benchmark::DoNotOptimize(value);
      });
  if (!found) state.SkipWithError("a key was not found");
}
BENCHMARK(BM_ValueExists)->Apply(KeyArgs);

void BM_ReadSectionValues(benchmark::State& state) {
  const int keys = static_cast<int>(state.range(0));
  CConfigFile file(AgedFile(keys));
  std::vector<std::string> entries, names;
  bench::Paired(
      state, "readsection",
      [&](int i) {
        file.ReadSectionValues(Section(i % kSections), entries);
        benchmark::DoNotOptimize(entries);
      },
      [&](int i) {
        file.ReadSection(Section(i % kSections), names);
        benchmark::DoNotOptimize(names);
      });
  if (entries.size() != static_cast<std::size_t>(keys / kSections)) {
    state.SkipWithError("not every key was listed");
  }
  state.counters["keys_listed"] = static_cast<double>(entries.size());
}
BENCHMARK(BM_ReadSectionValues)->Apply(KeyArgs)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
