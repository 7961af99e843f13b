// ProfileFile: the Linux file work of the profile store: descriptors, advisory locks, whole
// reads, atomic replacement, creation and flushing. Errors are results (false, -1), never
// exceptions; std::bad_alloc passes through, with every descriptor closed and every
// temporary file removed on the way out.
#ifndef CONFIGFILE_STORE_PROFILEFILE_H
#define CONFIGFILE_STORE_PROFILEFILE_H

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "store/ProfileStore.h"
#include "store/linux/FileWatch.h"
#include "util/AlignedBytes.h"
#include "util/linux/Paths.h"
#include "util/linux/UniqueFd.h"

namespace store {

// Holds the advisory locks of an open file until destroyed: a flock(2) lock and, where the
// file system has them, a record lock of the whole file (an open-file-description lock),
// so that programs that lock with flock, fcntl or lockf all wait for it. Both belong to the
// open file, so closing some other descriptor of the same file does not drop them.
class FileLock {
 public:
  // Waits for the locks, shared (readers) or exclusive (writers), both together until
  // `giveUpAt` (kFileLockWait from now, unless a caller's own bound ends sooner); held()
  // tells whether they were taken.
  FileLock(int fd, bool exclusive,
           std::chrono::steady_clock::time_point giveUpAt = std::chrono::steady_clock::now() +
                                                            kFileLockWait);
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  bool held() const { return held_; }

 private:
  int fd_;
  bool held_;
  bool recordLocked_ = false;
};

// Sets the thread's outcome (util/LastError.h) for a FileLock that was not held, its errno
// `error`: held by another program for the whole wait, or refused.
void SetLockError(int error) noexcept;

// What one stat(2) says about a file's identity and content; equal stamps of a file that
// was not changed within its file system's clock tick mean equal content.
struct FileStamp {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modified = 0, changed = 0;  // ns since the epoch

  static FileStamp Of(const struct stat& st);
  bool operator==(const FileStamp& other) const;
  bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

// The real-time clock, in ns since the epoch: the clock of files' modification times.
std::int64_t WallClockNow();

// Opens `path`, closed on exec and never waiting for a FIFO's other end; an invalid
// descriptor and errno on failure.
util::UniqueFd OpenFile(const std::string& path, int flags);

// Reads the whole file from its start into `bytes` (AlignedBytes for what is kept, so that
// the kernel's copy lands on an aligned start; a std::string, whose storage starts where
// malloc put it, for a caller that needs one); false on a read error.
template <typename Bytes>
bool ReadWholeFile(int fd, Bytes& bytes);
// Whether the file holds exactly `bytes` (false also on a read error), read a piece at a
// time: the common check of a cached file costs no buffer of the file's size.
bool FileHolds(int fd, std::string_view bytes);

enum class WriteResult { kDone, kFailed, kExists };

// What the cache needs to know of a new file that a write puts in place: whether a write of
// another program may still land bytes in it behind the stamp that `st` gives. Where every
// change makes a new stamp (ChangesShowInStamps), a write that began on the new file after
// its bytes were in shows as a new modification time (a write sets the times before it copies
// its bytes): its stat before it got a name and after the rename are compared, and no watch
// is needed. Elsewhere a watch is armed on it before it takes the old one's place.
struct NewFileCheck {
  explicit NewFileCheck(unsigned long type) : fileSystem(type) {}

  unsigned long fileSystem;  // the type of the new file's file system (FileSystemOf)
  FileWatch::Ticket watch;   // armed where the stamps do not tell
  bool touched = false;      // a write began on the new file before its last stat: its bytes
                             // are to be compared with the process's own
};

// Writes `bytes` over the regular file at `location` (open for reading and writing as `fd`,
// described by `st`, locked exclusively by the caller). A new file replaces it, whole, in
// one rename, where that file can carry all the old one carries: one name (no other hard
// link), the owner and group, the permission bits, the ACL and the other extended
// attributes. Otherwise, and where the directory does not let us create the new file or
// replace the old one (another user's file in a sticky directory), the file is rewritten in
// place through `fd`, so that it keeps them all. On kDone `st` describes the file now at
// `location`. With `check`, a replacement by a new file tells what NewFileCheck says of it
// (a rewrite in place leaves it as it was); its file system is the old file's, which a new
// file that takes its place shares.
WriteResult ReplaceFile(const util::FileLocation& location, int fd, struct stat& st,
                        std::string_view bytes, NewFileCheck* check = nullptr);

// Creates the file at `location`, where nothing stood, holding `bytes` (mode 0666 less the
// umask), whole or not at all: kExists when something appeared there meanwhile. On kDone
// `st` describes the new file, and `check`, if given, what NewFileCheck says of it (its file
// system that of the location's directory).
WriteResult CreateFile(const util::FileLocation& location, struct stat& st, std::string_view bytes,
                       NewFileCheck* check = nullptr);

// Makes the regular file at `path` and its directory entry durable; false when there is no
// such file, or no way to it that LocateFile allows, or it cannot be flushed.
bool FlushFile(const std::string& path);

}  // namespace store

#endif  // CONFIGFILE_STORE_PROFILEFILE_H
