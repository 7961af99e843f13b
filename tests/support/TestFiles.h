// Test helpers for tests on real files: a scratch directory, and whole-file reads and writes.
#ifndef CONFIGFILE_TESTS_SUPPORT_TESTFILES_H
#define CONFIGFILE_TESTS_SUPPORT_TESTFILES_H

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace test_files {

namespace fs = std::filesystem;

// A fresh directory under `base` (the system's temporary directory when empty), removed with
// everything in it at the end of the scope.
class TempDir {
 public:
  explicit TempDir(const fs::path& base = {}) {
    const fs::path parent = base.empty() ? fs::temp_directory_path() : base;
#if defined(_WIN32)
    // No mkdtemp: random names until one is new.
    std::random_device random;
    std::error_code ec;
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
  std::string Path(const std::string& name) const { return (m_path / name).string(); }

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

// The file's bytes; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ostringstream out;
  out << std::ifstream(path, std::ios::binary).rdbuf();
  return out.str();
}

// `lines` (each ended by LF) as the profile store writes them: unchanged on POSIX systems;
// Windows writes every file that it changes anew, in its own layout, with CRLF.
inline std::string AsWritten(const std::string& lines) {
#if defined(_WIN32)
  std::string text;
  for (char c : lines) {
    if (c == '\n') text += '\r';
    text += c;
  }
  return text;
#else
  return lines;
#endif
}

inline bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out.flush());
}

}  // namespace test_files

#endif  // CONFIGFILE_TESTS_SUPPORT_TESTFILES_H
