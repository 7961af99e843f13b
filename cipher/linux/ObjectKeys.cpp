#include "cipher/ObjectKeys.h"

#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <utility>

#include "cipher/KeyLookup.h"
#include "cipher/WorkingKey.h"
#include "util/Mutex.h"
#include "util/ThreadAnnotations.h"
#include "util/Wipe.h"
#include "util/linux/SharedMutex.h"

namespace cipher {

namespace {

// One object's key and the password it was resolved for.
struct HeldKey {
  HeldKey(const std::string& p, std::shared_ptr<const WorkingKey> k)
      : password(p), key(std::move(k)) {}
  HeldKey(const HeldKey&) = delete;
  HeldKey& operator=(const HeldKey&) = delete;
  ~HeldKey() { util::WipeString(password); }

  std::string password;
  const std::shared_ptr<const WorkingKey> key;  // Never null.
};

// The kept keys, by object. Made at first use and never destroyed, so that objects that
// static objects destroy while the process exits still find it.
struct Kept {
  util::SharedMutex mutex;
  std::unordered_map<const void*, std::unique_ptr<HeldKey> > keys GUARDED_BY(mutex);
  // How many kept keys were let go so far: a thread's hint below is good while it is
  // unchanged, since only a key let go can leave its object's address to another.
  std::atomic<std::uint64_t> released{0};
};

Kept& KeptKeys() {
  static Kept* const kept = new Kept;
  return *kept;
}

// The key the thread found last, so that a thread calling on one object again and again takes
// no lock. Trivially destroyed: usable until the thread's very end.
struct Hint {
  const void* object = nullptr;
  const HeldKey* held = nullptr;
  std::uint64_t released = 0;
};
thread_local Hint t_hint;

}  // namespace

std::shared_ptr<ThreadKey> ThreadKeyOfObject(const void* object, const std::string& password) {
  Kept& kept = KeptKeys();
  const std::uint64_t released = kept.released.load(std::memory_order_acquire);
  const HeldKey* held = nullptr;
  if (t_hint.object == object && t_hint.released == released) {
    held = t_hint.held;
  } else {
    const util::ReaderLock lock(kept.mutex);
    const auto found = kept.keys.find(object);
    if (found != kept.keys.end()) held = found->second.get();
  }
  // The object's own password against the copy it was resolved for: nothing to hide.
  if (held == nullptr || held->password != password) {
    std::shared_ptr<const WorkingKey> working = ThreadWorkingKey(password);
    if (working == nullptr) return std::make_shared<ThreadKey>(nullptr);
    auto resolved = std::make_unique<HeldKey>(password, std::move(working));
    std::unique_ptr<HeldKey> replaced;  // Released after the lock.
    {
      const util::WriterLock lock(kept.mutex);
      std::unique_ptr<HeldKey>& slot = kept.keys[object];
      // Another thread's first call may have kept the same password's key meanwhile.
      if (slot == nullptr || slot->password != password) {
        if (slot != nullptr) kept.released.fetch_add(1, std::memory_order_acq_rel);
        replaced = std::move(slot);
        slot = std::move(resolved);
      }
      held = slot.get();
    }
  }
  t_hint = {object, held, released};
  return ThreadKeyUnder(held->key);
}

void ReleaseObjectKey(const void* object) {
  Kept& kept = KeptKeys();
  std::unique_ptr<HeldKey> released;  // Released after the lock.
  const util::WriterLock lock(kept.mutex);
  const auto found = kept.keys.find(object);
  if (found == kept.keys.end()) return;
  released = std::move(found->second);
  kept.keys.erase(found);
  kept.released.fetch_add(1, std::memory_order_acq_rel);
}

// Held from one fork handler to the next.
void LockObjectKeysForFork() ACQUIRE(KeptKeys().mutex) { KeptKeys().mutex.lock(); }
void UnlockObjectKeysInParent() RELEASE(KeptKeys().mutex) { KeptKeys().mutex.unlock(); }
void UnlockObjectKeysInChild() RELEASE(KeptKeys().mutex) { KeptKeys().mutex.ResetInChild(); }

}  // namespace cipher
