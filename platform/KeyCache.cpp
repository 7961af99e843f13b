#include "platform/KeyCache.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>

#include "platform/OpenSslHandle.h"

namespace platform {

namespace {

using Digest = std::array<unsigned char, 32>;

// SHA-256 of `password` into `digest`; false when OpenSSL fails.
bool DigestOf(std::string_view password, Digest& digest) {
  // Fetched once: an implicit fetch on every call would cost more than the digest itself.
  static const OpenSslHandle<EVP_MD, EVP_MD_free> sha256(EVP_MD_fetch(nullptr, "SHA256", nullptr));
  unsigned int size = 0;
  return sha256 != nullptr &&
         EVP_Digest(password.data(), password.size(), digest.data(), &size, sha256.get(),
                    nullptr) == 1 &&
         size == digest.size();
}

}  // namespace

struct KeyCache::Entry {
  ~Entry() { OPENSSL_cleanse(digest.data(), digest.size()); }

  Digest digest{};
  std::mutex mutex;    // Held while the key is derived.
  bool ready = false;  // Guarded by mutex: `key` holds the derived key.
  WorkingKey key;
};

KeyCache::KeyCache(std::size_t capacity, Derive derive)
    : capacity_(std::max<std::size_t>(capacity, 1)), derive_(derive) {}

KeyCache::~KeyCache() = default;

std::shared_ptr<const WorkingKey> KeyCache::Get(std::string_view password) {
  Digest digest;
  if (!DigestOf(password, digest)) return nullptr;
  const std::shared_ptr<Entry> entry = Find(digest);
  OPENSSL_cleanse(digest.data(), digest.size());

  // Derive outside the cache's lock, so that other passwords are served meanwhile.
  std::lock_guard<std::mutex> lock(entry->mutex);
  if (!entry->ready) {
    ++derivations_;
    entry->ready = derive_(password, entry->key);
    if (!entry->ready) return nullptr;
  }
  return std::shared_ptr<const WorkingKey>(entry, &entry->key);
}

std::shared_ptr<KeyCache::Entry> KeyCache::Find(const Digest& digest) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const auto& entry) {
    return CRYPTO_memcmp(entry->digest.data(), digest.data(), digest.size()) == 0;
  });
  if (found != entries_.end()) {
    entries_.splice(entries_.begin(), entries_, found);
  } else {
    auto entry = std::make_shared<Entry>();
    entry->digest = digest;
    entries_.push_front(std::move(entry));
    // An evicted entry wipes its key once its last holder lets it go.
    if (entries_.size() > capacity_) entries_.pop_back();
  }
  return entries_.front();
}

std::size_t KeyCache::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

}  // namespace platform
