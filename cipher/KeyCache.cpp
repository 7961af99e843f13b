#include "cipher/KeyCache.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "cipher/OpenSslHandle.h"

namespace cipher {

struct KeyCache::Entry {
  explicit Entry(const Digest& d) : digest(d) {}
  ~Entry() { OPENSSL_cleanse(digest.data(), digest.size()); }

  Digest digest;
  int holders = 0;       // Guarded by KeyCache::mutex_.
  bool evicted = false;  // Guarded by KeyCache::mutex_: the entry is in evicted_.
  std::mutex mutex;      // Held while the key is derived.
  bool ready = false;    // Guarded by mutex: `key` holds the derived key.
  WorkingKey key;
};

namespace {

// SHA-256 of `password` into `digest`; false when OpenSSL fails.
bool DigestOf(std::string_view password, std::array<unsigned char, 32>& digest) {
  // Fetched once: an implicit fetch on every call would cost more than the digest itself.
  static const OpenSslHandle<EVP_MD, EVP_MD_free> sha256(EVP_MD_fetch(nullptr, "SHA256", nullptr));
  unsigned int size = 0;
  return sha256 != nullptr &&
         EVP_Digest(password.data(), password.size(), digest.data(), &size, sha256.get(),
                    nullptr) == 1 &&
         size == digest.size();
}

}  // namespace

KeyCache::Held::Held(Held&& other) noexcept
    : cache_(std::exchange(other.cache_, nullptr)), entry_(std::exchange(other.entry_, nullptr)) {}

KeyCache::Held::~Held() {
  if (entry_ != nullptr) cache_->Release(entry_);
}

const WorkingKey& KeyCache::Held::operator*() const { return entry_->key; }

KeyCache::KeyCache(std::size_t capacity, Derive derive)
    : capacity_(std::max<std::size_t>(capacity, 1)), derive_(derive) {}

KeyCache::~KeyCache() = default;

KeyCache::Held KeyCache::Get(std::string_view password) {
  Digest digest;
  if (!DigestOf(password, digest)) return Held();
  Held held(this, Hold(digest));
  OPENSSL_cleanse(digest.data(), digest.size());

  // Derive outside the cache's lock, so that other passwords are served meanwhile.
  Entry& entry = *held.entry_;
  std::lock_guard<std::mutex> lock(entry.mutex);
  if (!entry.ready) {
    ++derivations_;
    entry.ready = derive_(password, entry.key);
    if (!entry.ready) return Held();
  }
  return held;
}

KeyCache::Entry* KeyCache::Hold(const Digest& digest) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
    return CRYPTO_memcmp(entry.digest.data(), digest.data(), digest.size()) == 0;
  });
  if (found != entries_.end()) {
    entries_.splice(entries_.begin(), entries_, found);
  } else {
    entries_.emplace_front(digest);
    if (entries_.size() > capacity_) {
      const auto oldest = std::prev(entries_.end());
      if (oldest->holders == 0) {
        entries_.erase(oldest);  // Its key is wiped here.
      } else {
        oldest->evicted = true;  // Wiped by its last holder's release.
        evicted_.splice(evicted_.end(), entries_, oldest);
      }
    }
  }
  Entry& entry = entries_.front();
  ++entry.holders;
  return &entry;
}

void KeyCache::Release(Entry* entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (--entry->holders == 0 && entry->evicted) {
    evicted_.remove_if([entry](const Entry& e) { return &e == entry; });
  }
}

std::size_t KeyCache::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

// Evicted entries are left alone: no later Get finds them.
void KeyCache::LockForFork() {
  mutex_.lock();
  for (Entry& entry : entries_) entry.mutex.lock();
}

void KeyCache::UnlockAfterFork() {
  for (Entry& entry : entries_) entry.mutex.unlock();
  mutex_.unlock();
}

}  // namespace cipher
