#include "util/linux/TempFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace util {

namespace {

// The most bytes in one name of a directory entry, on every file system in common use.
constexpr std::size_t kMaxNameBytes = 255;
// The most bytes of the suffix "%x-%x-%llx" that tells temporary files apart.
constexpr std::size_t kSuffixBytes = 8 + 1 + 8 + 1 + 16;
// The attribute that holds a file's access ACL.
constexpr char kAccessAcl[] = "system.posix_acl_access";

// The start of `name` that leaves room for `reserved` more bytes in one name, cut before a
// UTF-8 sequence rather than inside it.
std::string_view FittingStart(std::string_view name, std::size_t reserved) {
  if (name.size() + reserved <= kMaxNameBytes) return name;
  std::size_t cut = kMaxNameBytes - reserved;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

// What the hidden names for the entry `target` hold of its name: all of it, or its start
// when the whole would make too long a name. A hidden name is ".", that, "." and a suffix.
std::string_view HiddenStem(std::string_view target) {
  return FittingStart(target, 2 + kSuffixBytes);
}

// The names of the extended attributes of the open file `fd`, each closed by a zero byte;
// a file system without extended attributes has none. False with errno on failure.
bool ListAttributes(int fd, std::string& names) {
  for (;;) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) {
      names.clear();
      return errno == ENOTSUP;
    }
    names.resize(static_cast<std::size_t>(size));
    if (size == 0) return true;
    const ssize_t n = ::flistxattr(fd, &names[0], names.size());
    if (n >= 0) {
      names.resize(static_cast<std::size_t>(n));
      return true;
    }
    if (errno != ERANGE) return false;  // else the list grew meanwhile: ask again
  }
}

bool GetAttribute(int fd, const char* name, std::string& value) {
  for (;;) {
    const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
    if (size < 0) return false;
    value.resize(static_cast<std::size_t>(size));
    if (size == 0) return true;
    const ssize_t n = ::fgetxattr(fd, name, &value[0], value.size());
    if (n >= 0) {
      value.resize(static_cast<std::size_t>(n));
      return true;
    }
    if (errno != ERANGE) return false;
  }
}

// Calls `visit` with each name of a list that ListAttributes gave, until it returns false;
// true when every call returned true.
template <typename Visit>
bool EachName(std::string_view names, Visit visit) {
  while (!names.empty()) {
    const std::size_t end = names.find('\0');
    const std::string_view name = names.substr(0, end);
    if (!name.empty() && !visit(std::string(name))) return false;
    if (end == std::string_view::npos) break;
    names.remove_prefix(end + 1);
  }
  return true;
}

// Whether a list that ListAttributes gave holds `name`.
bool Lists(std::string_view names, const std::string& name) {
  return !EachName(names, [&](const std::string& listed) { return listed != name; });
}

// A hidden file older than this, of a process that no longer runs, is a leftover: its
// writer was killed between the link and the rename (or, without anonymous files, while it
// wrote). The age spares the file of a writer in another PID namespace, whose process this
// one cannot see, as long as its write takes.
constexpr std::int64_t kLeftoverSeconds = 10;

// The writer's process ID in `suffix` (the part of a hidden name after its stem) when it has
// the form that ChooseName gives it, "%x-%x-%llx"; else 0. Allocates nothing.
pid_t WriterOf(std::string_view suffix) {
  const auto isHex = [](std::string_view digits) {
    return !digits.empty() && digits.size() <= 16 &&
           std::all_of(digits.begin(), digits.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
  };
  const std::size_t first = suffix.find('-');
  if (first == std::string_view::npos || first > 8) return 0;
  const std::size_t second = suffix.find('-', first + 1);
  if (second == std::string_view::npos || !isHex(suffix.substr(0, first)) ||
      !isHex(suffix.substr(first + 1, second - first - 1)) || !isHex(suffix.substr(second + 1))) {
    return 0;
  }
  std::uint32_t pid = 0;
  std::from_chars(suffix.data(), suffix.data() + first, pid, 16);
  return pid > 0 && pid <= 0x7fffffff ? static_cast<pid_t>(pid) : 0;
}

// Whether linkat(2) links in an anonymous file by its descriptor (AT_EMPTY_PATH) for this
// process: older kernels allow it only to a caller with CAP_DAC_READ_SEARCH. Unknown until
// tried; once refused, the file is linked in by its name in /proc instead, which costs a walk
// of that name and a check that it led to the file itself.
enum class LinkByDescriptor { kUnknown, kWorks, kRefused };
std::atomic<LinkByDescriptor> g_linkByDescriptor{LinkByDescriptor::kUnknown};

}  // namespace

TempFile::TempFile(const FileLocation& location, mode_t mode)
    : directory_(location.directory()), target_(location.name()) {
  ChooseName();
  path_ = location.PathOf(name_);  // before the file: this may throw
  // Anonymous where the file system allows it, and where it can be linked in: by its
  // descriptor, or by its descriptor's name in /proc, as any user may do.
  if (g_linkByDescriptor.load(std::memory_order_relaxed) == LinkByDescriptor::kWorks ||
      descriptorLinksAreTheKernels()) {
    fd_ = UniqueFd(RetryOnInterrupt(
        [&] { return ::openat(directory_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode); }));
    anonymous_ = fd_.valid();
  }
  for (int attempt = 0; attempt < 100 && !fd_.valid(); ++attempt) {
    if (attempt > 0) ChooseName();
    path_ = location.PathOf(name_);
    fd_ = UniqueFd(RetryOnInterrupt([&] {
      return ::openat(directory_, name_.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    }));
    if (!fd_.valid() && errno != EEXIST) break;
  }
}

TempFile::~TempFile() {
  if (fd_.valid() && !placed_ && !anonymous_) ::unlinkat(directory_, name_.c_str(), 0);
}

void TempFile::ChooseName() {
  static std::atomic<unsigned> counter{0};
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // "%x-%x-%llx" of the process ID, the count and the time, without printf's formatting:
  // each in its own room, as kSuffixBytes counts it.
  char suffix[kSuffixBytes];
  char* at = std::to_chars(suffix, suffix + 8, static_cast<unsigned>(::getpid()), 16).ptr;
  *at++ = '-';
  at = std::to_chars(at, at + 8, counter.fetch_add(1), 16).ptr;
  *at++ = '-';
  at = std::to_chars(at, at + 16,
                     static_cast<unsigned long long>(now.tv_sec) * 1000000000ull +
                         static_cast<unsigned long long>(now.tv_nsec),
                     16)
           .ptr;
  name_.assign(".").append(HiddenStem(target_)).append(".").append(suffix, at);
}

bool SweepClock::Due(const Directory& directory, std::int64_t now) noexcept {
  const std::lock_guard<std::mutex> lock(mutex_);
  Slot* oldest = &slots_[0];
  for (Slot& slot : slots_) {
    if (slot.used && slot.directory.device == directory.device &&
        slot.directory.inode == directory.inode && slot.directory.born == directory.born) {
      if (now - slot.sweptAt < interval_) return false;
      slot.sweptAt = now;
      return true;
    }
    if (!slot.used || (oldest->used && slot.sweptAt < oldest->sweptAt)) oldest = &slot;
  }
  *oldest = Slot{directory, now, true};
  return true;
}

// Housekeeping after a write that is done: it allocates nothing (and so cannot throw), and
// a directory that cannot be read is left as it is.
void TempFile::RemoveLeftovers() const noexcept {
  static SweepClock clock(kLeftoverSeconds);
  struct statx st {};
  timespec monotonic{};
  if (::statx(directory_, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &st) != 0 ||
      ::clock_gettime(CLOCK_MONOTONIC, &monotonic) != 0) {
    return;
  }
  SweepClock::Directory directory;
  directory.device = (std::uint64_t{st.stx_dev_major} << 32) | st.stx_dev_minor;
  directory.inode = st.stx_ino;
  if ((st.stx_mask & STATX_BTIME) != 0) {
    directory.born = st.stx_btime.tv_sec * std::int64_t{1000000000} + st.stx_btime.tv_nsec;
  }
  if (!clock.Due(directory, monotonic.tv_sec)) return;
  const UniqueFd at(RetryOnInterrupt(
      [&] { return ::openat(directory_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!at.valid()) return;
  const std::string_view stem = HiddenStem(target_);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // The entries read straight into a buffer: a directory stream would cost three more calls
  // (fstat and two fcntl) on every write, and its buffer comes from the heap.
  alignas(struct dirent64) char buffer[8192];
  for (;;) {
    const ssize_t n =
        RetryOnInterrupt([&] { return ::getdents64(at.get(), buffer, sizeof buffer); });
    if (n <= 0) return;
    for (ssize_t offset = 0; offset < n;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + offset);
      offset += entry->d_reclen;
      const std::string_view name(entry->d_name);
      if (name.size() < stem.size() + 2 || name[0] != '.' || name.substr(1, stem.size()) != stem ||
          name[stem.size() + 1] != '.') {
        continue;
      }
      const pid_t writer = WriterOf(name.substr(stem.size() + 2));
      if (writer == 0 || writer == ::getpid() || ::kill(writer, 0) == 0 || errno != ESRCH) {
        continue;
      }
      struct stat st {};
      if (::fstatat(at.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISREG(st.st_mode) || st.st_mtim.tv_sec + kLeftoverSeconds >= now.tv_sec) {
        continue;
      }
      // Only what this writer or the owner of the file it is named for could have left: in a
      // directory that others may write, a file of that name may be anybody's.
      struct stat target {};
      if (st.st_uid == ::geteuid() ||
          (::fstatat(at.get(), target_.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0 &&
           st.st_uid == target.st_uid)) {
        ::unlinkat(at.get(), entry->d_name, 0);
      }
    }
  }
}

bool TempFile::descriptorLinksAreTheKernels() {
  if (!descriptorLinksAsked_) {
    descriptorLinks_ = DescriptorLinksAreTheKernels();
    descriptorLinksAsked_ = true;
  }
  return descriptorLinks_;
}

bool TempFile::LinkAs(const std::string& name) {
  const LinkByDescriptor byDescriptor = g_linkByDescriptor.load(std::memory_order_relaxed);
  if (byDescriptor != LinkByDescriptor::kRefused) {
    // The descriptor's own file, with no name to walk.
    if (::linkat(fd_.get(), "", directory_, name.c_str(), AT_EMPTY_PATH) == 0) {
      if (byDescriptor == LinkByDescriptor::kUnknown) {
        g_linkByDescriptor.store(LinkByDescriptor::kWorks, std::memory_order_relaxed);
      }
      return true;
    }
    if (errno != ENOENT) return false;  // EEXIST: the name is taken
  }
  // Refused (or the directory is gone, which the link through /proc tells too).
  if (!descriptorLinksAreTheKernels()) {
    errno = EXDEV;
    return false;
  }
  const DescriptorPath self(fd_.get());
  if (::linkat(AT_FDCWD, self.c_str(), directory_, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    return false;
  }
  // The name must be this very file, whatever /proc turned out to be by now (its identity
  // known from the last stat, if it had one).
  struct stat mine {};
  struct stat linked {};
  if ((statusKnown_ || ::fstat(fd_.get(), &mine) == 0) &&
      ::fstatat(directory_, name.c_str(), &linked, AT_SYMLINK_NOFOLLOW) == 0 &&
      (statusKnown_ ? status_ : mine).st_dev == linked.st_dev &&
      (statusKnown_ ? status_ : mine).st_ino == linked.st_ino) {
    if (byDescriptor != LinkByDescriptor::kRefused) {
      g_linkByDescriptor.store(LinkByDescriptor::kRefused, std::memory_order_relaxed);
    }
    return true;
  }
  ::unlinkat(directory_, name.c_str(), 0);
  errno = EXDEV;
  return false;
}

bool TempFile::TakeAttributesOf(int from, const struct stat& st) {
  statusKnown_ = false;
  struct stat& mine = status_;
  if (::fstat(fd(), &mine) != 0) return false;
  // Stat again only after a change that may have moved the owner or the mode: one of the
  // owner, or an attribute set or removed (the ACL sets the mode's bits).
  bool changed = mine.st_uid != st.st_uid || mine.st_gid != st.st_gid;
  // Owner first: changing it clears set-id bits, which fchmod then restores.
  if (changed && ::fchown(fd(), st.st_uid, st.st_gid) != 0) return false;
  std::string theirs;
  std::string ours;
  if (!ListAttributes(from, theirs) || !ListAttributes(fd(), ours)) return false;
  const bool pruned = EachName(ours, [&](const std::string& name) {
    if (Lists(theirs, name)) return true;
    changed = true;
    return ::fremovexattr(fd(), name.c_str()) == 0;
  });
  if (!pruned) return false;
  // Copied as they are, the ACL among them: an ACL carries its own mask, which the mode's
  // group bits alone would turn into the group's rights. The file stays private until its
  // label and every attribute is in place: the ACL last of them, since setting it sets the
  // mode's bits, and the mode after it, the ACL's mask and the group's bits being one.
  std::string value;
  const auto copy = [&](const std::string& name) {
    changed = true;
    return GetAttribute(from, name.c_str(), value) &&
           ::fsetxattr(fd(), name.c_str(), value.data(), value.size(), 0) == 0;
  };
  const bool copied =
      EachName(theirs, [&](const std::string& name) { return name == kAccessAcl || copy(name); });
  if (!copied || (Lists(theirs, kAccessAcl) && !copy(kAccessAcl)) ||
      (changed && ::fstat(fd(), &mine) != 0)) {
    return false;
  }
  // Only where they differ: a file system without modes (FAT) has one for every file, and
  // refuses to set any.
  if ((mine.st_mode & 07777) != (st.st_mode & 07777) &&
      (::fchmod(fd(), st.st_mode & 07777) != 0 || ::fstat(fd(), &mine) != 0)) {
    return false;
  }
  // The kernel quietly drops what this caller may not set, such as a set-group-id bit for a
  // group the caller is not in.
  if (mine.st_uid != st.st_uid || mine.st_gid != st.st_gid ||
      (mine.st_mode & 07777) != (st.st_mode & 07777)) {
    errno = EPERM;
    return false;
  }
  statusKnown_ = true;
  return true;
}

bool TempFile::Replace() {
  if (anonymous_) {
    // A rename needs a name: the file gets its own only now, for the instant before the
    // rename, so that a writer killed before it leaves nothing behind.
    bool linked = LinkAs(name_);
    for (int attempt = 0; attempt < 100 && !linked && errno == EEXIST; ++attempt) {
      ChooseName();
      linked = LinkAs(name_);
    }
    if (!linked) return false;
  }
  if (::renameat(directory_, name_.c_str(), directory_, target_.c_str()) != 0) {
    if (anonymous_) {
      const int error = errno;
      ::unlinkat(directory_, name_.c_str(), 0);
      errno = error;
    }
    return false;
  }
  placed_ = true;
  RemoveLeftovers();
  return true;
}

bool TempFile::PlaceNew() {
  // A link is as exclusive as a rename that replaces nothing.
  if (anonymous_ ? LinkAs(target_)
                 : ::renameat2(directory_, name_.c_str(), directory_, target_.c_str(),
                               RENAME_NOREPLACE) == 0) {
    placed_ = true;
    RemoveLeftovers();
    return true;
  }
  if (anonymous_ || (errno != EINVAL && errno != ENOSYS)) return false;
  // A file system without that rename: a hard link is just as exclusive; the destructor
  // removes the temporary name.
  if (::linkat(directory_, name_.c_str(), directory_, target_.c_str(), 0) == 0) return true;
  if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) return false;
  // Nor links (FAT): the name is taken by an empty file, as exclusively, and the new file
  // renamed over it. A reader meanwhile finds an empty file, which reads as a missing one
  // does; a writer that opened it waits for its lock, then finds it replaced and starts
  // over from the new file.
  const UniqueFd reserved(RetryOnInterrupt([&] {
    return ::openat(directory_, target_.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  }));
  if (!reserved.valid()) return false;
  ::flock(reserved.get(), LOCK_EX | LOCK_NB);  // just made: no other holder yet
  if (::renameat(directory_, name_.c_str(), directory_, target_.c_str()) != 0) {
    const int error = errno;
    ::unlinkat(directory_, target_.c_str(), 0);
    errno = error;
    return false;
  }
  placed_ = true;
  RemoveLeftovers();
  return true;
}

}  // namespace util
