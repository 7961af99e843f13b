// The files of the benchmarks: where they are kept (the tests' scratch directory, made under
// CONFIGFILE_BENCH_DIR where that is set: a tmpfs, to time the library without the disk; else
// under the system's temporary directory), and how a fixture is made a file nobody touches.
#ifndef CONFIGFILE_BENCH_BENCHFILES_H
#define CONFIGFILE_BENCH_BENCHFILES_H

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

#include "store/linux/ProfileCache.h"
#include "tests/support/TempDir.h"
#include "util/AlignedBytes.h"

namespace bench {

inline const test_files::TempDir& BenchDir() {
  static const test_files::TempDir directory([] {
    const char* base = std::getenv("CONFIGFILE_BENCH_DIR");
    return base != nullptr ? test_files::fs::path(base) : test_files::fs::path();
  }());
  if (!directory.ok()) std::abort();
  return directory;
}

// Waits until a write of the moment the fixtures were made could no longer be landing its
// bytes: until then every read asks the change notices too (two system calls more), as for a
// file just written, not one that nobody has touched for a while.
inline void AwaitSettled() {
  std::this_thread::sleep_for(store::kLandingTime + std::chrono::milliseconds(100));
}

// Sets the file's times an hour back, so that its stamps vouch for its bytes at once.
inline void AgeFile(const std::string& path) {
  timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= 3600;
  times[1] = times[0];
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// The alignment of `p`: the largest power of two that divides its address, up to a page.
inline std::size_t AlignmentOf(const void* p) {
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  std::size_t alignment = 1;
  while (alignment < 4096 && address % (alignment * 2) == 0) alignment *= 2;
  return alignment;
}

// A floor's buffer for the file's bytes that the kernel copies in, on the boundary that the
// library's own storage has (util::AlignedBytes): some CPUs copy several times slower into a
// buffer a few bytes past a page boundary, and a floor slowed so would flatter the ratio.
// Report() shows the alignment used (counter floor_align).
class FloorBuffer {
 public:
  explicit FloorBuffer(std::size_t size = 0) { Resize(size); }
  void Resize(std::size_t size) {
    if (size > size_) data_ = util::AlignedBuffer(size > 0 ? size : 1);
    if (size > size_) size_ = size;
  }
  char* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  void Report(benchmark::State& state) const {
    state.counters["floor_align"] = static_cast<double>(AlignmentOf(data_.get()));
  }

 private:
  std::unique_ptr<char[], util::AlignedDelete> data_;
  std::size_t size_ = 0;
};

}  // namespace bench

#endif  // CONFIGFILE_BENCH_BENCHFILES_H
