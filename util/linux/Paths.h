// Paths: the parts of a path, and where the file that a path names stands once its symbolic
// links are followed as the kernel follows them, as the store and the tool both need it.
#ifndef CONFIGFILE_UTIL_LINUX_PATHS_H
#define CONFIGFILE_UTIL_LINUX_PATHS_H

#include <sys/stat.h>

#include <charconv>
#include <cstring>
#include <string>

#include "util/linux/UniqueFd.h"

namespace util {

// The directory that holds `path`: "." for a bare name, "/" for a name in the root.
std::string DirectoryOf(const std::string& path);

// The directory entry that a path's file stands at: the directory, open, and the entry's
// name in it. Writers open, replace and create the file relative to that directory, so that
// a symbolic link stays a link and its target is rewritten.
class FileLocation {
 public:
  FileLocation() = default;

  // An O_PATH descriptor of the directory that holds the entry.
  int directory() const { return directory_.get(); }
  // The entry's name in directory().
  const std::string& name() const { return name_; }
  // The entry as a path (the caller's path with the links followed), for messages and for
  // opening by name; writers use directory() and name().
  std::string path() const { return PathOf(name_); }
  // The path of the entry `name` in the same directory.
  std::string PathOf(const std::string& name) const;
  // The directory as a path: "." for an entry in the working directory.
  const std::string& directoryPath() const { return directoryPath_; }

  // Whether something stood at the entry when it was located, and what (never a link).
  bool exists() const { return exists_; }
  const struct stat& status() const { return status_; }

  // Opens the file at the entry, never following a link, for `flags` (O_RDONLY, O_RDWR),
  // closed on exec and never waiting for a FIFO. The entry must be the regular file that was
  // located there: an invalid descriptor with errno ENOENT when nothing stood there, EINVAL
  // when it is no regular file, ESTALE when another file took its place since (locate it
  // again), or what open(2) gave. Nothing but a regular file is opened for writing.
  UniqueFd OpenRegular(int flags) const;
  // OpenRegular without its stat of the file opened, for a caller that stats it anyway once
  // it holds its lock: the caller confirms it then (IsLocated), and until then the file may
  // be another that took the entry's place (ESTALE only where a link or nothing stands there).
  UniqueFd OpenUnconfirmed(int flags) const;
  // Whether `st` describes the file that was located at the entry.
  bool IsLocated(const struct stat& st) const {
    return exists_ && st.st_dev == status_.st_dev && st.st_ino == status_.st_ino;
  }

  // Whether the entry now holds the file that `st` (its fstat) describes.
  bool StillHolds(const struct stat& st) const;

  // Makes the directory's entries durable; false when it cannot be opened or synced.
  bool SyncDirectory() const;

 private:
  friend bool LocateFile(const std::string& path, FileLocation& location);

  UniqueFd directory_;
  std::string directoryPath_;
  std::string name_;
  bool exists_ = false;
  struct stat status_ {};
};

// Finds where the file that `path` names stands. A path that holds a symbolic link is
// walked one component at a time (one without is resolved at once), and every link on the
// way, among its directories as well as at its end, is followed only where the kernel's
// protected_symlinks rule would follow it, whether or not the system enforces that rule: a
// link in a world-writable sticky directory only when it belongs to the caller or to that
// directory's owner. A link on procfs (/proc/PID/root, cwd, fd/N) is followed as the kernel
// follows it, which its text may not tell (another mount namespace): on the way, from where
// it leads; at the end, by its text, and only where that reaches the file the link leads to.
// False, with errno, when there is no such place: EACCES for a link that the rule forbids,
// ENOENT for a link to nothing (no file is ever created through a link) or a missing
// directory, ENOTDIR for a component that is no directory, ELOOP after 40 links, EXDEV for a
// last /proc link whose text reaches another file than the link (or none), EISDIR for a path
// that names a directory by its form ("dir/"), or what opening a component gave. A plain
// missing name is found, not existing.
bool LocateFile(const std::string& path, FileLocation& location);

// Whether "/proc/self/fd/N" names this process's open descriptor N, as the kernel's procfs
// makes it, and the caller may use it: a /proc that is a plain directory (a chroot without
// /proc mounted) may hold links to any file under those names.
bool DescriptorLinksAreTheKernels();

// "/proc/self/fd/N" for descriptor `fd`, made without the heap or printf's formatting.
class DescriptorPath {
 public:
  explicit DescriptorPath(int fd) {
    std::memcpy(path_, kPrefix, sizeof kPrefix - 1);
    char* const end = std::to_chars(path_ + sizeof kPrefix - 1, path_ + sizeof path_ - 1, fd).ptr;
    *end = '\0';
  }
  const char* c_str() const { return path_; }

 private:
  static constexpr char kPrefix[] = "/proc/self/fd/";
  char path_[sizeof kPrefix + 11];  // and a sign, ten digits and the zero byte
};

}  // namespace util

#endif  // CONFIGFILE_UTIL_LINUX_PATHS_H
