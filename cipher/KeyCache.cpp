#include "cipher/KeyCache.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>

#include "cipher/OpenSslHandle.h"

namespace cipher {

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

KeyCache::Entry::Entry(const Digest& d) : digest(d) {}

KeyCache::Entry::~Entry() { OPENSSL_cleanse(digest.data(), digest.size()); }

KeyCache::KeyCache(std::size_t capacity, Derive derive)
    : capacity_(std::max<std::size_t>(capacity, 1)), derive_(derive) {}

std::shared_ptr<const WorkingKey> KeyCache::Get(std::string_view password) {
  Digest digest;
  if (!DigestOf(password, digest)) return nullptr;
  const std::shared_ptr<Slot> slot = SlotFor(digest);
  OPENSSL_cleanse(digest.data(), digest.size());

  // Derive outside the cache's lock, so that other passwords are served meanwhile.
  std::lock_guard<std::mutex> lock(slot->mutex);
  if (slot->key == nullptr) {
    ++derivations_;
    auto key = std::make_shared<WorkingKey>();
    if (derive_(password, *key)) slot->key = std::move(key);
  }
  return slot->key;
}

std::shared_ptr<KeyCache::Slot> KeyCache::SlotFor(const Digest& digest) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
    return CRYPTO_memcmp(entry.digest.data(), digest.data(), digest.size()) == 0;
  });
  if (found != entries_.end()) {
    entries_.splice(entries_.begin(), entries_, found);
  } else {
    entries_.emplace_front(digest);
    // Holders of the evicted key keep it; it is wiped when the last of them lets it go.
    if (entries_.size() > capacity_) entries_.pop_back();
  }
  return entries_.front().slot;
}

std::size_t KeyCache::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

}  // namespace cipher
