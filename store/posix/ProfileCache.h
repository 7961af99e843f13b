// ProfileCache: the process-wide cache of parsed profile files, keyed by the path a caller
// gives. Every use revalidates an entry with one stat(2): a change by another process or an
// editor is seen at the next call, and an unchanged file is not parsed again.
//
// The stat vouches for the cached bytes only when nothing in it can hide a change: device,
// inode and size, the modification time (which any writer may set back, as `cp -p` does) and
// the change time (which no writer can set), both older than the file system's clock tick
// when the bytes were read. A younger file is vouched for instead by a change notice watch
// on its inode (FileWatch), set before its bytes were read or before the process's own new
// file took its place, as long as no notice has come. An entry that neither vouches for is
// read again (cheap) and compared with the cached bytes, and re-parsed only when they differ.
// The stat is taken before the bytes are read and again after; the bytes count only when
// both agree, so a change during the read is never hidden under the later stat.
// A writer never starts from a vouched-for entry: under its lock it compares the bytes.
// Bounded in entries and bytes, least recently used out.
#ifndef CONFIGFILE_STORE_PROFILECACHE_H
#define CONFIGFILE_STORE_PROFILECACHE_H

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <list>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "store/posix/FileWatch.h"
#include "store/posix/ProfileFile.h"
#include "store/posix/ProfileIndex.h"
#include "util/posix/SharedMutex.h"

namespace store {

// One file's bytes as last read or written, with their index.
struct CachedProfile {
  explicit CachedProfile(std::string content) : bytes(std::move(content)), index(bytes) {}

  // After `bytes` became those just written over the file: takes their prepared index
  // update; `st` describes the written file, `writtenAt` the clock before the write,
  // `watched` the watch armed on it before it took its place (or an unarmed one). Cannot fail.
  void Commit(ProfileIndex::Pending&& pending, const struct stat& st, std::int64_t writtenAt,
              FileWatch::Ticket&& watched) noexcept;
  // Records `st`, which describes the file holding exactly `bytes`, and `loadedAt`, the
  // clock before `st` was taken.
  void Stamp(const struct stat& st, std::int64_t loadedAt) noexcept;
  std::size_t MemoryUsed() const;

  std::string bytes;
  ProfileIndex index;
  FileStamp stamp;
  std::int64_t loadedAt = 0;  // WallClockNow() before the bytes were read or written
  bool trusted = false;       // modified and changed clearly before loadedAt: the stamp vouches
                              // for the bytes
  FileWatch::Ticket watch;    // armed on the inode before `bytes` were read from or written to it
};

class ProfileCache {
 public:
  // At most `maxEntries` (at least 1) files and, beyond the most recent one, `maxBytes`.
  // Young files are vouched for by `watch`'s notices; without one, by comparing their bytes.
  ProfileCache(std::size_t maxEntries, std::size_t maxBytes, FileWatch* watch = nullptr);
  ProfileCache(const ProfileCache&) = delete;
  ProfileCache& operator=(const ProfileCache&) = delete;

  // The one cache of the process, never destroyed (a CConfigFile destroyed at exit still
  // flushes through the store).
  static ProfileCache& Shared();

  // Serialises every change of the cache and the file work of one store call around it;
  // held shared, it lets the reads that the cache vouches for run at once (WithFile).
  util::SharedMutex& mutex() { return mutex_; }

  // Calls `use` with the file at `path` as Read gives it, and returns what it returns. The
  // file's stat is taken before any lock; when it vouches for the cached entry, `use` runs
  // under the cache's lock held shared, beside the other threads' reads; otherwise under it
  // held exclusively, through Read.
  template <typename Use>
  auto WithFile(const char* path, Use&& use) {
    struct stat st {};
    if (::stat(path, &st) == 0) {
      const std::shared_lock<util::SharedMutex> lock(mutex_);
      if (const CachedProfile* hit = Hit(path, st)) return use(hit);
    }
    const std::lock_guard<util::SharedMutex> lock(mutex_);
    return use(Read(path));
  }

  // The file at `path` as it is now: from the cache when its stat shows it unchanged, else
  // read under a shared lock. Null when it is missing, no regular file, unreadable, too big
  // to index, locked by another writer for longer than kFileLockWait, or changing all the
  // while it is read. Valid until the next call that changes the cache.
  const CachedProfile* Read(const char* path);
  const CachedProfile* Read(const std::string& path) { return Read(path.c_str()); }

  // For a writer holding `fd` (the file at `path`) locked exclusively, `st` its fstat since
  // the lock was taken: the file's current content, compared with the cached bytes (never
  // vouched for by a stamp or a watch, which a write through a shared mapping passes by) and
  // read again when they differ; its `stamp` is what the file's stat was when the bytes were
  // read. Null when unreadable.
  CachedProfile* ReadLocked(const std::string& path, int fd, const struct stat& st);

  // Keeps `profile` as the content of `path`; the reference stays valid until the next
  // call that changes the cache.
  CachedProfile& Put(std::string_view path, CachedProfile profile);
  void Drop(std::string_view path);
  // Evicts down to the bounds after an entry grew.
  void Trim();

  // Heap bytes held by all entries and the spare room for a read.
  std::size_t MemoryUsed() const;

 private:
  struct Node {
    Node(std::string p, CachedProfile f, std::uint64_t u)
        : path(std::move(p)), profile(std::move(f)), used(u) {}
    std::string path;
    CachedProfile profile;
    // When it was last used, on the clock of uses_: set by shared readers too.
    std::atomic<std::uint64_t> used;
  };
  CachedProfile* Find(std::string_view path);
  // Under the lock held shared: the entry of `path` if `st` vouches for it as it is, without
  // changing it; null when it must be read or checked again under the lock held exclusively.
  const CachedProfile* Hit(std::string_view path, const struct stat& st);
  // Whether the entry's bytes are the file's, by its stat `st` alone.
  bool Vouched(CachedProfile& cached, const struct stat& st);
  // Reads the file open as `fd` under its lock; `known`, if given, is its fstat taken since.
  CachedProfile* Load(std::string_view path, int fd, const struct stat* known = nullptr);
  // A watch for bytes about to be read from `fd`, whose fstat is `st`: the one of `cached`
  // (taken from it) when that still vouches for the inode, else a new one.
  FileWatch::Ticket WatchFor(CachedProfile* cached, int fd, const struct stat& st);
  // Makes `bytes`, just read from the file at `path`, the content of its entry `cached` (null
  // when it has none): only the sections that differ are indexed again.
  CachedProfile& Keep(std::string_view path, CachedProfile* cached, std::string bytes);

  const std::size_t maxEntries_, maxBytes_;
  FileWatch* const watch_;
  util::SharedMutex mutex_;
  // Ticks at each use under the exclusive lock; shared readers stamp an entry with its value,
  // so that the least recently used goes first without readers writing a shared counter.
  std::uint64_t uses_ = 0;
  std::list<Node> nodes_;
  std::unordered_map<std::string_view, std::list<Node>::iterator> byPath_;
  // The room of the bytes that a foreign change replaced last (up to 8 MiB), which the next
  // read of a changed file of about that size takes: its pages are in place and need no
  // filling.
  std::string spare_;
};

}  // namespace store

#endif  // CONFIGFILE_STORE_PROFILECACHE_H
