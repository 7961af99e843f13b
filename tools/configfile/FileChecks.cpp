/*
 * Turns the state of a path, or the content of a name or value, into a short reason why a read or
 * write cannot work, either before the attempt (CheckReadable, ValueTooLong) or after it has
 * failed (WriteRefused). The helpers return the reason as text, with the empty text for none
 * found, and test in a fixed order, so the first cause found hides later ones. No function here
 * changes a file.
 */
#include "tools/configfile/FileChecks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Values come back through a buffer of 2048 bytes; enciphered, a value of n bytes is stored
// as 2 x (17 + n) hexadecimal digits.
constexpr size_t kMaxPlainValue = 2047;
// The largest n whose digits fit in 2047 characters: 2 x (17 + 1006) = 2046, while 1007 bytes
// would need 2048.
constexpr size_t kMaxEncryptedValue = 1006;

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// What in the names or the value the plain format cannot hold, or "".
std::string FormatProblem(const std::string& section, const std::string* key,
                          const std::string* value) {
  if (HasLineBreak(section)) return "a line break in the section name";
  if (section.find(']') != std::string::npos) return "\"]\" in the section name";
  if (key != nullptr) {
    if (HasLineBreak(*key)) return "a line break in the key name";
    if (key->find('=') != std::string::npos) return "\"=\" in the key name";
    // Blanks before the name are skipped, so "  ;x" is refused just as ";x" is.
    const size_t first = key->find_first_not_of(" \t");
    if (first != std::string::npos && ((*key)[first] == ';' || (*key)[first] == '[')) {
      return std::string("a key name starting with \"") + (*key)[first] + "\"";
    }
  }
  if (value != nullptr && HasLineBreak(*value)) return "a line break in the value";
  return "";
}

// What about `path` or its directory keeps it from being written, or "".
std::string FileProblem(const std::string& path) {
  // The directory is tested first: when it is missing, a stat of the file fails as well and cannot
  // tell which of the two is absent.
  const std::string directory = ParentDirectory(path);
  struct stat st {};
  if (stat(directory.c_str(), &st) != 0) {
    if (errno == ENOENT) return "directory " + directory + " does not exist";
    return "directory " + directory + ": " + std::strerror(errno);
  }
  if (!S_ISDIR(st.st_mode)) return directory + " is not a directory";
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return path + " is a directory";
    if (access(path.c_str(), W_OK) != 0)
      return "the file is not writable: " + std::string(std::strerror(errno));
  }
  // Creating or renaming a file takes write and search permission on its directory, whatever the
  // file's own bits allow, so a writable file can still end here.
  if (access(directory.c_str(), W_OK | X_OK) != 0) {
    return "directory " + directory + " is not writable: " + std::strerror(errno);
  }
  return "";
}

}  // namespace

std::string ParentDirectory(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // "/f" has its slash at 0, where the cut below would give an empty text instead of the root;
  // "a/b/f" gives "a/b".
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

Outcome CheckReadable(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return Done();
  if (S_ISDIR(st.st_mode)) return Refused("cannot read " + path + ": it is a directory");
  if (access(path.c_str(), R_OK) != 0) {
    return Refused("cannot read " + path + ": " + std::strerror(errno));
  }
  return Done();
}

std::string ValueTooLong(bool encrypted, const std::string& value) {
  if (value.find('\0') != std::string::npos) return "the value holds a zero byte";
  const size_t limit = encrypted ? kMaxEncryptedValue : kMaxPlainValue;
  if (value.size() <= limit) return "";
  return "the value is " + std::to_string(value.size()) + " bytes; " +
         (encrypted ? "an encrypted file" : "a plain file") + " reads back at most " +
         std::to_string(limit);
}

Outcome WriteRefused(const std::string& path, bool encrypted, const std::string& section,
                     const std::string* key, const std::string* value) {
  // Enciphered names and values are hexadecimal text, which the format always holds.
  std::string cause = encrypted ? "" : FormatProblem(section, key, value);
  // A caller that has no entry to blame passes "" and null pointers; FormatProblem then finds
  // nothing and the file's state decides the message.
  if (cause.empty()) cause = FileProblem(path);
  if (cause.empty()) return Refused("could not write " + path);
  return Refused("could not write " + path + ": " + cause);
}
