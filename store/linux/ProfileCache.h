// ProfileCache: the process-wide cache of parsed profile files, keyed by the path a caller
// gives. Every use revalidates an entry with one stat(2): a change by another process or an
// editor is seen at the next call, and an unchanged file is not parsed again.
//
// The stat vouches for the cached bytes only when nothing in it can hide a change: device,
// inode and size, the modification time (which any writer may set back, as `cp -p` does) and
// the change time (which no writer can set), both older than the file system's clock tick
// when the bytes were read. A younger file is vouched for instead by a change notice watch
// on its inode (FileWatch), set before its bytes were read or before the process's own new
// file took its place (where no stamp tells a write begun on that file: NewFileCheck), as
// long as no notice has come. An entry that neither vouches for is
// read again (cheap) and compared with the cached bytes, and re-parsed only when they differ.
// The stat is taken before the bytes are read and again after; the bytes count only when
// both agree, so a change during the read is never hidden under the later stat.
// A writer never starts from a vouched-for entry: under its lock it compares the bytes.
// Bounded in entries and bytes, least recently used out.
//
// Locks, in the order in which a call takes them: the file work lock (held shared by every
// call that works on a file, exclusively only around fork()), the gate of the call's path
// (PathGates: one call at a time works on one file), and the cache's own lock, held shared
// by the reads that the cache vouches for and exclusively only for moments, to publish what
// a call read or wrote. No call holds the cache's lock while it waits for a file, reads it,
// indexes it or writes it: another file's trouble never holds up a cached read. (A cached
// read may read the lines of the one section it asks for, in memory, as a listing of that
// section does: each section of a file read from disk is indexed at its first use.)
#ifndef CONFIGFILE_STORE_PROFILECACHE_H
#define CONFIGFILE_STORE_PROFILECACHE_H

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/ProfileStore.h"
#include "store/linux/FileWatch.h"
#include "store/linux/PathGates.h"
#include "store/linux/ProfileFile.h"
#include "store/linux/ProfileIndex.h"
#include "util/AlignedBytes.h"
#include "util/Mutex.h"
#include "util/ThreadAnnotations.h"
#include "util/linux/ShardedSharedMutex.h"
#include "util/linux/SharedMutex.h"

namespace store {

// How long after its stamp a write may still be landing its bytes: a write sets the file's
// times before it copies its bytes, and one whose source faults slowly (a page that is
// swapped out, a mapping served by userfaultfd) copies them long after. Until then the stamp
// vouches for bytes only together with a quiet watch, whose notice comes when the write ends.
inline constexpr std::chrono::seconds kLandingTime{5};

// One file's bytes as last read or written, with their index. Once in the cache it changes
// only under the cache's lock held exclusively, by the call that holds its path's gate.
struct CachedProfile {
  explicit CachedProfile(util::AlignedBytes content) : bytes(std::move(content)), index(bytes) {}
  // `content` with `indexed`, an index of exactly those bytes.
  CachedProfile(util::AlignedBytes content, ProfileIndex indexed)
      : bytes(std::move(content)), index(std::move(indexed)) {}

  // Records `st`, which describes the file holding exactly `bytes`, and `loadedAt`, the
  // clock before `st` was taken.
  void Stamp(const struct stat& st, std::int64_t loadedAt) noexcept;
  std::size_t MemoryUsed() const;
  // The lookups of `index` in `bytes`.
  IndexedBytes Indexed() const { return {bytes, index}; }
  // A hash of `bytes` under the process's key, never 0: made at its first use, by whichever
  // reader asks (the bytes of an entry stay as they are while it is read).
  std::uint64_t ContentHash() const;

  util::AlignedBytes bytes;  // aligned: the kernel copies into aligned storage fastest
  ProfileIndex index;
  FileStamp stamp;
  std::int64_t loadedAt = 0;  // WallClockNow() before the bytes were read or written
  bool trusted = false;       // modified and changed clearly before loadedAt: the stamp vouches
                              // for the bytes
  bool stampless = false;     // on a file system whose stamps do not follow the content:
                              // nothing vouches, the bytes are compared at every read
  bool written = false;       // the process's own bytes, whole in the file when stamped, and
                              // no other write begun on it before (NewFileCheck)
  bool changesShow = false;   // every change after the stamp was taken makes a new stamp
  bool settled = false;       // the stamp alone vouches: any write behind it has landed
  FileWatch::Ticket watch;    // armed on the inode before `bytes` were read from or written to it

 private:
  // ContentHash's, 0 until made; moved along with the bytes.
  struct Hash {
    Hash() = default;
    Hash(Hash&& other) noexcept : value(other.value.load(std::memory_order_relaxed)) {}
    Hash& operator=(Hash&& other) noexcept {
      value.store(other.value.load(std::memory_order_relaxed), std::memory_order_relaxed);
      return *this;
    }
    mutable std::atomic<std::uint64_t> value{0};
  } contentHash_;
};

class ProfileCache {
  struct Node;

 public:
  using Deadline = std::chrono::steady_clock::time_point;

  // At most `maxEntries` (at least 1) files and, beyond the most recent one, `maxBytes`.
  // Young files are vouched for by `watch`'s notices; without one, by comparing their bytes.
  ProfileCache(std::size_t maxEntries, std::size_t maxBytes, FileWatch* watch = nullptr);
  ProfileCache(const ProfileCache&) = delete;
  ProfileCache& operator=(const ProfileCache&) = delete;

  // The one cache of the process, never destroyed (a CConfigFile destroyed at exit still
  // flushes through the store).
  static ProfileCache& Shared();

  // Sets the thread's outcome for a call whose Work was not held within its bound.
  static void SetBusy() noexcept;

  // The right of one call to work on the file at one path: the file work lock held shared
  // and the path's gate, both awaited until the call's bound; held() is false when the bound
  // ran out first. While held, the path's entry (profile()) is the caller's to read without
  // the cache's lock: only the holder of the gate changes it, and it stays valid while held
  // even if the cache lets it go.
  class Work {
   public:
    Work(ProfileCache& cache, std::string_view path, Deadline giveUpAt);
    Work(const Work&) = delete;
    Work& operator=(const Work&) = delete;

    bool held() const { return gate_.held(); }
    std::string_view path() const { return path_; }
    Deadline giveUpAt() const { return giveUpAt_; }
    // The path's entry as the cache holds it now, or null.
    const CachedProfile* profile() const;

   private:
    friend class ProfileCache;
    std::string_view path_;
    Deadline giveUpAt_;
    std::shared_lock<util::SharedMutex> working_;
    PathGates::Held gate_;
    std::shared_ptr<Node> node_;
  };

  // Calls `use` with the file at `path` as Read gives it, and returns what it returns. The
  // file's stat is taken before any lock; when it vouches for the cached entry, `use` runs
  // under the cache's lock held shared, beside the other threads' reads; otherwise holding
  // the path's Work, through Read (with null when the call's bound ran out first).
  template <typename Use>
  auto WithFile(const char* path, Use&& use) {
    struct stat st {};
    if (::stat(path, &st) == 0) {
      const util::ShardedReaderLock lock(mutex_);
      if (const CachedProfile* hit = Hit(path, st)) return use(hit);
    }
    Work work(*this, path, std::chrono::steady_clock::now() + kFileLockWait);
    if (!work.held()) SetBusy();
    return use(work.held() ? Read(work) : nullptr);
  }

  // The file of `work`'s path as it is now: from the cache when its stat shows it unchanged,
  // else read under a shared file lock. Null when it is missing, no regular file, unreadable,
  // too big to index, locked by another writer until the work's bound, or changing all the
  // while it is read, and the thread's outcome (util/LastError.h) says which. Valid while
  // `work` is held.
  const CachedProfile* Read(Work& work);
  // For one thread's use (tests): Read under a Work of its own; valid until the next call
  // that changes the cache.
  const CachedProfile* Read(const std::string& path);

  // For a writer holding `fd` (the file of `work`'s path) locked exclusively, `st` its fstat
  // since the lock was taken: the file's current content, compared with the cached bytes
  // (never vouched for by a stamp or a watch, which a write through a shared mapping passes
  // by) and read again when they differ; its `stamp` is what the file's stat was when the
  // bytes were read. Null when unreadable. Valid while `work` is held.
  const CachedProfile* ReadLocked(Work& work, int fd, const struct stat& st);

  // Makes `profile`, the file's content as `st` describes it from `at` on, the entry of
  // `work`'s path, with `watch` armed on that file before the content was read or written.
  // Cannot fail: where the cache cannot take it, the path has no entry. Valid while `work`
  // is held.
  const CachedProfile* Publish(Work& work, CachedProfile profile, const struct stat& st,
                               std::int64_t at, FileWatch::Ticket&& watch) noexcept;
  // Forgets the entry of `work`'s path.
  void Drop(Work& work) noexcept;

  // Heap bytes held by all entries and the spare room for a read.
  std::size_t MemoryUsed() const;

  // Around fork(): every lock of the cache taken, waiting for the file work in progress,
  // so that the child inherits none held by a thread that it lacks.
  void LockForFork() ACQUIRE(working_, mutex_);
  void UnlockInParent() RELEASE(working_, mutex_);
  void UnlockInChild() RELEASE(working_, mutex_);

 private:
  struct Node {
    Node(std::string p, CachedProfile f) : path(std::move(p)), profile(std::move(f)) {}
    const std::string path;
    CachedProfile profile;
    // When it was last used, on the clock of uses_: set by shared readers too.
    std::atomic<std::uint64_t> used{0};
  };
  enum class Trust { kNone, kFresh, kAged };
  // The one rule of whether `st`, the file's stat now, vouches for the cached bytes: kNone
  // when they must be compared with the file; kFresh when the stamp vouches (with a quiet
  // watch while a write may still be landing behind it); kAged when it vouches and any such
  // write has landed, so that it vouches alone from now on (settled, by the path's Work).
  Trust TrustOf(const CachedProfile& cached, const struct stat& st) const;
  // Under the lock held shared: the entry of `path` if `st` vouches for it as it is, without
  // changing it; null when it must be read or checked again under its path's Work.
  const CachedProfile* Hit(std::string_view path, const struct stat& st) const
      REQUIRES_SHARED(mutex_);
  // Reads the file open as `fd` under its lock; `known`, if given, is its fstat taken since.
  const CachedProfile* Load(Work& work, int fd, const struct stat* known);
  // Drop the entry of a file that Load cannot take, with the thread's outcome saying why
  // (a system call's `error` while doing `what`, or a file too large); null.
  const CachedProfile* Unloaded(Work& work, int error, const char* what);
  const CachedProfile* TooLargeToRead(Work& work);
  // The content `bytes`, just read from the file, makes of the cached `cached` (null when
  // there is none): its index taken along where only some sections differ.
  static CachedProfile Changed(const CachedProfile* cached, util::AlignedBytes bytes);
  // Room for the bytes of a file of `size`: the spare room when it is about that size.
  util::AlignedBytes TakeSpare(std::size_t size);
  // Evicts down to the bounds, the most recently used entry aside, into `evicted` as far
  // as its room goes (to be freed after the lock is released).
  void Trim(std::vector<std::shared_ptr<Node>>& evicted) noexcept REQUIRES(mutex_);
  // MemoryUsed, under the lock.
  std::size_t MemoryHeld() const REQUIRES_SHARED(mutex_);

  const std::size_t maxEntries_, maxBytes_;
  FileWatch* const watch_;
  util::SharedMutex working_;  // the file work lock
  PathGates gates_;
  // Guards everything below, and the entries; sharded: every cached read takes it shared.
  mutable util::ShardedSharedMutex mutex_;
  // Ticks at each use under the exclusive lock; shared readers stamp an entry with its value,
  // so that the least recently used goes first without readers writing a shared counter.
  std::uint64_t uses_ GUARDED_BY(mutex_) = 0;
  std::unordered_map<std::string_view, std::shared_ptr<Node>> byPath_ GUARDED_BY(mutex_);
  // The room of the bytes that a foreign change replaced last (up to 8 MiB), which the next
  // read of a changed file of about that size takes: its pages are in place and need no
  // filling.
  util::AlignedBytes spare_ GUARDED_BY(mutex_);
};

}  // namespace store

#endif  // CONFIGFILE_STORE_PROFILECACHE_H
