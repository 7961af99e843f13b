// TempFile: a new file beside the one it will replace, in the same directory, that never
// stands there under a name of its own except in the instant of its rename, where the file
// system allows, and is removed when the TempFile goes away unless it was put into place.
#ifndef CONFIGFILE_UTIL_LINUX_TEMPFILE_H
#define CONFIGFILE_UTIL_LINUX_TEMPFILE_H

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include "util/linux/Paths.h"
#include "util/linux/UniqueFd.h"

namespace util {

// When this process last swept each directory for leftovers (TempFile::Replace): reading a
// directory of many thousands of entries costs more than a write, and a leftover waits
// `interval` seconds to be taken for one anyway, so once per interval per directory is
// enough. A small table: a directory that falls out of it is only swept again sooner.
class SweepClock {
 public:
  // A directory as it is told apart from others: its device, inode and, where the file
  // system keeps one, its birth time, so that a new directory of a reused inode number is
  // not taken for the old one.
  struct Directory {
    std::uint64_t device = 0, inode = 0;
    std::int64_t born = 0;
  };

  explicit SweepClock(std::int64_t interval) : interval_(interval) {}
  SweepClock(const SweepClock&) = delete;
  SweepClock& operator=(const SweepClock&) = delete;

  // Whether `directory` is due for a sweep at `now` (seconds of a monotonic clock); when it
  // is, it counts as swept from now on. Allocates nothing.
  bool Due(const Directory& directory, std::int64_t now) noexcept;

 private:
  struct Slot {
    Directory directory;
    std::int64_t sweptAt = 0;
    bool used = false;
  };
  const std::int64_t interval_;
  std::mutex mutex_;
  std::array<Slot, 64> slots_{};
};

class TempFile {
 public:
  // Creates a file in the directory of the entry of `location`, with `mode` (the umask and
  // the directory's default ACL apply, as to any program's new file), open for writing: an
  // anonymous one (O_TMPFILE), which a process killed before it is put into place leaves
  // nowhere; where the file system has none, a hidden one, named after the entry, made with
  // O_EXCL. On failure valid() is false and errno tells why. `location` must outlive it:
  // its directory's descriptor is used, not copied.
  TempFile(const FileLocation& location, mode_t mode);
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  int fd() const { return fd_.get(); }
  bool valid() const { return fd_.valid(); }
  // The hidden name of the file in its directory, as a path: where it stands, or, for an
  // anonymous one, where it is linked in for its rename.
  const std::string& path() const { return path_; }
  // Whether /proc/self/fd links are the kernel's (DescriptorLinksAreTheKernels), as asked
  // when this file was made, or else now; an anonymous file linked in through them relies on
  // that answer too.
  bool descriptorLinksAreTheKernels();

  // Gives this file what the open file `from`, which `st` describes, carries besides its
  // bytes: owner, group, permission bits (set-id bits too) and every extended attribute the
  // caller can see (ACLs, security labels, user attributes), and takes away any attribute
  // that `from` lacks (an ACL inherited from the directory). True only when this file now
  // carries all of that; false (errno set) when it cannot, as for a caller who may not give
  // a file to its owner or group: then this file must not stand in for `from`.
  bool TakeAttributesOf(int from, const struct stat& st);
  // The stat of this file that TakeAttributesOf took last, once the file carried all it gives;
  // null before, and after it failed.
  const struct stat* status() const { return statusKnown_ ? &status_ : nullptr; }

  // Renames this file over the entry of the location it was made for (an anonymous one is
  // first linked in under its hidden name); false with errno (EPERM or EACCES where the
  // directory does not allow it), the directory then as it was. Replace and PlaceNew, once
  // done, also remove the leftovers of writers killed before their renames: hidden files
  // named for the same entry, of processes that no longer run, unchanged for 10 seconds
  // (looked for at most once in 10 seconds per directory, by each process).
  bool Replace();

  // Puts this file at the entry's name only if nothing stands there: false with EEXIST when
  // something does, then nothing changed.
  bool PlaceNew();

 private:
  // Picks a new hidden name, told apart by process, count and time.
  void ChooseName();
  void RemoveLeftovers() const noexcept;
  // Links the anonymous file in as `name`; false with errno (EEXIST when taken).
  bool LinkAs(const std::string& name);

  int directory_;       // the location's directory
  std::string target_;  // the entry's name there
  std::string name_;    // this file's name there
  std::string path_;
  UniqueFd fd_;
  struct stat status_ {};
  bool statusKnown_ = false;
  bool descriptorLinks_ = false;
  bool descriptorLinksAsked_ = false;
  bool anonymous_ = false;  // made with O_TMPFILE: no name until it is put into place
  bool placed_ = false;
};

}  // namespace util

#endif  // CONFIGFILE_UTIL_LINUX_TEMPFILE_H
