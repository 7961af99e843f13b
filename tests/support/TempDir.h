// The scratch directory of tests, benchmarks, fuzzers and the compatibility runner: a fresh
// directory removed with everything in it when its owner goes, whichever way the scope ends
// (a failed assertion included).
#ifndef CONFIGFILE_TESTS_SUPPORT_TEMPDIR_H
#define CONFIGFILE_TESTS_SUPPORT_TEMPDIR_H

#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace test_files {

namespace fs = std::filesystem;

// A fresh directory under `base` (the system's temporary directory when empty: TMPDIR where it
// is set), named by an absolute path; path() is empty when none could be made.
class TempDir {
 public:
  explicit TempDir(const fs::path& base = {}) {
    std::error_code ec;
    const fs::path parent = fs::absolute(base.empty() ? fs::temp_directory_path(ec) : base, ec);
    if (ec) return;
#if defined(_WIN32)
    // No mkdtemp: random names until one is new.
    std::random_device random;
    for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
      const fs::path candidate = parent / ("configfile-test." + std::to_string(random()));
      if (fs::create_directory(candidate, ec)) m_path = candidate;
    }
#else
    std::string tmpl = (parent / "configfile-test.XXXXXX").string();
    if (mkdtemp(tmpl.data()) != nullptr) m_path = tmpl;
#endif
  }
  ~TempDir() {
    std::error_code ec;
    if (!m_path.empty()) fs::remove_all(m_path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool ok() const { return !m_path.empty(); }
  const fs::path& path() const { return m_path; }
  // `name` in the directory, its bytes as given: std::filesystem::path would convert them
  // from the ANSI code page on Windows.
  std::string Path(const std::string& name) const {
#if defined(_WIN32)
    return m_path.string() + '\\' + name;
#else
    return m_path.string() + '/' + name;
#endif
  }

  // The names of everything in the directory but `except`.
  std::vector<std::string> OtherEntries(const std::string& except) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_path)) {
      if (entry.path().filename() != except) names.push_back(entry.path().filename().string());
    }
    return names;
  }

 private:
  fs::path m_path;
};

}  // namespace test_files

#endif  // CONFIGFILE_TESTS_SUPPORT_TEMPDIR_H
