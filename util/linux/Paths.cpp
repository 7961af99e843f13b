#include "util/linux/Paths.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#if defined(SYS_openat2)
#include <linux/openat2.h>
#endif

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace util {

namespace {

constexpr int kMaxLinks = 40;  // the kernel's own limit of link hops

UniqueFd OpenPath(int at, const std::string& path, int flags) {
  return UniqueFd(
      RetryOnInterrupt([&] { return ::openat(at, path.c_str(), O_PATH | O_CLOEXEC | flags); }));
}

// The rule of fs.protected_symlinks: a link in a sticky directory that anyone may write is
// followed only by its owner, or when it belongs to the directory's owner. Anyone else may
// have planted it there to point a privileged writer at a file of their choosing.
bool MayFollow(int directory, const struct stat& link) {
  if (link.st_uid == ::geteuid()) return true;
  struct stat dir {};
  if (::fstat(directory, &dir) != 0) return false;
  if ((dir.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
  return dir.st_uid == link.st_uid;
}

// Whether `directory` is on the kernel's procfs, whose links (/proc/PID/root, cwd, fd/N) lead
// where their text does not say: into another mount namespace, or to an open file's inode.
bool OnProcfs(int directory) {
  struct statfs fs {};
  return ::fstatfs(directory, &fs) == 0 &&
         static_cast<unsigned long>(fs.f_type) == PROC_SUPER_MAGIC;
}

// The text of the link open as `link` (O_PATH), which `st` describes.
bool ReadLink(int link, const struct stat& st, std::string& target) {
  // One byte more than the link's size, so that a text that fills the buffer shows it grew;
  // some file systems report no size for their links.
  target.resize(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : PATH_MAX);
  for (;;) {
    const ssize_t n = ::readlinkat(link, "", &target[0], target.size());
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return true;
    }
    target.resize(target.size() * 2);
  }
}

// Pushes the components of `path` onto `pending`, its first component last. Leading and
// doubled slashes give empty components, skipped unless last.
void PushComponents(const std::string& path, std::vector<std::string>& pending) {
  std::size_t end = path.size();
  for (;;) {
    const std::size_t slash = end == 0 ? std::string::npos : path.rfind('/', end - 1);
    const std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
    pending.push_back(path.substr(begin, end - begin));
    if (slash == std::string::npos) return;
    end = slash;
  }
}

// Adds a directory's name to the path of the directories walked so far ("" at the start of a
// relative path), as both ways of locating a file name the directory.
void AppendComponent(std::string& directoryPath, std::string_view name) {
  if (!directoryPath.empty() && directoryPath != "/") directoryPath += '/';
  directoryPath += name;
}

// What LocateFile finds: an entry, and the directory that holds it.
struct Entry {
  UniqueFd directory;
  std::string directoryPath;
  std::string name;
  bool exists = false;
  struct stat status {};
};

// The entry of a path in which no symbolic link stands, located as the walk of LocateFile
// would, in two calls: the walk takes three a component. Nullopt for any other path and
// wherever the kernel lacks openat2 (Linux 5.6) or refuses it: the walk then decides, and
// says why it fails.
std::optional<Entry> LocateLinkFree(const std::string& path) {
#if defined(SYS_openat2)
  Entry entry;
  const std::size_t slash = path.rfind('/');
  entry.name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (entry.name.empty() || entry.name == "." || entry.name == "..") return std::nullopt;
  // The directory's path as the walk builds it: its components, empty ones left out ("" for
  // the working directory).
  std::string& directoryPath = entry.directoryPath;
  directoryPath = path[0] == '/' ? "/" : "";
  for (std::size_t begin = 0; slash != std::string::npos && begin < slash;) {
    const std::size_t end = std::min(path.find('/', begin), slash);
    if (end > begin) {
      AppendComponent(directoryPath, std::string_view(path).substr(begin, end - begin));
    }
    begin = end + 1;
  }
  struct open_how how {};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;  // ELOOP at a link: the walk follows it by its rules
  entry.directory = UniqueFd(RetryOnInterrupt([&] {
    return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD,
                                      directoryPath.empty() ? "." : directoryPath.c_str(), &how,
                                      sizeof how));
  }));
  if (!entry.directory.valid()) return std::nullopt;
  entry.exists =
      ::fstatat(entry.directory.get(), entry.name.c_str(), &entry.status, AT_SYMLINK_NOFOLLOW) == 0;
  if (entry.exists ? S_ISLNK(entry.status.st_mode) : errno != ENOENT) return std::nullopt;
  if (!entry.exists) entry.status = {};
  return entry;
#else
  (void)path;
  return std::nullopt;
#endif
}

}  // namespace

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

UniqueFd FileLocation::OpenRegular(int flags) const {
  UniqueFd fd = OpenUnconfirmed(flags);
  if (!fd.valid()) return fd;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return UniqueFd();
  if (!IsLocated(st)) {
    errno = ESTALE;
    return UniqueFd();
  }
  return fd;
}

UniqueFd FileLocation::OpenUnconfirmed(int flags) const {
  if (!exists_ || !S_ISREG(status_.st_mode)) {
    errno = exists_ ? EINVAL : ENOENT;
    return UniqueFd();
  }
  UniqueFd fd(RetryOnInterrupt([&] {
    return ::openat(directory(), name_.c_str(),
                    flags | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  }));
  if (!fd.valid() && (errno == ELOOP || errno == ENOENT)) {
    errno = ESTALE;  // replaced or removed meanwhile
  }
  return fd;
}

std::string FileLocation::PathOf(const std::string& name) const {
  return directoryPath_ == "/" ? "/" + name : directoryPath_ + "/" + name;
}

bool FileLocation::StillHolds(const struct stat& st) const {
  struct stat now {};
  return ::fstatat(directory(), name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
         now.st_dev == st.st_dev && now.st_ino == st.st_ino;
}

bool FileLocation::SyncDirectory() const {
  const UniqueFd dir(RetryOnInterrupt(
      [&] { return ::openat(directory(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  return dir.valid() && (::fsync(dir.get()) == 0 || errno == EINVAL);
}

bool LocateFile(const std::string& path, FileLocation& location) {
  const auto place = [&location](Entry entry) {
    location.directory_ = std::move(entry.directory);
    location.directoryPath_ = entry.directoryPath.empty() ? "." : std::move(entry.directoryPath);
    location.name_ = std::move(entry.name);
    location.exists_ = entry.exists;
    location.status_ = entry.status;
    return true;
  };
  if (std::optional<Entry> entry = LocateLinkFree(path)) return place(std::move(*entry));
  // The components still to walk, the next one last; the final one may be empty ("dir/").
  std::vector<std::string> pending;
  PushComponents(path, pending);
  std::string directoryPath = path[0] == '/' ? "/" : "";
  UniqueFd directory = OpenPath(AT_FDCWD, path[0] == '/' ? "/" : ".", O_DIRECTORY);
  if (!directory.valid()) return false;
  bool finalFromLink = false;         // the last name is a link's target, which must exist
  std::optional<struct stat> mustBe;  // the file that a last /proc link leads to
  for (int links = 0;;) {
    std::string name = std::move(pending.back());
    pending.pop_back();
    const bool last = pending.empty();
    if (name.empty()) {
      if (last) {
        errno = EISDIR;
        return false;
      }
      continue;
    }
    UniqueFd entry = OpenPath(directory.get(), name, O_NOFOLLOW);
    struct stat st {};
    if (!entry.valid()) {
      // Only the last name may be missing, and not as the target of a link.
      if (errno != ENOENT || !last || finalFromLink) return false;
    } else if (::fstat(entry.get(), &st) != 0) {
      return false;
    }
    if (entry.valid() && S_ISLNK(st.st_mode)) {
      if (links++ == kMaxLinks) {
        errno = ELOOP;
        return false;
      }
      if (!MayFollow(directory.get(), st)) {
        errno = EACCES;
        return false;
      }
      if (OnProcfs(directory.get())) {
        // Followed as the kernel follows it: its text may name another file.
        UniqueFd followed = OpenPath(directory.get(), name, 0);
        struct stat kernels {};
        if (!followed.valid() || ::fstat(followed.get(), &kernels) != 0) return false;
        if (!last) {
          if (!S_ISDIR(kernels.st_mode)) {
            errno = ENOTDIR;
            return false;
          }
          directory = std::move(followed);
          AppendComponent(directoryPath, name);
          continue;
        }
        // The entry a write replaces must be found by name; the text must reach the file.
        mustBe = kernels;
      }
      std::string target;
      if (!ReadLink(entry.get(), st, target)) return false;
      if (target.empty()) {
        errno = ENOENT;
        return false;
      }
      if (target[0] == '/') {
        directory = OpenPath(AT_FDCWD, "/", O_DIRECTORY);
        if (!directory.valid()) return false;
        directoryPath = "/";
      }
      finalFromLink = finalFromLink || last;
      PushComponents(target, pending);
      continue;
    }
    if (last) {
      if (mustBe &&
          (!entry.valid() || st.st_dev != mustBe->st_dev || st.st_ino != mustBe->st_ino)) {
        errno = EXDEV;
        return false;
      }
      return place(
          {std::move(directory), std::move(directoryPath), std::move(name), entry.valid(), st});
    }
    if (!entry.valid()) return false;  // ENOENT: a missing directory
    if (!S_ISDIR(st.st_mode)) {
      errno = ENOTDIR;
      return false;
    }
    directory = std::move(entry);
    AppendComponent(directoryPath, name);
  }
}

bool DescriptorLinksAreTheKernels() {
  // "." looked up in it: the walk is let through the directory only with the right to search
  // it, as the walk of a path through one of its links is.
  struct statfs fs {};
  return ::statfs("/proc/self/fd/.", &fs) == 0 &&
         static_cast<unsigned long>(fs.f_type) == PROC_SUPER_MAGIC;
}

}  // namespace util
