// The Windows build's CConfigFile::ReadString and WriteString against the bare Win32 calls
// that they make (GetPrivateProfileStringA, WritePrivateProfileStringA) on the same file, in
// one run: each call of the library is followed at once by one bare call, so that whatever
// else the machine does weighs on both alike. The bare writes go to a twin of the file, of
// the same bytes: on the library's own file each would be a change by another program to the
// library, which would then drop the system's copy of the file before its next call. A round is
// CALLS such pairs; the figures are the medians over the rounds of each round's totals. Then what a
// call of the library adds to the bare one: the file's lock alone; and the least that any lock
// between processes costs, taking and releasing it on a handle kept open, against opening and
// closing one.
//
// No Google Benchmark is packaged for the target, hence this small program of its own.
//   win32_bench [ROUNDS [CALLS]]   (CONFIGFILE_BENCH_DIR: where the files go)
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "configfile/ConfigFile.h"
#include "store/win32/FileLock.h"
#include "tests/support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSections = 10;

std::string Section(int s) { return "section" + std::to_string(s); }
std::string Key(int i) { return "key" + std::to_string(i); }
std::string Value(int i) { return "value-" + std::to_string(1000000000 + i) + "-abc"; }

// A file of `keys` keys in 10 sections, in the layout Windows writes.
void MakeFile(const std::string& path, int keys) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const int perSection = keys / kSections;
  for (int i = 0; i < keys; ++i) {
    if (i % perSection == 0) out << "[" << Section(i / perSection) << "]\r\n";
    out << Key(i) << "=" << Value(i) << "\r\n";
  }
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Result {
  double pathMicros;   // per call, median over the rounds
  double floorMicros;  // likewise
  double ratio;        // median over the rounds of the round's path time / floor time
};

// `rounds` rounds of `calls` pairs: path(i), then floor(i).
Result Paired(int rounds, int calls, const std::function<void(int)>& path,
              const std::function<void(int)>& floor) {
  std::vector<double> pathTimes, floorTimes, ratios;
  int i = 0;
  for (int round = 0; round < rounds; ++round) {
    Clock::duration pathTime{}, floorTime{};
    for (int call = 0; call < calls; ++call, ++i) {
      const auto t0 = Clock::now();
      path(i);
      const auto t1 = Clock::now();
      floor(i);
      const auto t2 = Clock::now();
      pathTime += t1 - t0;
      floorTime += t2 - t1;
    }
    const double pathMicros = std::chrono::duration<double, std::micro>(pathTime).count();
    const double floorMicros = std::chrono::duration<double, std::micro>(floorTime).count();
    pathTimes.push_back(pathMicros / calls);
    floorTimes.push_back(floorMicros / calls);
    ratios.push_back(pathMicros / floorMicros);
  }
  return {Median(pathTimes), Median(floorTimes), Median(ratios)};
}

void Print(const char* path, int keys, const char* floor, const Result& result) {
  std::printf("%-32s %6d keys  %9.1f us  %9.1f us  %5.2fx  (floor: %s)\n", path, keys,
              result.pathMicros, result.floorMicros, result.ratio, floor);
  std::fflush(stdout);
}

void Fail(const char* what) {
  std::fprintf(stderr, "win32_bench: %s\n", what);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  const int calls = argc > 2 ? std::atoi(argv[2]) : 40;
  if (rounds < 1 || calls < 1) Fail("usage: win32_bench [ROUNDS [CALLS]]");
  const char* base = std::getenv("CONFIGFILE_BENCH_DIR");
  const test_files::TempDir scratch(base != nullptr ? test_files::fs::path(base)
                                                    : test_files::fs::path());
  if (!scratch.ok()) Fail("no scratch directory");

  std::printf("%-32s %11s  %12s  %12s  %6s\n", "path", "file", "path/call", "floor/call", "ratio");
  for (const int keys : {100, 1000}) {
    const std::string path = scratch.Path("bench-" + std::to_string(keys) + ".ini");
    MakeFile(path, keys);
    CConfigFile config(path);
    const std::string section = Section(kSections / 2);
    const std::string key = Key(keys / 2 + 1);
    const char* file = path.c_str();

    // A value that the file holds; both calls read it.
    std::string value;
    if (config.ReadString(section, key, "", value) != 0 || value != Value(keys / 2 + 1)) {
      Fail("the library did not read the fixture's value");
    }
    char buffer[2048];
    Print("ReadString", keys, "GetPrivateProfileStringA",
          Paired(
              rounds, calls, [&](int) { config.ReadString(section, key, "", value); },
              [&](int) {
                ::GetPrivateProfileStringA(section.c_str(), key.c_str(), "", buffer, sizeof buffer,
                                           file);
              }));
    // A key that the section lacks: the default comes back.
    const std::string missing = "missing";
    Print("ReadString of a missing key", keys, "GetPrivateProfileStringA",
          Paired(
              rounds, calls, [&](int) { config.ReadString(section, missing, "d", value); },
              [&](int) {
                ::GetPrivateProfileStringA(section.c_str(), missing.c_str(), "d", buffer,
                                           sizeof buffer, file);
              }));

    // Each write changes the value (same length each time): both rewrite their file.
    const std::string twin = scratch.Path("bench-" + std::to_string(keys) + "-bare.ini");
    MakeFile(twin, keys);
    const auto text = [](char who, int i) { return who + std::to_string(1000000 + i); };
    if (config.WriteString(section, key, text('a', 0)) != 0) Fail("the library did not write");
    ::WritePrivateProfileStringA(section.c_str(), key.c_str(), text('b', 0).c_str(), twin.c_str());
    Print("WriteString", keys, "WritePrivateProfileStringA",
          Paired(
              rounds, calls, [&](int i) { config.WriteString(section, key, text('a', i)); },
              [&](int i) {
                ::WritePrivateProfileStringA(section.c_str(), key.c_str(), text('b', i).c_str(),
                                             twin.c_str());
              }));
    ::GetPrivateProfileStringA(section.c_str(), key.c_str(), "", buffer, sizeof buffer,
                               twin.c_str());
    if (buffer[0] != 'b' || config.ReadString(section, key, "", value) != 0 || value[0] != 'a') {
      Fail("a write did not land");
    }

    // What the library adds: the lock of the file alone (held and released, no call inside)
    // against the bare read.
    Print("  the file's lock alone", keys, "GetPrivateProfileStringA",
          Paired(
              rounds, calls, [&](int) { const store::FileLock mutex(path); },
              [&](int) {
                ::GetPrivateProfileStringA(section.c_str(), key.c_str(), "", buffer, sizeof buffer,
                                           file);
              }));
  }

  // A lock taken and released on a handle kept open, against opening and closing one.
  const std::string path = scratch.Path("bench-100.ini");
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE kept = ::CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (kept == INVALID_HANDLE_VALUE) Fail("cannot open the fixture");
  Print("  LockFileEx + UnlockFileEx", 100, "CreateFileA + CloseHandle",
        Paired(
            rounds, calls,
            [&](int) {
              OVERLAPPED at{};
              at.OffsetHigh = 0x7fffffff;
              ::LockFileEx(kept, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
              ::UnlockFileEx(kept, 0, 1, 0, &at);
            },
            [&](int) {
              const HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_READ, share, nullptr,
                                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
              ::CloseHandle(handle);
            }));
  ::CloseHandle(kept);
  return 0;
}
