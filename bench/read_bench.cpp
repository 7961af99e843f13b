// CConfigFile reads of values and listings that fit the first buffer, against a read made as
// one store call into that buffer alone (what such a read cost before reads that fill the
// buffer were asked again): x_one_call near 1 means a read that fits costs what it did.
// Then values and listings that need larger buffers, for what asking again costs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchFiles.h"
#include "configfile/ConfigFile.h"
#include "store/ProfileStore.h"

namespace {

constexpr unsigned long kValueBuffer = 2048, kListBuffer = 16384;
constexpr int kShortKeys = 100, kLongKeys = 3000;

// One file: section "short" with 100 keys of 20-character values, section "long" with 3,000
// keys (more names than one listing buffer holds), and section "v" with one value per length
// benchmarked. Its times an hour back: a file nobody touches, which the store trusts.
class Fixture {
 public:
  Fixture() {
    std::ofstream out(Path(), std::ios::binary);
    out << "[short]\n";
    for (int i = 0; i < kShortKeys; ++i)
      out << "key" << i << "=value-" << 1000000000 + i << "-abc\n";
    out << "[long]\n";
    for (int i = 0; i < kLongKeys; ++i) out << "a longer key name " << i << "=1\n";
    out << "[v]\n";
    for (int length : {20, 4096, 65536, 1 << 20}) {
      out << "v" << length << "=" << std::string(static_cast<std::size_t>(length), 'x') << "\n";
    }
    out.close();
    bench::AgeFile(Path());
    bench::AwaitSettled();
  }
  std::string Path() const { return bench::BenchDir().Path("read.ini"); }
};

const Fixture& Files() {
  static Fixture fixture;
  return fixture;
}

using Clock = std::chrono::steady_clock;

double SecondsPerCall(Clock::time_point start, benchmark::IterationCount n) {
  return std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(n);
}

// A value read as one store call into the first buffer, copied out: the former ReadString.
void OneCallValue(const std::string& path, const std::string& key, std::string& value) {
  char buffer[kValueBuffer] = {};
  store::GetPrivateProfileStringA("short", key.c_str(), "", buffer, kValueBuffer, path.c_str());
  value.assign(buffer);
}

// A listing as one store call into the first buffer, walked: the former ReadSection.
void OneCallList(const std::string& path, std::vector<std::string>& names) {
  auto buffer = std::make_unique<char[]>(kListBuffer);
  names.clear();
  if (store::GetPrivateProfileStringA("short", nullptr, nullptr, buffer.get(), kListBuffer,
                                      path.c_str()) == 0) {
    return;
  }
  for (const char* p = buffer.get(); *p != '\0'; p += names.back().size() + 1)
    names.emplace_back(p);
}

// Times `calls` runs of `once`, per call.
template <typename Once>
double Timed(int calls, Once once) {
  const auto start = Clock::now();
  for (int i = 0; i < calls; ++i) once(i);
  return SecondsPerCall(start, calls);
}

void BM_ReadStringThatFits(benchmark::State& state) {
  CConfigFile file(Files().Path());
  std::vector<std::string> keys;
  for (int i = 0; i < kShortKeys; ++i) keys.push_back("key" + std::to_string(i));
  std::string value;
  int i = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    file.ReadString("short", keys[i], "", value);
    benchmark::DoNotOptimize(value);
    i = (i + 37) % kShortKeys;
  }
  const double perCall = SecondsPerCall(start, state.iterations());
  const double oneCall = Timed(200000, [&](int n) {
    OneCallValue(Files().Path(), keys[(n * 37) % kShortKeys], value);
    benchmark::DoNotOptimize(value);
  });
  state.counters["x_one_call"] = perCall / oneCall;
}
BENCHMARK(BM_ReadStringThatFits);

void BM_ReadSectionThatFits(benchmark::State& state) {
  CConfigFile file(Files().Path());
  std::vector<std::string> names;
  const auto start = Clock::now();
  for (auto _ : state) {
    file.ReadSection("short", names);
    benchmark::DoNotOptimize(names);
  }
  const double perCall = SecondsPerCall(start, state.iterations());
  const double oneCall = Timed(20000, [&](int) {
    OneCallList(Files().Path(), names);
    benchmark::DoNotOptimize(names);
  });
  state.counters["x_one_call"] = perCall / oneCall;
  state.counters["keys_listed"] = static_cast<double>(names.size());
}
BENCHMARK(BM_ReadSectionThatFits);

void BM_ReadStringLonger(benchmark::State& state) {
  CConfigFile file(Files().Path());
  const std::string key = "v" + std::to_string(state.range(0));
  std::string value;
  for (auto _ : state) {
    file.ReadString("v", key, "", value);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadStringLonger)->Arg(20)->Arg(4096)->Arg(65536)->Arg(1 << 20);

void BM_ReadSectionLonger(benchmark::State& state) {
  CConfigFile file(Files().Path());
  std::vector<std::string> names;
  for (auto _ : state) {
    file.ReadSection("long", names);
    benchmark::DoNotOptimize(names);
  }
  state.counters["keys_listed"] = static_cast<double>(names.size());
}
BENCHMARK(BM_ReadSectionLonger)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
