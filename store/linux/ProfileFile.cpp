#include "store/linux/ProfileFile.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>

#include "configfile/ConfigFileError.h"
#include "store/linux/FileSystems.h"
#include "util/AlignedBytes.h"
#include "util/LastError.h"
#include "util/linux/TempFile.h"

namespace store {

namespace {

constexpr std::chrono::microseconds kMaxPause{1000};

bool WriteAll(int fd, std::string_view bytes, off_t at) {
  while (!bytes.empty()) {
    const ssize_t n =
        util::RetryOnInterrupt([&] { return ::pwrite(fd, bytes.data(), bytes.size(), at); });
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
    at += n;
  }
  return true;
}

// Reserves disk space for `size` bytes without growing the file, where the file system
// can; elsewhere grows it (with zero bytes) before any byte is overwritten.
bool ReserveSpace(int fd, off_t size) {
  if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0) return true;
  return errno == EOPNOTSUPP && ::posix_fallocate(fd, 0, size) == 0;
}

// The in-place fallback: not atomic against a crash, but readers wait for the writer's
// lock. Space is reserved first, so a full disk fails before any byte is overwritten.
// Shorter content is first written padded with line breaks to the old length, so that a
// writer killed before the truncation leaves blank lines behind, never the old file's tail.
WriteResult RewriteInPlace(int fd, struct stat& st, std::string_view bytes) {
  if ((::fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDWR) return WriteResult::kFailed;
  const off_t size = static_cast<off_t>(bytes.size());
  if (size > st.st_size && !ReserveSpace(fd, size)) return WriteResult::kFailed;
  std::string padded;
  if (size < st.st_size) {
    padded.reserve(static_cast<std::size_t>(st.st_size));
    padded.append(bytes).append(static_cast<std::size_t>(st.st_size - size), '\n');
    bytes = padded;
  }
  if (!WriteAll(fd, bytes, 0) ||
      util::RetryOnInterrupt([&] { return ::ftruncate(fd, size); }) != 0 || ::fsync(fd) != 0 ||
      ::fstat(fd, &st) != 0) {
    return WriteResult::kFailed;
  }
  return WriteResult::kDone;
}

// Tries `take` again and again until it succeeds, fails for another reason than a lock held
// elsewhere, or `giveUpAt` passes, at short intervals that grow to a millisecond: short enough that
// a lock freed between two writes of a busy writer is soon taken. Neither kind of lock can wait for
// a bounded time by itself.
template <typename Take>
bool TakeBefore(std::chrono::steady_clock::time_point giveUpAt, Take take) {
  for (auto pause = std::chrono::microseconds(20);; pause = std::min(2 * pause, kMaxPause)) {
    if (util::RetryOnInterrupt(take) == 0) return true;
    if ((errno != EWOULDBLOCK && errno != EAGAIN && errno != EACCES) ||
        std::chrono::steady_clock::now() >= giveUpAt) {
      return false;
    }
    std::this_thread::sleep_for(pause);
  }
}

// A record lock of the whole file, of `type` (F_RDLCK, F_WRLCK, F_UNLCK).
struct flock WholeFile(short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 0;  // to the end, however far the file grows
  return range;
}

}  // namespace

// Both kinds of advisory lock, so that writers of either family exclude ours: flock first
// (every process of the library takes them in this order), then the record lock. The record
// lock is an open-file-description lock: unlike a classic fcntl lock it belongs to the open
// file, as flock does, so closing another descriptor of the file in this process keeps it,
// and threads of one process exclude each other. It still conflicts with the classic fcntl
// and lockf locks of other programs. A file system that has no record locks (or a
// descriptor opened without the access the lock's kind needs) keeps the flock lock alone.
FileLock::FileLock(int fd, bool exclusive, std::chrono::steady_clock::time_point giveUpAt)
    : fd_(fd), held_(false) {
  const int operation = (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  if (!TakeBefore(giveUpAt, [&] { return ::flock(fd, operation); })) return;
  struct flock range = WholeFile(exclusive ? F_WRLCK : F_RDLCK);
  // A classic record lock (fcntl F_SETLK, lockf) of this very process, held on another of
  // its descriptors, conflicts with the open file's lock and would never be released while
  // the call waits for it: the call goes on under the flock lock alone.
  bool ownClassicLock = false;
  const auto takeRecordLock = [&] {
    if (::fcntl(fd, F_OFD_SETLK, &range) == 0) return 0;
    const int error = errno;
    struct flock holder = WholeFile(range.l_type);
    if ((error == EAGAIN || error == EACCES) && ::fcntl(fd, F_OFD_GETLK, &holder) == 0 &&
        holder.l_type != F_UNLCK && holder.l_pid == ::getpid()) {
      ownClassicLock = true;
      return 0;
    }
    errno = error;
    return -1;
  };
  if (TakeBefore(giveUpAt, takeRecordLock)) {
    recordLocked_ = !ownClassicLock;
  } else if (errno != EINVAL && errno != ENOLCK && errno != EOPNOTSUPP && errno != EBADF) {
    ::flock(fd, LOCK_UN);  // busy for the whole wait, or failed
    return;
  }
  held_ = true;
}

void SetLockError(int error) noexcept {
  if (error == EWOULDBLOCK || error == EAGAIN || error == EACCES) {
    util::SetError(CONFIGFILE_LOCKED, "another program held the file's lock for the whole wait");
  } else {
    util::SetErrorOfErrno(error, "cannot lock the file");
  }
}

FileLock::~FileLock() {
  if (recordLocked_) {
    struct flock range = WholeFile(F_UNLCK);
    ::fcntl(fd_, F_OFD_SETLK, &range);
  }
  if (held_) ::flock(fd_, LOCK_UN);
}

namespace {

// A file time in ns since the epoch, saturated: a writer may set a modification time far
// beyond what 64 bits of nanoseconds hold.
std::int64_t Nanoseconds(const timespec& time) {
  constexpr std::int64_t kNs = 1000000000;
  constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / kNs - 1;
  const std::int64_t seconds = std::clamp<std::int64_t>(time.tv_sec, -kMaxSeconds, kMaxSeconds);
  return seconds * kNs + time.tv_nsec;
}

}  // namespace

FileStamp FileStamp::Of(const struct stat& st) {
  FileStamp stamp;
  stamp.device = static_cast<std::uint64_t>(st.st_dev);
  stamp.inode = static_cast<std::uint64_t>(st.st_ino);
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  stamp.modified = Nanoseconds(st.st_mtim);
  stamp.changed = Nanoseconds(st.st_ctim);
  return stamp;
}

bool FileStamp::operator==(const FileStamp& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         modified == other.modified && changed == other.changed;
}

std::int64_t WallClockNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

util::UniqueFd OpenFile(const std::string& path, int flags) {
  return util::UniqueFd(
      util::RetryOnInterrupt([&] { return ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK); }));
}

template <typename Bytes>
bool ReadWholeFile(int fd, Bytes& bytes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  // One byte more than the size, so that a file that did not grow is read in one call
  // and its end seen in the next.
  bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t length = 0;
  for (;;) {
    if (length == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t n = util::RetryOnInterrupt([&] {
      return ::pread(fd, &bytes[length], bytes.size() - length, static_cast<off_t>(length));
    });
    if (n < 0) return false;
    if (n == 0) break;
    length += static_cast<std::size_t>(n);
  }
  bytes.resize(length);
  return true;
}

template bool ReadWholeFile(int fd, util::AlignedBytes& bytes);
template bool ReadWholeFile(int fd, std::string& bytes);

bool FileHolds(int fd, std::string_view bytes) {
  constexpr std::size_t kPiece = std::size_t{256} << 10;
  // One byte more than is left, so that the end of a file that did not grow is seen too.
  const auto piece = util::AlignedBuffer(std::min(bytes.size(), kPiece) + 1);
  for (std::size_t at = 0;;) {
    const std::size_t want = std::min(bytes.size() - at, kPiece) + 1;
    const ssize_t n = util::RetryOnInterrupt(
        [&] { return ::pread(fd, piece.get(), want, static_cast<off_t>(at)); });
    if (n < 0) return false;
    const auto got = static_cast<std::size_t>(n);
    if (got > bytes.size() - at || std::memcmp(piece.get(), bytes.data() + at, got) != 0) {
      return false;
    }
    if (got == 0) return at == bytes.size();
    at += got;
  }
}

namespace {

// Before a new file that `before` describes (its stat after its last byte was written) gets a
// name: whether its stamps will tell a write that begins on it from now on, and if not, the
// watch armed on it.
bool StampsWillTell(util::TempFile& temp, const struct stat& before, NewFileCheck* check) {
  if (check == nullptr) return false;
  if (ChangesShowInStamps(check->fileSystem, before)) return true;
  check->watch =
      FileWatch::Shared().Arm(temp.fd(), check->fileSystem, temp.descriptorLinksAreTheKernels());
  return false;
}

// Whether a write began on the new file between `before` and `after`, its stats before it got
// a name and after it took its place: one sets a new modification time, and a name or a rename
// only a new change time.
bool Touched(const struct stat& before, const struct stat& after) {
  return before.st_dev != after.st_dev || before.st_ino != after.st_ino ||
         before.st_size != after.st_size || before.st_mtim.tv_sec != after.st_mtim.tv_sec ||
         before.st_mtim.tv_nsec != after.st_mtim.tv_nsec;
}

}  // namespace

WriteResult ReplaceFile(const util::FileLocation& location, int fd, struct stat& st,
                        std::string_view bytes, NewFileCheck* check) {
  // A new file would leave the other names of this one with the old content.
  if (st.st_nlink != 1) return RewriteInPlace(fd, st, bytes);
  util::TempFile temp(location, 0600);  // private until it has the file's own attributes
  if (!temp.valid()) {
    return errno == EACCES || errno == EPERM ? RewriteInPlace(fd, st, bytes) : WriteResult::kFailed;
  }
  if (!WriteAll(temp.fd(), bytes, 0)) return WriteResult::kFailed;
  // After the bytes, since a write clears set-id bits and capabilities. A writer who may not
  // give the new file all the old one has (not root, another user's file) keeps the old one.
  if (!temp.TakeAttributesOf(fd, st)) return RewriteInPlace(fd, st, bytes);
  if (::fsync(temp.fd()) != 0) return WriteResult::kFailed;
  // Told or watched from before it takes the file's place, where a write that began on it
  // could land its bytes unnoticed. (Should its file system differ from the file's, the
  // rename fails.)
  const struct stat before = *temp.status();
  const bool stampsTell = StampsWillTell(temp, before, check);
  if (!temp.Replace()) {
    // Another user's file in a sticky directory may be written but not replaced, nor a file
    // mounted over the entry on its own (a container's file volume: EBUSY, or EXDEV where
    // the mount is of another file system).
    return errno == EPERM || errno == EACCES || errno == EBUSY || errno == EXDEV
               ? RewriteInPlace(fd, st, bytes)
               : WriteResult::kFailed;
  }
  if (::fstat(temp.fd(), &st) != 0) return WriteResult::kFailed;
  if (stampsTell) check->touched = Touched(before, st);
  return WriteResult::kDone;
}

WriteResult CreateFile(const util::FileLocation& location, struct stat& st, std::string_view bytes,
                       NewFileCheck* check) {
  util::TempFile temp(location, 0666);
  struct stat before {};
  if (!temp.valid() || !WriteAll(temp.fd(), bytes, 0) || ::fsync(temp.fd()) != 0 ||
      (check != nullptr && ::fstat(temp.fd(), &before) != 0)) {
    return WriteResult::kFailed;
  }
  const bool stampsTell = StampsWillTell(temp, before, check);
  // Put into place only if nothing is there: a writer that raced us keeps its file, and a
  // link that appeared meanwhile is located again, never written through.
  if (!temp.PlaceNew()) return errno == EEXIST ? WriteResult::kExists : WriteResult::kFailed;
  if (::fstat(temp.fd(), &st) != 0) return WriteResult::kFailed;
  if (stampsTell) check->touched = Touched(before, st);
  return WriteResult::kDone;
}

bool FlushFile(const std::string& path) {
  util::FileLocation location;
  if (!util::LocateFile(path, location)) return false;
  const util::UniqueFd fd = location.OpenRegular(O_RDONLY);
  return fd.valid() && ::fsync(fd.get()) == 0 && location.SyncDirectory();
}

}  // namespace store
