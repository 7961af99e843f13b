// Test helpers for tests on real files: the scratch directory (TempDir.h), and whole-file reads
// and writes.
#ifndef CONFIGFILE_TESTS_SUPPORT_TESTFILES_H
#define CONFIGFILE_TESTS_SUPPORT_TESTFILES_H

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/TempDir.h"

namespace test_files {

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
