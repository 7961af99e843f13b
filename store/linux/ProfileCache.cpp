#include "store/linux/ProfileCache.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "configfile/ConfigFileError.h"
#include "store/linux/FileSystems.h"
#include "util/LastError.h"
#include "util/NameHash.h"
#include "util/NoDestructor.h"
#include "util/StampMargin.h"
#include "util/linux/Paths.h"
#include "util/linux/UniqueFd.h"

namespace store {

namespace {

// Whether the modification and the change time are older than the moment of reading by
// the margin (util/StampMargin.h) that lets the stamp vouch for the bytes.
bool IsTrusted(const FileStamp& stamp, std::int64_t loadedAt) {
  return std::max(stamp.modified, stamp.changed) < loadedAt - util::StampMarginNs(stamp.changed);
}

// How often a file that changed while it was read is read again before the call gives up
// on it (another program rewriting it without pause), unless the call's bound ends first.
constexpr int kReadAttempts = 5;
// The largest room kept spare for the next read of a changed file: beyond it, what a read
// saves is small beside the memory held.
constexpr std::size_t kMaxSpareBytes = std::size_t{8} << 20;

}  // namespace

void CachedProfile::Stamp(const struct stat& st, std::int64_t at) noexcept {
  stamp = FileStamp::Of(st);
  loadedAt = at;
  trusted = !stampless && IsTrusted(stamp, at);
  settled = false;
}

std::uint64_t CachedProfile::ContentHash() const {
  std::uint64_t hash = contentHash_.value.load(std::memory_order_relaxed);
  if (hash == 0) {
    hash = util::SipHash<1, 3>(util::NameHashKey(), bytes) | 1;
    contentHash_.value.store(hash, std::memory_order_relaxed);
  }
  return hash;
}

std::size_t CachedProfile::MemoryUsed() const {
  return sizeof(*this) + bytes.capacity() + index.MemoryUsed();
}

ProfileCache::Work::Work(ProfileCache& cache, std::string_view path, Deadline giveUpAt)
    : path_(path), giveUpAt_(giveUpAt), working_(cache.working_) {
  gate_ = cache.gates_.Enter(path, giveUpAt);
  if (!gate_.held()) return;
  const util::ShardedReaderLock lock(cache.mutex_);
  if (const auto it = cache.byPath_.find(path); it != cache.byPath_.end()) node_ = it->second;
}

const CachedProfile* ProfileCache::Work::profile() const {
  return node_ != nullptr ? &node_->profile : nullptr;
}

ProfileCache::ProfileCache(std::size_t maxEntries, std::size_t maxBytes, FileWatch* watch)
    : maxEntries_(maxEntries > 0 ? maxEntries : 1), maxBytes_(maxBytes), watch_(watch) {}

ProfileCache& ProfileCache::Shared() {
  // Never destroyed: objects destroyed while the process exits still call the store.
  static util::NoDestructor<ProfileCache> cache(32, std::size_t{64} << 20, &FileWatch::Shared());
  return *cache;
}

ProfileCache::Trust ProfileCache::TrustOf(const CachedProfile& cached,
                                          const struct stat& st) const {
  if (!S_ISREG(st.st_mode) || cached.stamp != FileStamp::Of(st) || cached.stampless) {
    return Trust::kNone;
  }
  if (cached.settled) return Trust::kFresh;
  // A write may still be landing its bytes behind the stamp: its notice tells when it ends.
  const bool watched = watch_ != nullptr && cached.watch.armed();
  if (watched && !watch_->Quiet(cached.watch)) return Trust::kNone;
  // The stamp vouches for bytes read a margin after their times (what any writer of that
  // moment has made shows in the stamp by then), and for the process's own bytes where any
  // later change, by whatever writer, makes a stamp of its own. Young bytes read from the
  // file are compared instead: a write through a shared mapping or by asynchronous I/O makes
  // no notice, and within one tick of a coarse clock no new stamp.
  if (!cached.trusted && !(cached.written && cached.changesShow)) return Trust::kNone;
  const std::int64_t landed =
      std::max(cached.stamp.modified, cached.stamp.changed) +
      std::chrono::duration_cast<std::chrono::nanoseconds>(kLandingTime).count();
  return !watched || WallClockNow() > landed ? Trust::kAged : Trust::kFresh;
}

const CachedProfile* ProfileCache::Hit(std::string_view path, const struct stat& st) const {
  const auto it = byPath_.find(path);
  if (it == byPath_.end()) return nullptr;
  // An entry whose stamps have grown old enough is handed to them by its path's Work, once.
  if (TrustOf(it->second->profile, st) != Trust::kFresh) return nullptr;
  // Written only when it changes: readers of one entry do not contend for its cache line.
  std::atomic<std::uint64_t>& used = it->second->used;
  if (used.load(std::memory_order_relaxed) != uses_) used.store(uses_, std::memory_order_relaxed);
  return &it->second->profile;
}

const CachedProfile* ProfileCache::Read(const std::string& path) {
  Work work(*this, path, std::chrono::steady_clock::now() + kFileLockWait);
  if (!work.held()) SetBusy();
  return work.held() ? Read(work) : nullptr;
}

void ProfileCache::SetBusy() noexcept {
  util::SetError(CONFIGFILE_LOCKED, "other calls of this process kept the file for the whole wait");
}

namespace {

// The outcome of a file that a read cannot take: `st` its stat, where it has one.
void SetUnreadable(int error, const char* what) noexcept {
  if (error == ENOENT) {
    util::SetError(CONFIGFILE_NOT_FOUND, "the file does not exist");
  } else {
    util::SetErrorOfErrno(error, what);
  }
}

}  // namespace

// Off the fast path (WithFile's Hit), which builds no string of the path.
const CachedProfile* ProfileCache::Read(Work& work) {
  const std::string path(work.path());
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (!exists || !S_ISREG(st.st_mode)) {
    if (!exists) {
      SetUnreadable(errno, "cannot read the file");
    } else {
      util::SetError(CONFIGFILE_SYSTEM, S_ISDIR(st.st_mode) ? "the file is a directory"
                                                            : "the file is no regular file");
    }
    Drop(work);
    return nullptr;
  }
  if (work.node_ != nullptr) {
    CachedProfile& cached = work.node_->profile;
    if (const Trust trust = TrustOf(cached, st); trust != Trust::kNone) {
      const util::WriterLock<util::ShardedSharedMutex> lock(mutex_);
      work.node_->used.store(++uses_, std::memory_order_relaxed);
      // Any write behind the stamp has landed: the stamp alone vouches from here on, and
      // the watch, whose notices need no more reading, goes.
      if (trust == Trust::kAged) {
        cached.settled = true;
        cached.watch.Reset();
      }
      return &cached;
    }
  }
  const util::UniqueFd fd = OpenFile(path, O_RDONLY);
  if (!fd.valid()) {
    if (errno == EACCES || errno == EPERM) {
      util::SetErrorOfErrno(errno, "the file is not readable");
    } else {
      SetUnreadable(errno, "cannot open the file");
    }
    return nullptr;
  }
  // A writer rewriting in place holds it exclusively.
  const FileLock lock(fd.get(), false, work.giveUpAt());
  if (!lock.held()) {
    SetLockError(errno);
    return nullptr;
  }
  return Load(work, fd.get(), nullptr);
}

const CachedProfile* ProfileCache::ReadLocked(Work& work, int fd, const struct stat& st) {
  return Load(work, fd, &st);
}

const CachedProfile* ProfileCache::Load(Work& work, int fd, const struct stat* known) {
  // An attempt is not begun when one as long as the last would end past the call's bound:
  // a file that grows all the while takes longer at each attempt.
  std::chrono::steady_clock::duration lastAttempt{};
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    const auto begun = std::chrono::steady_clock::now();
    if (attempt > 0 && begun + lastAttempt >= work.giveUpAt()) break;  // changing all the while
    const std::int64_t now = WallClockNow();
    struct stat before {};
    struct stat after {};
    if (attempt == 0 && known != nullptr) {
      before = *known;
    } else if (::fstat(fd, &before) != 0) {
      return Unloaded(work, errno, "cannot stat the file");
    }
    if (!S_ISREG(before.st_mode)) return Unloaded(work, EINVAL, "the file is no regular file");
    if (static_cast<std::uint64_t>(before.st_size) > kMaxIndexedSize) return TooLargeToRead(work);
    // The bytes of the cached entry, if they are the file's still, keep their index, so that
    // an entry of the file's stamp, which cannot vouch for it (a young file), is checked
    // without a parse (nor a copy of the file). A file of another stamp has most likely
    // changed: it is read once, whole, and compared only then. Bytes that another program
    // changed in a few lines have only those sections read again. All of it beside the
    // readers of the entry as it stands, which the cache's lock lets in meanwhile.
    const CachedProfile* cached = work.profile();
    // The entry's watch serves on where it stands on this very inode and no notice came for
    // it since: setting it again would cost more than the check (a path looked up in /proc).
    // Another inode of the same number cannot pass for it: the notice that a watched inode
    // is gone comes before its number is free again, and this inode, open as `fd`, had its
    // number when `before` was taken, before the check. Set before the bytes are read, so
    // that any change from here on makes a notice.
    const bool watched = watch_ != nullptr && cached != nullptr && cached->watch.armed() &&
                         cached->stamp.device == before.st_dev &&
                         cached->stamp.inode == before.st_ino && watch_->Quiet(cached->watch);
    // An entry that its stamp vouches for as it stands (the process's own bytes, say, where
    // every change makes a new stamp) needs no watch while its bytes prove the same: the
    // writer's comparison below only confirms it. Bytes read anew have one set first.
    const bool vouched = !watched && cached != nullptr && TrustOf(*cached, before) != Trust::kNone;
    // Asked once, where needed: for a new watch and for whether its stamps follow new bytes.
    std::optional<unsigned long> fileSystem;
    const auto fileSystemOf = [&] {
      return fileSystem ? *fileSystem : *(fileSystem = FileSystemOf(fd));
    };
    FileWatch::Ticket watch;
    const auto arm = [&] {
      if (watch_ != nullptr && !watched) {
        watch = watch_->Arm(fd, fileSystemOf(), util::DescriptorLinksAreTheKernels());
      }
    };
    if (!vouched) arm();
    const bool same = cached != nullptr && FileStamp::Of(before) == cached->stamp &&
                      static_cast<std::uint64_t>(before.st_size) == cached->bytes.size() &&
                      FileHolds(fd, cached->bytes);
    std::optional<CachedProfile> changed;
    if (!same) {
      if (vouched) arm();
      util::AlignedBytes bytes = TakeSpare(static_cast<std::size_t>(before.st_size));
      if (!ReadWholeFile(fd, bytes)) return Unloaded(work, errno, "cannot read the file");
      if (bytes.size() > kMaxIndexedSize) return TooLargeToRead(work);
      changed.emplace(Changed(cached, std::move(bytes)));
      changed->stampless = !StampsFollowContent(fileSystemOf());
    }
    if (::fstat(fd, &after) != 0) return Unloaded(work, errno, "cannot stat the file");
    lastAttempt = std::chrono::steady_clock::now() - begun;
    if (FileStamp::Of(before) != FileStamp::Of(after)) continue;
    if (!changed) {
      // Still what its stamp vouches for: kept as it is.
      if (vouched) return cached;
      // The same bytes: only the stamp and the watch are new.
      const util::WriterLock<util::ShardedSharedMutex> lock(mutex_);
      CachedProfile& kept = work.node_->profile;
      kept.Stamp(after, now);
      kept.written = false;  // read, as bytes of the file now are
      if (!watched) kept.watch = std::move(watch);
      return &kept;
    }
    if (watched) {
      // The entry's watch goes over to its new content (under the cache's lock: its readers
      // ask it).
      const util::WriterLock<util::ShardedSharedMutex> lock(mutex_);
      watch = std::move(work.node_->profile.watch);
    }
    return Publish(work, std::move(*changed), after, now, std::move(watch));
  }
  util::SetError(CONFIGFILE_LOCKED, "the file kept changing while it was read");
  Drop(work);
  return nullptr;
}

const CachedProfile* ProfileCache::Unloaded(Work& work, int error, const char* what) {
  util::SetErrorOfErrno(error, what);
  Drop(work);
  return nullptr;
}

const CachedProfile* ProfileCache::TooLargeToRead(Work& work) {
  util::SetError(CONFIGFILE_SYSTEM, "the file is larger than " + std::to_string(kMaxIndexedSize) +
                                        " bytes, the most that a read takes");
  Drop(work);
  return nullptr;
}

CachedProfile ProfileCache::Changed(const CachedProfile* cached, util::AlignedBytes bytes) {
  if (cached != nullptr) {
    ProfileIndex index = cached->index;
    if (index.TakeChange(cached->bytes, bytes))
      return CachedProfile(std::move(bytes), std::move(index));
  }
  return CachedProfile(std::move(bytes));
}

util::AlignedBytes ProfileCache::TakeSpare(std::size_t size) {
  util::AlignedBytes room;
  const util::WriterLock<util::ShardedSharedMutex> lock(mutex_);
  // The spare room of a file of about this size, not one that would waste much.
  if (spare_.capacity() > size && spare_.capacity() / 2 <= size + 4096) room.swap(spare_);
  spare_ = util::AlignedBytes();
  return room;
}

const CachedProfile* ProfileCache::Publish(Work& work, CachedProfile profile, const struct stat& st,
                                           std::int64_t at, FileWatch::Ticket&& watch) noexcept {
  profile.Stamp(st, at);
  profile.watch = std::move(watch);
  // Settled at once where its stamp, with no watch, vouches for it alone already (the
  // process's own bytes where every change makes a new stamp, say): its first read is then
  // served as any other.
  if (!profile.watch.armed() && TrustOf(profile, st) == Trust::kAged) profile.settled = true;
  // What the entry held, and the entries evicted, go after the lock is released: freeing a
  // large file's memory takes a while.
  std::optional<CachedProfile> replaced;
  std::vector<std::shared_ptr<Node>> evicted;
  try {
    evicted.reserve(maxEntries_ + 1);
  } catch (const std::bad_alloc&) {
    // Evicted under the lock, then.
  }
  const util::WriterLock<util::ShardedSharedMutex> lock(mutex_);
  if (work.node_ != nullptr) {
    replaced.emplace(std::move(work.node_->profile));
    work.node_->profile = std::move(profile);
    if (replaced->bytes.capacity() <= kMaxSpareBytes) spare_.swap(replaced->bytes);
  } else {
    try {
      work.node_ = std::make_shared<Node>(std::string(work.path()), std::move(profile));
    } catch (const std::bad_alloc&) {
      return nullptr;  // uncached: the next call reads the file
    }
  }
  work.node_->used.store(++uses_, std::memory_order_relaxed);
  try {
    // Back in its place if the cache let it go meanwhile.
    byPath_.emplace(work.node_->path, work.node_);
  } catch (const std::bad_alloc&) {
    // Valid for the caller, who holds it; the next call reads the file.
  }
  Trim(evicted);
  return &work.node_->profile;
}

void ProfileCache::Drop(Work& work) noexcept {
  std::shared_ptr<Node> gone;  // freed after the lock is released
  const util::WriterLock<util::ShardedSharedMutex> lock(mutex_);
  if (const auto it = byPath_.find(work.path()); it != byPath_.end()) {
    gone = std::move(it->second);
    byPath_.erase(it);
  }
  work.node_.reset();
}

void ProfileCache::Trim(std::vector<std::shared_ptr<Node>>& evicted) noexcept {
  // The spare room goes before any entry does.
  if (MemoryHeld() > maxBytes_) spare_ = util::AlignedBytes();
  while (byPath_.size() > 1 && (byPath_.size() > maxEntries_ || MemoryHeld() > maxBytes_)) {
    const auto oldest =
        std::min_element(byPath_.begin(), byPath_.end(), [](const auto& a, const auto& b) {
          return a.second->used.load(std::memory_order_relaxed) <
                 b.second->used.load(std::memory_order_relaxed);
        });
    // An entry of a call at work stays that call's until it is done.
    if (evicted.size() < evicted.capacity()) evicted.push_back(std::move(oldest->second));
    byPath_.erase(oldest);
  }
}

std::size_t ProfileCache::MemoryUsed() const {
  const util::ShardedReaderLock lock(mutex_);
  return MemoryHeld();
}

std::size_t ProfileCache::MemoryHeld() const {
  std::size_t total = 0;
  for (const auto& [path, node] : byPath_)
    total += node->path.capacity() + node->profile.MemoryUsed();
  // A string's own inline room is no heap byte.
  return total + (spare_.capacity() > util::AlignedBytes().capacity() ? spare_.capacity() : 0);
}

// With the file work lock held exclusively no call holds a gate, or waits for one.
void ProfileCache::LockForFork() {
  working_.lock();
  mutex_.lock();
}

void ProfileCache::UnlockInParent() {
  mutex_.unlock();
  working_.unlock();
}

void ProfileCache::UnlockInChild() {
  if (watch_ != nullptr) watch_->CloseInChild();
  mutex_.ResetInChild();
  working_.ResetInChild();
}

}  // namespace store
