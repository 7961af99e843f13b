// The profile store through CConfigFile on files of 100 to 1,000,000 keys in 10 sections,
// against the floor of the same run: one stat of the file, and reading the file's bytes,
// writing new ones to a temporary file, fsync and rename over the file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchFiles.h"
#include "configfile/ConfigFile.h"
#include "configfile/ConfigFileBatch.h"
#include "store/ProfileStore.h"
#include "store/linux/ProfileCache.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSections = 10;

std::string Section(int s) { return "section" + std::to_string(s); }
std::string Key(int i) { return "key" + std::to_string(i); }
std::string Value(int i) { return "value-" + std::to_string(1000000000 + i) + "-abc"; }  // 20 chars

// The file of `keys` keys in section order (key i in section i / (keys / 10)), each section
// opened by a comment when `comments`, and its size after each key.
std::string FileOf(int keys, bool comments, std::vector<std::size_t>* sizes = nullptr) {
  std::string bytes = comments ? "; benchmark fixture\n" : "";
  const int perSection = keys / kSections;
  for (int i = 0; i < keys; ++i) {
    if (i % perSection == 0) {
      bytes += "[" + Section(i / perSection) + "]\n";
      if (comments) bytes += "; the keys of " + Section(i / perSection) + "\n";
    }
    bytes += Key(i) + "=" + Value(i) + "\n";
    if (sizes != nullptr) sizes->push_back(bytes.size());
  }
  return bytes;
}

const test_files::TempDir& Scratch() { return bench::BenchDir(); }

// A fixture file of `keys` keys, its times an hour back: a file nobody touches.
const std::string& AgedFile(int keys) {
  static std::map<int, std::string> files;
  auto& path = files[keys];
  if (path.empty()) {
    path = Scratch().Path("read-" + std::to_string(keys) + ".ini");
    std::ofstream(path, std::ios::binary) << FileOf(keys, true);
    bench::AgeFile(path);
    bench::AwaitSettled();
  }
  return path;
}

void KeyArgs(benchmark::internal::Benchmark* b) { b->Arg(100)->Arg(1000)->Arg(10000); }

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// One stat of `path`, timed right after a read benchmark ran on it: the read targets are
// multiples of it.
double StatSeconds(const std::string& path) {
  constexpr int kStats = 20000;
  struct stat st {};
  const auto start = Clock::now();
  for (int i = 0; i < kStats; ++i) benchmark::DoNotOptimize(stat(path.c_str(), &st));
  return Seconds(Clock::now() - start) / kStats;
}

// Reports a read's time per call as a multiple of `stats` stats of `path`.
void ReportStats(benchmark::State& state, Clock::time_point start, const std::string& path,
                 double stats) {
  const double perCall = Seconds(Clock::now() - start) / static_cast<double>(state.iterations());
  state.counters["x_stat"] = perCall / (stats * StatSeconds(path));
}

void BM_Stat(benchmark::State& state) {
  const std::string& path = AgedFile(static_cast<int>(state.range(0)));
  struct stat st {};
  for (auto _ : state) benchmark::DoNotOptimize(stat(path.c_str(), &st));
}
BENCHMARK(BM_Stat)->Apply(KeyArgs);

// Cached reads of keys all over the file, each batch of them followed by as many stats of
// the file: the floor is timed beside the reads, whatever else the machine does meanwhile.
void BM_ReadString(benchmark::State& state) {
  constexpr int kBatch = 32;
  const int keys = static_cast<int>(state.range(0));
  const std::string& path = AgedFile(keys);
  CConfigFile file(path);
  // The names made before the clock starts: the call is timed, not the making of its names.
  std::vector<std::string> sections, names;
  for (int n = 0, k = 0; n < keys; ++n) {
    sections.push_back(Section(k / (keys / kSections)));
    names.push_back(Key(k));
    k += 37;
    if (k >= keys) k -= keys;
  }
  const std::string none;
  std::string value;
  std::size_t i = 0;
  Clock::duration reading{}, stats{};
  struct stat st {};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int n = 0; n < kBatch; ++n) {
      file.ReadString(sections[i], names[i], none, value);
      benchmark::DoNotOptimize(value);
      if (++i == names.size()) i = 0;
    }
    const auto t1 = Clock::now();
    for (int n = 0; n < kBatch; ++n) benchmark::DoNotOptimize(::stat(path.c_str(), &st));
    const auto t2 = Clock::now();
    reading += t1 - t0;
    stats += t2 - t1;
    state.SetIterationTime(Seconds(t1 - t0));
  }
  state.counters["read_ns"] =
      Seconds(reading) * 1e9 / static_cast<double>(state.iterations() * kBatch);
  state.counters["x_stat"] = Seconds(reading) / Seconds(stats);
  // What the cache holds for this file alone, against the file's size.
  store::ProfileCache alone(1, std::size_t{1} << 30);
  const std::size_t size = fs::file_size(AgedFile(keys));
  alone.Read(AgedFile(keys));
  state.counters["file_bytes"] = static_cast<double>(size);
  state.counters["cache_per_file_byte"] =
      static_cast<double>(alone.MemoryUsed()) / static_cast<double>(size);
}
BENCHMARK(BM_ReadString)->Apply(KeyArgs)->Arg(100000)->UseManualTime();

// Reads right after the process's own write, while the file is younger than any clock tick
// that its stamps could vouch for: the first after each write, and the mean of the 99 after
// it, each against a cached read of an old file of the same size.
double CachedReadSeconds(int keys) {
  constexpr int kReads = 20000;
  CConfigFile file(AgedFile(keys));
  std::string value;
  const auto start = Clock::now();
  for (int i = 0; i < kReads; ++i)
    file.ReadString(Section(0), Key(i % (keys / kSections)), "", value);
  return Seconds(Clock::now() - start) / kReads;
}

void BM_ReadStringAfterOwnWrite(benchmark::State& state) {
  constexpr int kReadsPerWrite = 100;
  const int keys = static_cast<int>(state.range(0));
  const std::string path = Scratch().Path("written-" + std::to_string(keys) + ".ini");
  std::ofstream(path, std::ios::binary) << FileOf(keys, true);
  CConfigFile file(path);
  std::string value;
  int n = 0;
  // The first read after each write on its own, and the mean of the next ones.
  Clock::duration first{}, next{};
  for (auto _ : state) {
    file.WriteString(Section(0), Key(0), std::to_string(++n));
    const auto start = Clock::now();
    file.ReadString(Section(0), Key(1), "", value);
    benchmark::DoNotOptimize(value);
    const auto afterFirst = Clock::now();
    for (int i = 1; i < kReadsPerWrite; ++i) {
      file.ReadString(Section(0), Key(i % (keys / kSections)), "", value);
      benchmark::DoNotOptimize(value);
    }
    first += afterFirst - start;
    next += Clock::now() - afterFirst;
  }
  const double writes = static_cast<double>(state.iterations());
  const double firstRead = Seconds(first) / writes;
  const double nextRead = Seconds(next) / (writes * (kReadsPerWrite - 1));
  const double cached = CachedReadSeconds(keys);
  state.counters["first_us"] = firstRead * 1e6;
  state.counters["next_us"] = nextRead * 1e6;
  state.counters["x_first_cached"] = firstRead / cached;
  state.counters["x_next_cached"] = nextRead / cached;
}
BENCHMARK(BM_ReadStringAfterOwnWrite)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Reads of one cached file on N threads at once (8, or as many as the machine has cores),
// against N threads that each call stat() on it: how much of the floor's scaling the reads
// keep. Each figure is the calls that all threads made in a fixed time.
double CallsPerSecond(int threads, const std::function<void()>& call) {
  constexpr auto kFor = std::chrono::milliseconds(300);
  std::atomic<bool> go{false}, stop{false};
  std::atomic<long> calls{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      while (!go) std::this_thread::yield();
      long n = 0;
      for (; !stop.load(std::memory_order_relaxed); ++n) call();
      calls += n;
    });
  }
  go = true;
  std::this_thread::sleep_for(kFor);
  stop = true;
  for (auto& w : workers) w.join();
  return static_cast<double>(calls) / std::chrono::duration<double>(kFor).count();
}

void BM_ReadStringThreads(benchmark::State& state) {
  const int keys = static_cast<int>(state.range(0));
  const int threads =
      static_cast<int>(std::min(8u, std::max(1u, std::thread::hardware_concurrency())));
  const std::string& path = AgedFile(keys);
  const auto read = [&] {
    thread_local CConfigFile file(path);
    thread_local std::string value;
    thread_local int i = 0;
    file.ReadString(Section(i / (keys / kSections)), Key(i), "", value);
    i = (i + 37) % keys;
  };
  const auto stats = [&] {
    struct stat st {};
    benchmark::DoNotOptimize(::stat(path.c_str(), &st));
  };
  double readScaling = 0, statScaling = 0;
  for (auto _ : state) {
    readScaling = CallsPerSecond(threads, read) / CallsPerSecond(1, read);
    statScaling = CallsPerSecond(threads, stats) / CallsPerSecond(1, stats);
  }
  state.counters["threads"] = threads;
  state.counters["read_scaling"] = readScaling;
  state.counters["stat_scaling"] = statScaling;
  state.counters["x_stat_scaling"] = readScaling / statScaling;
}
BENCHMARK(BM_ReadStringThreads)
    ->Arg(100)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// The first read after another program replaced the file (new bytes, a new inode): the
// file read and the change taken into the index, against open() and read() of its bytes. The
// program changed the last value (range(1) 0), the first value and the last (1), or added a
// line to the first section and one to the last, and took them away again (2), which has
// those sections read again, or changed every value (3), which has all of them read again.
void BM_ReadAfterForeignChange(benchmark::State& state) {
  const int keys = static_cast<int>(state.range(0));
  const int change = static_cast<int>(state.range(1));
  const std::string& base = FileOf(keys, true);
  const std::size_t firstValue = base.find("-abc");
  const std::size_t firstLine = base.find('\n', base.find('\n') + 1) + 1;
  const std::string path = Scratch().Path("foreign-" + std::to_string(keys) + ".ini");
  const std::string next = path + ".next";
  std::string bytes = base;
  // Every value's last letters changed: a rewrite of the whole file.
  std::string everyValue = base;
  for (std::size_t at = everyValue.find("-abc\n"); at != std::string::npos;
       at = everyValue.find("-abc\n", at + 5)) {
    everyValue.replace(at, 4, "-xyz");
  }
  CConfigFile file(path);
  std::string value;
  Clock::duration reading{}, floor{};
  bench::FloorBuffer buffer(bytes.size() + 64);
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const char letter = static_cast<char>('a' + ++n % 26);
    if (change == 3) {
      bytes = n % 2 != 0 ? everyValue : base;
    } else if (change == 2) {
      bytes = base;
      if (n % 2 != 0) bytes.insert(firstLine, "added=1\n").append("added=2\n");
    } else {
      bytes[bytes.size() - 2] = letter;  // the last value's last byte
      if (change == 1) bytes[firstValue] = letter;
    }
    std::ofstream(next, std::ios::binary) << bytes;
    std::rename(next.c_str(), path.c_str());
    state.ResumeTiming();
    auto start = Clock::now();
    file.ReadString(Section(kSections - 1), Key(keys - 1), "", value);
    reading += Clock::now() - start;
    benchmark::DoNotOptimize(value);
    start = Clock::now();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    benchmark::DoNotOptimize(::read(fd, buffer.data(), buffer.size()));
    ::close(fd);
    floor += Clock::now() - start;
  }
  state.counters["read_ms"] = Seconds(reading) * 1e3 / static_cast<double>(state.iterations());
  state.counters["x_open_read"] = Seconds(reading) / Seconds(floor);
  buffer.Report(state);
  state.counters["bytes_align"] = static_cast<double>(
      bench::AlignmentOf(store::ProfileCache::Shared().Read(path)->bytes.data()));
}
BENCHMARK(BM_ReadAfterForeignChange)
    ->ArgsProduct({{10000, 100000}, {0, 1, 2, 3}})
    ->ArgNames({"keys", "change"})
    ->Unit(benchmark::kMillisecond);

void BM_ReadSection(benchmark::State& state) {
  CConfigFile file(AgedFile(static_cast<int>(state.range(0))));
  std::vector<std::string> names;
  int s = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    file.ReadSection(Section(s), names);
    benchmark::DoNotOptimize(names);
    s = (s + 1) % kSections;
  }
  ReportStats(state, start, AgedFile(static_cast<int>(state.range(0))), 1);
  state.counters["keys_listed"] = static_cast<double>(names.size());
}
BENCHMARK(BM_ReadSection)->Apply(KeyArgs);

// The store's share of BM_ReadSection: the listing call alone, without the list of strings.
void BM_StoreListSection(benchmark::State& state) {
  const std::string& path = AgedFile(static_cast<int>(state.range(0)));
  std::vector<char> buffer(16384);
  int s = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    const std::string section = Section(s);
    benchmark::DoNotOptimize(store::GetPrivateProfileStringA(section.c_str(), nullptr, nullptr,
                                                             buffer.data(), 16384, path.c_str()));
    s = (s + 1) % kSections;
  }
  ReportStats(state, start, path, 1);
}
BENCHMARK(BM_StoreListSection)->Apply(KeyArgs);

void BM_ReadSectionValues(benchmark::State& state) {
  CConfigFile file(AgedFile(static_cast<int>(state.range(0))));
  std::vector<std::string> entries;
  int s = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    file.ReadSectionValues(Section(s), entries);
    benchmark::DoNotOptimize(entries);
    s = (s + 1) % kSections;
  }
  ReportStats(state, start, AgedFile(static_cast<int>(state.range(0))),
              1.0 + static_cast<double>(entries.size()));
  state.counters["keys_listed"] = static_cast<double>(entries.size());
}
BENCHMARK(BM_ReadSectionValues)->Apply(KeyArgs);

// The floor of one write: the file's current bytes read (a write starts from the bytes as
// they are), the new bytes to a new file beside it, fsync, rename over it.
bench::FloorBuffer& WriteFloorBuffer() {
  static bench::FloorBuffer buffer;
  return buffer;
}

void WriteRenameFloor(const std::string& path, const char* bytes, std::size_t size) {
  bench::FloorBuffer& current = WriteFloorBuffer();
  if (const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC); in >= 0) {
    struct stat st {};
    if (fstat(in, &st) != 0) std::abort();
    current.Resize(static_cast<std::size_t>(st.st_size) + 1);
    if (read(in, current.data(), current.size()) < 0) std::abort();
    close(in);
  }
  const std::string temp = path + ".tmp";
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, bytes, size) != static_cast<ssize_t>(size) || fsync(fd) != 0)
    std::abort();
  close(fd);
  if (rename(temp.c_str(), path.c_str()) != 0) std::abort();
}

// Disk times drift with whatever else the machine does, so each store write is paired with
// one floor write of the same size right after it; the floor is reported beside it.
void ReportFloor(benchmark::State& state, double store, double floor, double calls) {
  state.counters["floor_us"] = floor / calls * 1e6;
  state.counters["x_floor"] = store / floor;
  WriteFloorBuffer().Report(state);
}

void BM_WriteString(benchmark::State& state) {
  const int keys = static_cast<int>(state.range(0));
  const std::string path = Scratch().Path("write-" + std::to_string(keys) + ".ini");
  const std::string floorPath = Scratch().Path("floor-" + std::to_string(keys) + ".ini");
  const std::string bytes = FileOf(keys, true);
  std::ofstream(path, std::ios::binary) << bytes;
  CConfigFile file(path);
  int i = 0, round = 0;
  double store = 0, floor = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    // Every other pass writes the other value, so that every write changes the file.
    file.WriteString(Section(i / (keys / kSections)), Key(i), Value(i + 1 + round % 2));
    const auto t1 = Clock::now();
    WriteRenameFloor(floorPath, bytes.data(), bytes.size());
    const auto t2 = Clock::now();
    state.SetIterationTime(Seconds(t1 - t0));
    store += Seconds(t1 - t0);
    floor += Seconds(t2 - t1);
    i = (i + 37) % keys;
    if (i < 37) ++round;
  }
  ReportFloor(state, store, floor, static_cast<double>(state.iterations()));
}
BENCHMARK(BM_WriteString)
    ->Apply(KeyArgs)
    ->Arg(100000)
    ->Arg(1000000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// 100 edits of one file in one batch, against the same 100 edits as WriteString calls,
// each changing the file, right after it in the same iteration (x_100_writes), and against
// the floor of one write of the file's bytes (x_floor: a batch is one write).
void BM_Batch100(benchmark::State& state) {
  constexpr int kEdits = 100;
  const int keys = static_cast<int>(state.range(0));
  const std::string path = Scratch().Path("batch-" + std::to_string(keys) + ".ini");
  const std::string floorPath = Scratch().Path("batchfloor-" + std::to_string(keys) + ".ini");
  const std::string bytes = FileOf(keys, true);
  std::ofstream(path, std::ios::binary) << bytes;
  CConfigFile file(path);
  int i = 0, round = 0;
  double batched = 0, single = 0, floor = 0;
  std::vector<int> edited(kEdits);
  for (auto _ : state) {
    for (int& k : edited) {
      k = i;
      i = (i + 37) % keys;
    }
    // Values no write of the file gave these keys before: every edit changes it.
    const auto value = [&](int k, int pass) { return Value(k + 4 * (2 * round + pass)); };
    const auto t0 = Clock::now();
    CConfigFileBatch batch(file);
    for (int k : edited) batch.WriteString(Section(k / (keys / kSections)), Key(k), value(k, 0));
    if (batch.Commit() != 0) state.SkipWithError("the batch was not written");
    const auto t1 = Clock::now();
    for (int k : edited) file.WriteString(Section(k / (keys / kSections)), Key(k), value(k, 1));
    const auto t2 = Clock::now();
    WriteRenameFloor(floorPath, bytes.data(), bytes.size());
    const auto t3 = Clock::now();
    state.SetIterationTime(Seconds(t1 - t0));
    batched += Seconds(t1 - t0);
    single += Seconds(t2 - t1);
    floor += Seconds(t3 - t2);
    ++round;
  }
  ReportFloor(state, batched, floor, static_cast<double>(state.iterations()));
  state.counters["x_100_writes"] = batched / single;
}
BENCHMARK(BM_Batch100)
    ->Apply(KeyArgs)
    ->Arg(100000)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMicrosecond);

// How soon WaitForChange ends after another process changed the file: a child makes each
// change when told through a pipe (range(0): 0 a write of the library, a new file renamed
// over the old one; 1 bytes appended in place) and then writes a byte to a second pipe,
// which a thread of this process waits for in read(2): the floor, a wake-up by the kernel
// at the same moment. Times from the end of the child's change; latency_max_ms must stay
// within 100 ms (x_100ms below 1), where a change that sends no notice is seen by the
// timer of store::kChangeCheckInterval.
void BM_WaitForChange(benchmark::State& state) {
  const bool inPlace = state.range(0) == 1;
  const std::string path = Scratch().Path(inPlace ? "watch-append.ini" : "watch-write.ini");
  std::ofstream(path, std::ios::binary) << FileOf(1000, true);
  int go[2], done[2];
  if (pipe(go) != 0 || pipe(done) != 0) std::abort();
  const pid_t child = fork();
  if (child < 0) std::abort();
  if (child == 0) {
    close(go[1]);
    close(done[0]);
    CConfigFile file(path);
    char round = 0;
    while (read(go[0], &round, 1) == 1) {
      if (inPlace) {
        std::ofstream(path, std::ios::binary | std::ios::app) << "k" << int(round) << "=1\n";
      } else {
        file.WriteString(Section(0), Key(0), Value(round));
      }
      const auto end = Clock::now().time_since_epoch().count();
      if (write(done[1], &end, sizeof end) != sizeof end) _exit(1);
    }
    _exit(0);
  }
  close(go[0]);
  close(done[1]);
  CConfigFile file(path);
  double total = 0, worst = 0, floorTotal = 0;
  char round = 0;
  for (auto _ : state) {
    const unsigned long long stamp = file.ChangeStamp();
    Clock::rep changed = 0;
    Clock::time_point floorWake;
    std::thread floor([&] {
      if (read(done[0], &changed, sizeof changed) != sizeof changed) std::abort();
      floorWake = Clock::now();
    });
    ++round;
    if (write(go[1], &round, 1) != 1) std::abort();
    if (file.WaitForChange(stamp, 10000) != 0) state.SkipWithError("no change seen");
    const Clock::time_point woke = Clock::now();
    floor.join();
    const Clock::time_point at{Clock::duration(changed)};
    // A notice may wake the wait before the child's call returns: that counts as no delay.
    const double latency = std::max(0.0, Seconds(woke - at));
    state.SetIterationTime(latency);
    total += latency;
    worst = std::max(worst, latency);
    floorTotal += Seconds(floorWake - at);
  }
  close(go[1]);
  int status = 0;
  waitpid(child, &status, 0);
  close(done[0]);
  const double n = static_cast<double>(state.iterations());
  state.counters["latency_ms"] = total / n * 1e3;
  state.counters["latency_max_ms"] = worst * 1e3;
  state.counters["floor_ms"] = floorTotal / n * 1e3;
  state.counters["x_100ms"] = worst / 0.1;
}
BENCHMARK(BM_WaitForChange)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(50)
    ->Unit(benchmark::kMicrosecond);

// Building a file of N keys by N WriteStrings; each step's floor writes the file as it
// stands after that key.
void BM_BuildFile(benchmark::State& state) {
  const int keys = static_cast<int>(state.range(0));
  const std::string path = Scratch().Path("build-" + std::to_string(keys) + ".ini");
  const std::string floorPath = Scratch().Path("buildfloor-" + std::to_string(keys) + ".ini");
  std::vector<std::size_t> sizes;
  const std::string bytes = FileOf(keys, false, &sizes);
  double store = 0, floor = 0;
  for (auto _ : state) {
    fs::remove(path);
    CConfigFile file(path);
    for (int i = 0; i < keys; ++i) {
      const auto t0 = Clock::now();
      file.WriteString(Section(i / (keys / kSections)), Key(i), Value(i));
      const auto t1 = Clock::now();
      WriteRenameFloor(floorPath, bytes.data(), sizes[static_cast<std::size_t>(i)]);
      const auto t2 = Clock::now();
      store += Seconds(t1 - t0);
      floor += Seconds(t2 - t1);
    }
    state.SetIterationTime(store);
  }
  std::ifstream in(path, std::ios::binary);
  if (std::string(std::istreambuf_iterator<char>(in), {}) != bytes) {
    state.SkipWithError("the built file differs from the expected one");
  }
  ReportFloor(state, store, floor, static_cast<double>(state.iterations()));
  state.counters["floor_us"] = floor * 1e6;  // the floor's total for the whole file
}
BENCHMARK(BM_BuildFile)
    ->Apply(KeyArgs)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
