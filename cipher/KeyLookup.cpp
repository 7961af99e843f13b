#include "cipher/KeyLookup.h"

#include <array>
#include <memory>

#include "cipher/Crypto.h"
#include "cipher/DigestKey.h"
#include "cipher/KeyCache.h"
#include "cipher/PasswordKey.h"
#include "util/Wipe.h"

namespace cipher {

namespace {

// One thread's last password: its digest and its ThreadKey.
struct LastKey {
  LastKey() = default;
  LastKey(const LastKey&) = delete;
  LastKey& operator=(const LastKey&) = delete;
  ~LastKey() { util::WipeBytes(digest.data(), digest.size()); }

  HmacSha256Key mac;  // Keyed with the process's digest key once, at the thread's first call.
  bool keyed = false;
  Digest digest{};
  bool hasDigest = false;          // Whether `digest` is that of the password `key` is under.
  std::shared_ptr<ThreadKey> key;  // Null until a working key was had.
};

#if !defined(_WIN32)
// The thread's LastKey lives in `t_owner`, whose destructor the thread's end (or the
// process's exit, for the thread that exits) runs. Only trivially destroyed thread storage
// is read after that: `t_last` turns null and `t_ended` true, so that a later call from the
// same thread (a static object's destructor) never touches `t_owner` again.
struct Owner {
  std::unique_ptr<LastKey> last;
  ~Owner();
};

thread_local LastKey* t_last = nullptr;
thread_local bool t_ended = false;
thread_local Owner t_owner;

Owner::~Owner() {
  t_last = nullptr;
  t_ended = true;
  last.reset();
}

// The calling thread's LastKey, made at its first call; null once the thread's storage is
// gone.
LastKey* ThisThreadsLast() {
  if (t_last != nullptr || t_ended) return t_last;
  t_owner.last = std::make_unique<LastKey>();
  t_last = t_owner.last.get();
  return t_last;
}
#else
// mingw-w64 emulates thread storage and frees a thread's variables in no order that its
// thread_local destructors can rely on (the one above would write freed memory), so there
// every call makes a ThreadKey of its own.
LastKey* ThisThreadsLast() { return nullptr; }
#endif

}  // namespace

namespace {

// The thread's ThreadKey under `working`: its last one when that is under the same key (which
// the last one holds, so no other key can have its address meanwhile), else a new one, kept
// as the last unless the key could not be had. `last` may be null (no thread storage). Takes
// no share of `working` when the last one serves: threads that use one object's key at once
// then write nothing in common.
std::shared_ptr<ThreadKey> LastUnder(LastKey* last,
                                     const std::shared_ptr<const WorkingKey>& working) {
  if (last == nullptr || working == nullptr) return std::make_shared<ThreadKey>(working);
  if (last->key == nullptr || last->key->key() != working.get()) {
    last->key = std::make_shared<ThreadKey>(working);
    last->hasDigest = false;
  }
  return last->key;
}

}  // namespace

std::shared_ptr<ThreadKey> ThreadKeyOf(std::string_view password) {
  LastKey* const last = ThisThreadsLast();
  if (last != nullptr && !last->keyed) {
    const auto* const key = DigestKeyOfProcess();
    last->keyed = key != nullptr && last->mac.SetKey(DigestKeyBytes(*key));
  }
  Digest digest;
  if (last == nullptr || !last->keyed || !last->mac.Sign(password, digest.data())) {
    return LastUnder(nullptr, PasswordKeys().Get(password));
  }
  // Digests under the process's secret key: comparing them in variable time tells nothing.
  if (!last->hasDigest || digest != last->digest) {
    std::shared_ptr<const WorkingKey> working = PasswordKeys().Get(password);
    if (working == nullptr) {
      util::WipeBytes(digest.data(), digest.size());
      return LastUnder(nullptr, nullptr);
    }
    LastUnder(last, working);
    last->digest = digest;
    last->hasDigest = true;
  }
  util::WipeBytes(digest.data(), digest.size());
  return last->key;
}

std::shared_ptr<const WorkingKey> ThreadWorkingKey(std::string_view password) {
  return ThreadKeyOf(password)->shared_key();
}

std::shared_ptr<ThreadKey> ThreadKeyUnder(const std::shared_ptr<const WorkingKey>& key) {
  return LastUnder(ThisThreadsLast(), key);
}

}  // namespace cipher
