// What the store's fuzzers share: a scratch directory, in-place file writes, and the store's
// read calls wrapped with the checks of how they close and cut what they hand back.
#ifndef CONFIGFILE_FUZZ_STOREFUZZING_H
#define CONFIGFILE_FUZZ_STOREFUZZING_H

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "store/ProfileStore.h"
#include "tests/support/TempDir.h"

// Ends the run when a property fails, naming it.
#define CHECK(condition)                                                           \
  do {                                                                             \
    if (!(condition)) {                                                            \
      std::fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                \
    }                                                                              \
  } while (false)

namespace storefuzz {

namespace fs = std::filesystem;

// A scratch directory for this process, removed at exit: under TMPDIR when it is set, else on
// tmpfs when there is one. scripts/fuzz points TMPDIR at a ramfs: its clock is coarse, so
// rewrites within one tick leave the stat unchanged, the case the store's racy-file rule is
// for. File systems with fine-grained times (tmpfs and ext4 on recent Linux) never show it.
inline const std::string& ScratchDir() {
  static const test_files::TempDir dir = [] {
    const char* tmpdir = std::getenv("TMPDIR");
    const bool tmpdirSet = tmpdir != nullptr && *tmpdir != '\0';
    return test_files::TempDir(!tmpdirSet && fs::is_directory("/dev/shm") ? "/dev/shm" : "");
  }();
  CHECK(dir.ok());
  static const std::string path = dir.path().string();
  return path;
}

// A path that no earlier call of the process named, so the store has nothing cached for it.
inline std::string FreshPath() {
  static unsigned long count = 0;
  return ScratchDir() + "/fresh" + std::to_string(count++) + ".ini";
}

// Replaces the content of `path` in place: the same inode when it exists, and often the same
// size and modification time as before, which only the store's racy-file rule tells apart.
inline void Overwrite(const std::string& path, std::string_view bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  CHECK(fd >= 0);
  CHECK(write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
  close(fd);
}

inline std::string Contents(const std::string& path) {
  std::ostringstream out;
  out << std::ifstream(path, std::ios::binary).rdbuf();
  return out.str();
}

// A name as the store matches it: blanks (space, tab, vertical tab, form feed, Ctrl-Z) around it
// dropped, ASCII letters in lower case.
inline std::string Normal(std::string_view name) {
  constexpr const char* kBlanks = " \t\v\f\x1a";
  const size_t first = name.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  std::string out(name.substr(first, name.find_last_not_of(kBlanks) - first + 1));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// True when the file has a line without "=" that bears the key's name. Such a line is no key,
// yet a lookup of the name stops at it, as Windows does: a key of that name further down is
// listed but reads as missing.
inline bool ShadowedByBareLine(std::string_view bytes, std::string_view key) {
  const std::string name = Normal(key);
  for (size_t at = 0; at <= bytes.size();) {
    const size_t end = std::min(bytes.find_first_of("\r\n", at), bytes.size());
    const std::string_view line = bytes.substr(at, end - at);
    if (line.find('=') == std::string_view::npos && Normal(line) == name) return true;
    at = end + 1;
  }
  return false;
}

// Lists the sections (section null) or a section's keys into a buffer of `size` (>= 2) bytes,
// checking how the list is closed. Returns the bytes before the list's last zero byte.
inline std::string List(const char* section, unsigned long size, const std::string& path) {
  std::vector<char> buffer(size, '\x7f');
  const unsigned long n =
      store::GetPrivateProfileStringA(section, nullptr, nullptr, buffer.data(), size, path.c_str());
  CHECK(n < size && buffer[n] == '\0');
  // A whole list ends with a closed name; a cut one with two zero bytes at the very end.
  CHECK(n == 0 || buffer[n - 1] == '\0' || (n == size - 2 && buffer[n + 1] == '\0'));
  return std::string(buffer.data(), n);
}

// The names of a whole list.
inline std::vector<std::string> Names(const std::string& listed) {
  std::vector<std::string> names;
  for (size_t at = 0; at < listed.size(); at += names.back().size() + 1)
    names.emplace_back(listed.c_str() + at);
  return names;
}

// The value read into a buffer of `size` (>= 1) bytes under `defaultValue`, checking that
// the count returned is the length of the text handed back.
inline std::string Read(const std::string& section, const std::string& key,
                        const char* defaultValue, unsigned long size, const std::string& path) {
  std::vector<char> buffer(size, '\x7f');
  const unsigned long n = store::GetPrivateProfileStringA(
      section.c_str(), key.c_str(), defaultValue, buffer.data(), size, path.c_str());
  CHECK(n < size && buffer[n] == '\0' && std::strlen(buffer.data()) == n);
  return std::string(buffer.data(), n);
}

// The key's value, or nothing when it is missing: a key that is found reads the same under
// two defaults, a missing one as each default.
inline std::optional<std::string> Find(const std::string& section, const std::string& key,
                                       unsigned long size, const std::string& path) {
  std::string value = Read(section, key, "\x01one", size, path);
  if (value != Read(section, key, "\x01two", size, path)) return std::nullopt;
  return value;
}

}  // namespace storefuzz

#endif  // CONFIGFILE_FUZZ_STOREFUZZING_H
