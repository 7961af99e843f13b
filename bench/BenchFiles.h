// The files of the benchmarks: where they are kept (the tests' scratch directory, made under
// CONFIGFILE_BENCH_DIR where that is set: a tmpfs, to time the library without the disk; else
// under the system's temporary directory), and how a fixture is made a file nobody touches.
#ifndef CONFIGFILE_BENCH_BENCHFILES_H
#define CONFIGFILE_BENCH_BENCHFILES_H

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "tests/support/TempDir.h"

namespace bench {

inline const test_files::TempDir& BenchDir() {
  static const test_files::TempDir directory([] {
    const char* base = std::getenv("CONFIGFILE_BENCH_DIR");
    return base != nullptr ? test_files::fs::path(base) : test_files::fs::path();
  }());
  if (!directory.ok()) std::abort();
  return directory;
}

// Sets the file's times an hour back, so that its stamps vouch for its bytes at once.
inline void AgeFile(const std::string& path) {
  timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= 3600;
  times[1] = times[0];
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

}  // namespace bench

#endif  // CONFIGFILE_BENCH_BENCHFILES_H
