// Where a benchmark keeps its files: the tests' scratch directory, made under
// CONFIGFILE_BENCH_DIR where that is set (a tmpfs, to time the library without the disk),
// else under the system's temporary directory.
#ifndef CONFIGFILE_BENCH_BENCHDIR_H
#define CONFIGFILE_BENCH_BENCHDIR_H

#include <cstdlib>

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

}  // namespace bench

#endif  // CONFIGFILE_BENCH_BENCHDIR_H
