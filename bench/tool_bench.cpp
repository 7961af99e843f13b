// The tool's whole-file copies: `configfile encrypt` of files of 10,000 to 100,000 entries, and
// `configfile merge` of documents of as many entries into such files, each a run of the
// installed program as an administrator runs it. The counter x_linear_from_10k is the time
// per entry against that of 10,000 entries in the same run: 1 for a command whose time is
// linear in the entries.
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

// A plain file of `entries` entries in 100 sections; values made of `value` and the entry's
// number, and, when `added`, a key of its own after each section's last.
std::string PlainFile(int entries, const std::string& value = "value-", bool added = false) {
  const int perSection = entries / 100;
  std::string text;
  for (int i = 0; i < entries; ++i) {
    if (i % perSection == 0) text += "[section" + std::to_string(i / perSection) + "]\n";
    text += "key" + std::to_string(i) + "=" + value + std::to_string(1000000000 + i) + "\n";
    if (added && i % perSection == perSection - 1) text += "added" + std::to_string(i) + "=1\n";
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

// Seconds per entry of one run of the tool with `args` on a fresh copy of the plain file of
// `entries` entries at `path`.
double SecondsPerEntry(int entries, const std::string& path, const std::vector<std::string>& args) {
  std::ofstream(path, std::ios::binary) << PlainFile(entries);
  const auto start = Clock::now();
  if (RunTool(args) != 0) std::abort();
  return std::chrono::duration<double>(Clock::now() - start).count() / entries;
}

double EncryptSecondsPerEntry(int entries) {
  const std::string path = bench::BenchDir().Path("copy-" + std::to_string(entries) + ".ini");
  return SecondsPerEntry(
      entries, path,
      {"--password-env", "BENCH_PASSWORD", path, "encrypt", "--out", path + ".enc", "--force"});
}

// A merge that changes every value of the file and adds a key to each section.
double MergeSecondsPerEntry(int entries) {
  const std::string path = bench::BenchDir().Path("merge-" + std::to_string(entries) + ".ini");
  const std::string document = path + ".document";
  std::ofstream(document, std::ios::binary) << PlainFile(entries, "merged-", true);
  return SecondsPerEntry(entries, path, {path, "merge", document});
}

// Times `perEntry` at state.range(0) entries against 10,000 in the same iteration.
void TimePerEntry(benchmark::State& state, double (*perEntry)(int)) {
  const int entries = static_cast<int>(state.range(0));
  double time = 0, timeAt10k = 0;
  for (auto _ : state) {
    timeAt10k = perEntry(10000);
    time = perEntry(entries);
    state.SetIterationTime(time * entries);
  }
  state.counters["x_linear_from_10k"] = time / timeAt10k;
}

void BM_EncryptCopy(benchmark::State& state) {
  setenv("BENCH_PASSWORD", "benchmark password", 1);
  TimePerEntry(state, EncryptSecondsPerEntry);
}
BENCHMARK(BM_EncryptCopy)
    ->Arg(10000)
    ->Arg(40000)
    ->Arg(100000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_Merge(benchmark::State& state) { TimePerEntry(state, MergeSecondsPerEntry); }
BENCHMARK(BM_Merge)->Arg(10000)->Arg(100000)->UseManualTime()->Iterations(3)->Unit(
    benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
