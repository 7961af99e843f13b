#include "cipher/ThreadKey.h"

#include <array>
#include <utility>

#include "cipher/Crypto.h"
#include "cipher/DigestKey.h"
#include "cipher/PasswordKey.h"
#include "util/Wipe.h"

namespace cipher {

namespace {

using Digest = std::array<unsigned char, kHmacSha256Size>;

// One thread's last password: its digest and its ThreadKey.
struct LastKey {
  LastKey() = default;
  LastKey(const LastKey&) = delete;
  LastKey& operator=(const LastKey&) = delete;
  ~LastKey() { util::WipeBytes(digest.data(), digest.size()); }

  HmacSha256Key mac;  // Keyed with the process's digest key once, at the thread's first call.
  bool keyed = false;
  Digest digest{};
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

ThreadKey::~ThreadKey() { Forget(); }

void ThreadKey::Forget() {
  while (!remembered_.empty()) {
    auto node = remembered_.extract(remembered_.begin());
    util::WipeString(node.key());
    util::WipeString(node.mapped());
  }
  bytes_ = 0;
}

const std::string* ThreadKey::Recall(AssociatedData context, std::string_view text,
                                     std::string& slot) {
  util::WipeString(slot);
  std::size_t size = text.size();
  for (const std::string_view component : context) size += sizeof(std::size_t) + component.size();
  if (size > kLongestText) return nullptr;
  // Each component behind its length, so that no two contexts and texts give one slot.
  slot.reserve(size);
  for (const std::string_view component : context) {
    const std::size_t length = component.size();
    slot.append(reinterpret_cast<const char*>(&length), sizeof length).append(component);
  }
  slot.append(text);
  const auto found = remembered_.find(slot);
  return found != remembered_.end() ? &found->second : nullptr;
}

void ThreadKey::Remember(std::string& slot, const std::string& stored) {
  if (!slot.empty() && stored.size() <= 2 * kLongestText + 64) {
    const std::size_t size = slot.size() + stored.size();
    if (bytes_ + size > kMostBytes) Forget();
    std::string copy = stored;
    if (remembered_.emplace(std::move(slot), std::move(copy)).second) bytes_ += size;
    util::WipeString(copy);
  }
  util::WipeString(slot);
}

std::shared_ptr<ThreadKey> ThreadKeyOf(std::string_view password) {
  const auto own = [password] { return std::make_shared<ThreadKey>(PasswordKeys().Get(password)); };
  LastKey* const last = ThisThreadsLast();
  if (last == nullptr) return own();
  if (!last->keyed) {
    const auto* const key = DigestKeyOfProcess();
    if (key == nullptr || !last->mac.SetKey(DigestKeyBytes(*key))) {
      return own();
    }
    last->keyed = true;
  }
  Digest digest;
  if (!last->mac.Sign(password, digest.data())) return own();
  // Digests under the process's secret key: comparing them in variable time tells nothing.
  if (last->key == nullptr || last->key->key() == nullptr || digest != last->digest) {
    last->key = own();
    last->digest = digest;
  }
  util::WipeBytes(digest.data(), digest.size());
  return last->key;
}

std::shared_ptr<const WorkingKey> ThreadWorkingKey(std::string_view password) {
  std::shared_ptr<ThreadKey> key = ThreadKeyOf(password);
  const WorkingKey* const working = key->key();
  // Shares ownership of the ThreadKey, which holds the working key.
  return std::shared_ptr<const WorkingKey>(std::move(key), working);
}

}  // namespace cipher
