#include "store/posix/ProfileCache.h"

#include <fcntl.h>

#include <algorithm>
#include <utility>

#include "util/NoDestructor.h"

namespace store {

namespace {

// How much older than the moment of reading the modification and the change time must be
// before the stamp can vouch for the bytes: a few ticks of a coarse file-system clock, and
// two seconds when the change time has whole seconds only (a file system without sub-second
// times). The change time tells the clock's grain: the modification time is whatever a
// writer set.
bool IsTrusted(const FileStamp& stamp, std::int64_t loadedAt) {
  constexpr std::int64_t kNs = 1000000000;
  const std::int64_t margin = stamp.changed % kNs == 0 ? 2 * kNs : kNs / 20;
  return std::max(stamp.modified, stamp.changed) < loadedAt - margin;
}

// How often a file that changed while it was read is read again before the call gives up
// on it (another program rewriting it without pause).
constexpr int kReadAttempts = 5;
// The largest room kept spare for the next read of a changed file: beyond it, what a read
// saves is small beside the memory held.
constexpr std::size_t kMaxSpareBytes = std::size_t{8} << 20;

}  // namespace

void CachedProfile::Commit(ProfileIndex::Pending&& pending, const struct stat& st,
                           std::int64_t writtenAt, FileWatch::Ticket&& watched) noexcept {
  index.Apply(std::move(pending));
  Stamp(st, writtenAt);
  watch = std::move(watched);
}

void CachedProfile::Stamp(const struct stat& st, std::int64_t at) noexcept {
  stamp = FileStamp::Of(st);
  loadedAt = at;
  trusted = IsTrusted(stamp, at);
}

std::size_t CachedProfile::MemoryUsed() const {
  return sizeof(*this) + bytes.capacity() + index.MemoryUsed();
}

ProfileCache::ProfileCache(std::size_t maxEntries, std::size_t maxBytes, FileWatch* watch)
    : maxEntries_(maxEntries > 0 ? maxEntries : 1), maxBytes_(maxBytes), watch_(watch) {}

ProfileCache& ProfileCache::Shared() {
  // Never destroyed: objects destroyed while the process exits still call the store.
  static util::NoDestructor<ProfileCache> cache(32, std::size_t{64} << 20, &FileWatch::Shared());
  return *cache;
}

bool ProfileCache::Vouched(CachedProfile& cached, const struct stat& st) {
  if (cached.stamp != FileStamp::Of(st)) return false;
  if (cached.trusted) return true;
  if (watch_ == nullptr || !watch_->Quiet(cached.watch)) return false;
  // The bytes are the file's now; once its stamps are old enough they vouch from here on,
  // as for bytes read now, and the notices need no more reading.
  const std::int64_t now = WallClockNow();
  if (IsTrusted(cached.stamp, now)) {
    cached.loadedAt = now;
    cached.trusted = true;
  }
  return true;
}

CachedProfile* ProfileCache::Find(std::string_view path) {
  const auto it = byPath_.find(path);
  if (it == byPath_.end()) return nullptr;
  it->second->used.store(++uses_, std::memory_order_relaxed);
  return &it->second->profile;
}

const CachedProfile* ProfileCache::Hit(std::string_view path, const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return nullptr;
  const auto it = byPath_.find(path);
  if (it == byPath_.end()) return nullptr;
  const CachedProfile& cached = it->second->profile;
  if (cached.stamp != FileStamp::Of(st)) return nullptr;
  // A young entry whose stamps have grown old enough is handed to them under the exclusive
  // lock, once (Vouched).
  if (!cached.trusted && (watch_ == nullptr || !watch_->Quiet(cached.watch) ||
                          IsTrusted(cached.stamp, WallClockNow()))) {
    return nullptr;
  }
  // Written only when it changes: readers of one entry do not contend for its cache line.
  std::atomic<std::uint64_t>& used = it->second->used;
  if (used.load(std::memory_order_relaxed) != uses_) used.store(uses_, std::memory_order_relaxed);
  return &cached;
}

// The path is not copied unless the file must be read: a cached read builds no string.
const CachedProfile* ProfileCache::Read(const char* path) {
  struct stat st {};
  if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
    Drop(path);
    return nullptr;
  }
  if (CachedProfile* cached = Find(path); cached && Vouched(*cached, st)) return cached;
  const util::UniqueFd fd = OpenFile(path, O_RDONLY);
  if (!fd.valid()) return nullptr;
  const FileLock lock(fd.get(), false);  // a writer rewriting in place holds it exclusively
  if (!lock.held()) return nullptr;
  return Load(path, fd.get());
}

CachedProfile* ProfileCache::ReadLocked(const std::string& path, int fd, const struct stat& st) {
  return Load(path, fd, &st);
}

CachedProfile* ProfileCache::Load(std::string_view path, int fd, const struct stat* known) {
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    const std::int64_t now = WallClockNow();
    struct stat before {};
    struct stat after {};
    if (attempt == 0 && known != nullptr) {
      before = *known;
    } else if (::fstat(fd, &before) != 0) {
      break;
    }
    if (!S_ISREG(before.st_mode) || static_cast<std::uint64_t>(before.st_size) > kMaxIndexedSize) {
      break;
    }
    // The bytes of the cached entry, if they are the file's still, keep their index, so that
    // an entry of the file's stamp, which cannot vouch for it (a young file), is checked
    // without a parse (nor a copy of the file). A file of another stamp has most likely
    // changed: it is read once, whole, and compared only then. Bytes that another program
    // changed in a few lines have only those sections read again.
    CachedProfile* profile = Find(path);
    // Before the bytes are read, so that any change from here on makes a notice.
    FileWatch::Ticket watch = WatchFor(profile, fd, before);
    const bool same = profile != nullptr && FileStamp::Of(before) == profile->stamp &&
                      static_cast<std::uint64_t>(before.st_size) == profile->bytes.size() &&
                      FileHolds(fd, profile->bytes);
    if (!same) {
      std::string bytes;
      const auto size = static_cast<std::size_t>(before.st_size);
      // The spare room of a file of about this size, not one that would waste much.
      if (spare_.capacity() > size && spare_.capacity() / 2 <= size + 4096) bytes.swap(spare_);
      spare_ = std::string();
      if (!ReadWholeFile(fd, bytes) || bytes.size() > kMaxIndexedSize) break;
      profile = &Keep(path, profile, std::move(bytes));
    }
    if (::fstat(fd, &after) != 0) break;
    if (FileStamp::Of(before) == FileStamp::Of(after)) {
      profile->Stamp(after, now);
      profile->watch = std::move(watch);
      return profile;
    }
  }
  Drop(path);
  return nullptr;
}

FileWatch::Ticket ProfileCache::WatchFor(CachedProfile* cached, int fd, const struct stat& st) {
  if (watch_ == nullptr) return FileWatch::Ticket();
  // The entry's watch serves on where it stands on this very inode and no notice came for
  // it since: setting it again would cost more than the check (a path looked up in /proc).
  // Another inode of the same number cannot pass for it: the notice that a watched inode is
  // gone comes before its number is free again, and this inode, open as `fd`, had its number
  // when `st` was taken, before the check.
  if (cached != nullptr && cached->watch.armed() && cached->stamp.device == st.st_dev &&
      cached->stamp.inode == st.st_ino && watch_->Quiet(cached->watch)) {
    return std::move(cached->watch);
  }
  return watch_->Arm(fd);
}

CachedProfile& ProfileCache::Keep(std::string_view path, CachedProfile* cached,
                                  std::string bytes) {
  if (cached == nullptr) return Put(path, CachedProfile(std::move(bytes)));
  bool taken;
  try {
    taken = cached->index.TakeChange(cached->bytes, bytes);
  } catch (...) {
    Drop(path);  // its index may have taken part of the change
    throw;
  }
  if (!taken) {
    Drop(path);  // before a fresh index, which may fail, takes its place
    return Put(path, CachedProfile(std::move(bytes)));
  }
  // The replaced bytes' room is kept for the next change, unless it is large.
  if (cached->bytes.capacity() <= kMaxSpareBytes) spare_.swap(cached->bytes);
  cached->bytes = std::move(bytes);
  Trim();
  return *cached;
}

CachedProfile& ProfileCache::Put(std::string_view path, CachedProfile profile) {
  CachedProfile* cached = Find(path);
  if (cached != nullptr) {
    *cached = std::move(profile);
  } else {
    nodes_.emplace_front(std::string(path), std::move(profile), ++uses_);
    try {
      byPath_.emplace(nodes_.front().path, nodes_.begin());
    } catch (...) {
      nodes_.pop_front();  // keep list and map in step, then let the failure pass on
      throw;
    }
    cached = &nodes_.front().profile;
  }
  Trim();  // never evicts the entry just used, the one of the latest use
  return *cached;
}

void ProfileCache::Drop(std::string_view path) {
  const auto it = byPath_.find(path);
  if (it == byPath_.end()) return;
  const auto node = it->second;
  byPath_.erase(it);
  nodes_.erase(node);
}

void ProfileCache::Trim() {
  // The spare room goes before any entry does.
  if (MemoryUsed() > maxBytes_) spare_ = std::string();
  while (nodes_.size() > 1 && (nodes_.size() > maxEntries_ || MemoryUsed() > maxBytes_)) {
    const auto oldest = std::min_element(nodes_.begin(), nodes_.end(), [](const Node& a, const Node& b) {
      return a.used.load(std::memory_order_relaxed) < b.used.load(std::memory_order_relaxed);
    });
    byPath_.erase(oldest->path);
    nodes_.erase(oldest);
  }
}

std::size_t ProfileCache::MemoryUsed() const {
  std::size_t total = 0;
  for (const Node& node : nodes_) total += node.path.capacity() + node.profile.MemoryUsed();
  // A string's own inline room is no heap byte.
  return total + (spare_.capacity() > std::string().capacity() ? spare_.capacity() : 0);
}

}  // namespace store
