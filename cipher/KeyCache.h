// KeyCache: working keys derived from passwords, kept in the process so that a costly
// derivation runs once per password. Internal to the cipher behind CDes.
#ifndef CONFIGFILE_CIPHER_KEYCACHE_H
#define CONFIGFILE_CIPHER_KEYCACHE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string_view>
#include <vector>

#include "cipher/DigestKey.h"
#include "cipher/WorkingKey.h"
#include "util/Mutex.h"
#include "util/ThreadAnnotations.h"

namespace cipher {

// A bounded cache of working keys, least recently used evicted first, found by the digest of
// their password (DigestKey.h). The working keys themselves, of course, open what their
// passwords do. Safe to use from any thread.
class KeyCache {
 public:
  // Fills `key` with the working key of `password`; returns false when it cannot.
  using Derive = bool (*)(std::string_view password, WorkingKey& key);

  // Keeps the keys of the `capacity` (at least 1) passwords used most recently, each
  // derived by `derive`.
  KeyCache(std::size_t capacity, Derive derive);
  KeyCache(const KeyCache&) = delete;
  KeyCache& operator=(const KeyCache&) = delete;

  // Returns the working key of `password`, deriving it when the cache does not hold it, or
  // null when the derivation or the digest fails (a later call tries again). Threads that
  // ask at once for a password not held yet share one derivation: the others wait. A key
  // returned stays valid while it is held, evicted meanwhile or not; it is wiped when the
  // last holder (the cache or a caller) lets it go.
  std::shared_ptr<const WorkingKey> Get(std::string_view password) EXCLUDES(mutex_);

  // How many times `derive` has been called so far.
  std::uint64_t Derivations() const { return derivations_.load(); }

  // How many passwords the cache holds now.
  std::size_t Size() const EXCLUDES(mutex_);

  // For fork(): takes the cache's locks, waiting for derivations in progress, so that a
  // child process does not inherit one held by a thread that it lacks; UnlockAfterFork
  // releases them, in parent and child alike. It first draws the process's digest key if
  // no call has yet, so that a child never starts inside that one-time step, and parent and
  // child find passwords by the same key. Neither allocates. The locks stay held from one to
  // the other, over as many slots as there were, which the analysis cannot follow.
  void LockForFork() NO_THREAD_SAFETY_ANALYSIS;
  void UnlockAfterFork() NO_THREAD_SAFETY_ANALYSIS;

 private:
  // One password's key, derived by the first thread that asks for it while the others wait.
  struct Slot {
    util::Mutex mutex;                                        // Held while the key is derived.
    std::shared_ptr<const WorkingKey> key GUARDED_BY(mutex);  // Null until derived.
  };

  struct Entry {
    explicit Entry(const Digest& d);
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    Digest digest;
    std::shared_ptr<Slot> slot = std::make_shared<Slot>();
  };

  // The slot for `digest`, made the most recently used; a new, underived one when missing.
  std::shared_ptr<Slot> SlotFor(const Digest& digest) EXCLUDES(mutex_);

  const std::size_t capacity_;
  const Derive derive_;
  std::atomic<std::uint64_t> derivations_{0};
  mutable util::Mutex mutex_;
  std::list<Entry> entries_ GUARDED_BY(mutex_);  // Most recently used first.
  // The slots that LockForFork locked; room for capacity_ made at once.
  std::vector<Slot*> forkLocked_ GUARDED_BY(mutex_);
};

}  // namespace cipher

#endif  // CONFIGFILE_CIPHER_KEYCACHE_H
