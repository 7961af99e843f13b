#include "cipher/KeyCache.h"

#include <algorithm>
#include <array>
#include <functional>
#include <utility>

#include "util/Wipe.h"

namespace cipher {

KeyCache::Entry::Entry(const Digest& d) : digest(d) {}

KeyCache::Entry::~Entry() { util::WipeBytes(digest.data(), digest.size()); }

KeyCache::KeyCache(std::size_t capacity, Derive derive)
    : capacity_(std::max<std::size_t>(capacity, 1)), derive_(derive) {
  forkLocked_.reserve(capacity_);
}

std::shared_ptr<const WorkingKey> KeyCache::Get(std::string_view password) {
  Digest digest;
  if (!DigestOf(password, digest)) return nullptr;
  const std::shared_ptr<Slot> slot = SlotFor(digest);
  util::WipeBytes(digest.data(), digest.size());

  // Derive outside the cache's lock, so that other passwords are served meanwhile.
  const util::WriterLock lock(slot->mutex);
  if (slot->key == nullptr) {
    ++derivations_;
    auto key = std::make_shared<WorkingKey>();
    if (derive_(password, *key)) slot->key = std::move(key);
  }
  return slot->key;
}

std::shared_ptr<KeyCache::Slot> KeyCache::SlotFor(const Digest& digest) {
  const util::WriterLock lock(mutex_);
  // Digests under the process's secret key: comparing them in variable time tells nothing.
  const auto found = std::find_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& entry) { return entry.digest == digest; });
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
  const util::WriterLock lock(mutex_);
  return entries_.size();
}

// The digest key is made ready first: its one-time initialisation has a guard of its own,
// which a child would inherit held if another thread were drawing the key at the fork.
// The slots are locked in the order of their addresses, which never changes while they
// live, not in the order of use, which does: two forks must not lock two slots in opposite
// orders. Evicted slots are left alone: no later Get finds them.
void KeyCache::LockForFork() {
  DigestKeyOfProcess();
  mutex_.lock();
  forkLocked_.clear();
  for (Entry& entry : entries_) forkLocked_.push_back(entry.slot.get());
  std::sort(forkLocked_.begin(), forkLocked_.end(), std::less<Slot*>());
  for (Slot* slot : forkLocked_) slot->mutex.lock();
}

void KeyCache::UnlockAfterFork() {
  for (auto slot = forkLocked_.rbegin(); slot != forkLocked_.rend(); ++slot) {
    (*slot)->mutex.unlock();
  }
  forkLocked_.clear();
  mutex_.unlock();
}

}  // namespace cipher
