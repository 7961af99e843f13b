// KeyCache: working keys derived from passwords, kept in the process so that a costly
// derivation runs once per password. Internal to the cipher behind CDes.
#ifndef CONFIGFILE_CIPHER_KEYCACHE_H
#define CONFIGFILE_CIPHER_KEYCACHE_H

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string_view>

#include "cipher/WorkingKey.h"

namespace cipher {

// A bounded cache of working keys, least recently used evicted first. It holds no password:
// entries are found by the SHA-256 digest of the password bytes (their length counts, zero
// bytes included). Safe to use from any thread.
//
// (No std::shared_ptr here: its type info would be exported from the shared library.)
class KeyCache {
  struct Entry;

 public:
  // Fills `key` with the working key of `password`; returns false when it cannot.
  using Derive = bool (*)(std::string_view password, WorkingKey& key);

  // A working key held from the cache, or nothing. The key stays valid while it is held,
  // evicted meanwhile or not; it must be released before the cache is destroyed.
  class Held {
   public:
    Held() = default;
    Held(Held&& other) noexcept;
    Held& operator=(Held&&) = delete;
    ~Held();

    explicit operator bool() const { return entry_ != nullptr; }
    const WorkingKey& operator*() const;
    const WorkingKey* operator->() const { return &**this; }

   private:
    friend class KeyCache;
    Held(KeyCache* cache, Entry* entry) : cache_(cache), entry_(entry) {}

    KeyCache* cache_ = nullptr;
    Entry* entry_ = nullptr;
  };

  // Keeps the keys of the `capacity` (at least 1) passwords used most recently, each
  // derived by `derive`.
  KeyCache(std::size_t capacity, Derive derive);
  KeyCache(const KeyCache&) = delete;
  KeyCache& operator=(const KeyCache&) = delete;
  ~KeyCache();

  // Returns the working key of `password`, deriving it when the cache does not hold it, or
  // nothing when the derivation or the digest fails (a later call tries again). Threads
  // that ask at once for a password not held yet share one derivation: the others wait.
  Held Get(std::string_view password);

  // How many times `derive` has been called so far.
  std::uint64_t Derivations() const { return derivations_.load(); }

  // How many passwords the cache holds now.
  std::size_t Size() const;

  // For fork(): takes the cache's locks, waiting for derivations in progress, so that a
  // child process does not inherit one held by a thread that it lacks; UnlockAfterFork
  // releases them, in parent and child alike.
  void LockForFork();
  void UnlockAfterFork();

 private:
  using Digest = std::array<unsigned char, 32>;

  // The entry for `digest`, made the most recently used and held once more; a new,
  // underived one when missing.
  Entry* Hold(const Digest& digest);
  void Release(Entry* entry);

  const std::size_t capacity_;
  const Derive derive_;
  std::atomic<std::uint64_t> derivations_{0};
  mutable std::mutex mutex_;
  std::list<Entry> entries_;  // Guarded by mutex_; most recently used first.
  std::list<Entry> evicted_;  // Guarded by mutex_; evicted but still held.
};

}  // namespace cipher

#endif  // CONFIGFILE_CIPHER_KEYCACHE_H
