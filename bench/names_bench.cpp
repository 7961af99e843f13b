// Files whose names were made to collide in an unkeyed hash, against files of as many random
// names of the same length, in the same run: the first read of each (the index made afresh),
// a key added to its section and taken out again, and cached reads of each name in turn (the
// keyed hash on every read). 16,384 and 100,000 names of 120 bytes in one section; the
// crafted ones are random names each with the top bit of byte 7 set in an even number of
// their 15 words. x_random near 1: such names cost what any names do.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchFiles.h"
#include "bench/Paired.h"
#include "configfile/ConfigFile.h"

namespace {

constexpr std::size_t kNameLength = 120;  // 15 words

std::string RandomName(std::mt19937_64& random) {
  std::string name(kNameLength, 'a');
  for (char& c : name) c = static_cast<char>('a' + random() % 26);
  return name;
}

std::vector<std::string> Names(std::size_t count, bool crafted) {
  std::mt19937_64 random(count * 2 + crafted);
  std::vector<std::string> names;
  while (names.size() < count) {
    const std::string base = RandomName(random);
    if (!crafted) {
      names.push_back(base);
      continue;
    }
    // 2^14 subsets of an even number of the words: one base gives 16,384 names.
    for (unsigned words = 0; words < (1u << 15) && names.size() < count; ++words) {
      if (__builtin_popcount(words) % 2 != 0) continue;
      std::string name = base;
      for (std::size_t w = 0; w < kNameLength / 8; ++w) {
        if ((words >> w) & 1) name[8 * w + 7] = static_cast<char>(name[8 * w + 7] | 0x80);
      }
      names.push_back(std::move(name));
    }
  }
  return names;
}

struct NamesFile {
  std::string path;
  std::string lastName;
  std::vector<std::string> names;
};

// A file of section "s" with `count` names, its times an hour back: a file nobody touches.
NamesFile MakeFile(std::size_t count, bool crafted) {
  const std::vector<std::string> names = Names(count, crafted);
  NamesFile file{
      bench::BenchDir().Path((crafted ? "crafted-" : "random-") + std::to_string(count) + ".ini"),
      names.back(), names};
  std::ofstream out(file.path, std::ios::binary);
  out << "[s]\n";
  for (const std::string& name : names) out << name << "=1\n";
  out.close();
  bench::AgeFile(file.path);
  return file;
}

using Clock = std::chrono::steady_clock;

// The first read of `file` (the index made afresh): under a name of its own, which no call has
// read before, linked to it before the clock starts and unlinked after it stops.
double FirstReadSeconds(const NamesFile& file, int i, std::string& value) {
  const std::string path = file.path + "." + std::to_string(i);
  if (::link(file.path.c_str(), path.c_str()) != 0) std::abort();
  const auto start = Clock::now();
  CConfigFile(path).ReadString("s", file.lastName, "", value);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ::unlink(path.c_str());
  benchmark::DoNotOptimize(value);
  return seconds;
}

// As bench::Paired, with the links made off the clock.
void BM_FirstReadOfCraftedNames(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const NamesFile crafted = MakeFile(count, true), random = MakeFile(count, false);
  std::string craftedValue, randomValue;
  double craftedSeconds = 0, randomSeconds = 0;
  int i = 0;
  for (auto _ : state) {
    const double seconds = FirstReadSeconds(crafted, i, craftedValue);
    state.SetIterationTime(seconds);
    craftedSeconds += seconds;
    randomSeconds += FirstReadSeconds(random, i, randomValue);
    ++i;
  }
  state.counters["x_random"] = craftedSeconds / randomSeconds;
  state.counters["floor_ms"] = randomSeconds / static_cast<double>(state.iterations()) * 1e3;
  if (craftedValue != "1" || randomValue != "1") state.SkipWithError("a name was not found");
}
BENCHMARK(BM_FirstReadOfCraftedNames)
    ->Arg(16384)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A key added to the section of the names and taken out again: two writes, each of which
// indexes the section anew.
void BM_KeyAddedAmongCraftedNames(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const NamesFile crafted = MakeFile(count, true), random = MakeFile(count, false);
  CConfigFile craftedFile(crafted.path), randomFile(random.path);
  const auto addAndRemove = [](CConfigFile& file) {
    file.WriteString("s", "added", "1");
    file.DeleteKey("s", "added");
  };
  bench::Paired(
      state, "random", [&](int) { addAndRemove(craftedFile); },
      [&](int) { addAndRemove(randomFile); });
}
BENCHMARK(BM_KeyAddedAmongCraftedNames)
    ->Arg(16384)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Cached reads under the keyed hash: each name of the section in turn, in the file of crafted
// names and in the one of random names, each read paired with the other file's; x_stat is a
// read of the random names against one stat() of its file, timed beside it.
void BM_CachedReadsOfCraftedNames(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const NamesFile crafted = MakeFile(count, true), random = MakeFile(count, false);
  bench::AwaitSettled();
  CConfigFile craftedFile(crafted.path), randomFile(random.path);
  std::string craftedValue, randomValue;
  const auto read = [](CConfigFile& file, const NamesFile& names, int i, std::string& value) {
    file.ReadString("s", names.names[static_cast<std::size_t>(i) * 7919 % names.names.size()], "",
                    value);
    benchmark::DoNotOptimize(value);
  };
  bench::Paired(
      state, "random", [&](int i) { read(craftedFile, crafted, i, craftedValue); },
      [&](int i) { read(randomFile, random, i, randomValue); });
  double reading = 0, stats = 0;
  struct stat st {};
  for (int i = 0; i < 20000; ++i) {
    const auto t0 = Clock::now();
    read(randomFile, random, i, randomValue);
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(::stat(random.path.c_str(), &st));
    const auto t2 = Clock::now();
    reading += std::chrono::duration<double>(t1 - t0).count();
    stats += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["x_stat"] = reading / stats;
  if (craftedValue != "1" || randomValue != "1") state.SkipWithError("a name was not found");
}
BENCHMARK(BM_CachedReadsOfCraftedNames)->Arg(16384)->Arg(100000)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
