// The tool's whole-file copies: `configfile encrypt` of files of 10,000 to 100,000 entries,
// each a run of the installed program as an administrator runs it. The counter
// x_linear_from_10k is the time per entry against that of the 10,000-entry file in the same
// run: 1 for a copy whose time is linear in the entries.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/BenchFiles.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The plain file of `entries` entries in 100 sections.
std::string PlainFile(int entries) {
  std::string text;
  for (int i = 0; i < entries; ++i) {
    if (i % (entries / 100) == 0) text += "[section" + std::to_string(i / (entries / 100)) + "]\n";
    text += "key" + std::to_string(i) + "=value-" + std::to_string(1000000000 + i) + "\n";
  }
  return text;
}

// Runs the tool with `args`, the password in its environment; its exit status.
int RunTool(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string tool = CONFIGFILE_TOOL;
  argv.push_back(tool.data());
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Seconds per entry of one encrypt of a fresh plain file of `entries` entries.
double EncryptSecondsPerEntry(int entries) {
  const std::string path = bench::BenchDir().Path("copy-" + std::to_string(entries) + ".ini");
  std::ofstream(path, std::ios::binary) << PlainFile(entries);
  const auto start = Clock::now();
  if (RunTool({"--password-env", "BENCH_PASSWORD", path, "encrypt", "--out", path + ".enc",
               "--force"}) != 0) {
    std::abort();
  }
  return std::chrono::duration<double>(Clock::now() - start).count() / entries;
}

void BM_EncryptCopy(benchmark::State& state) {
  setenv("BENCH_PASSWORD", "benchmark password", 1);
  const int entries = static_cast<int>(state.range(0));
  double perEntry = 0, perEntryAt10k = 0;
  for (auto _ : state) {
    perEntryAt10k = EncryptSecondsPerEntry(10000);
    perEntry = EncryptSecondsPerEntry(entries);
    state.SetIterationTime(perEntry * entries);
  }
  state.counters["x_linear_from_10k"] = perEntry / perEntryAt10k;
}
BENCHMARK(BM_EncryptCopy)->Arg(10000)->Arg(40000)->Arg(100000)->UseManualTime()
    ->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
