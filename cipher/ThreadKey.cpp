#include "cipher/ThreadKey.h"

#include <array>
#include <optional>

#include "cipher/Crypto.h"
#include "cipher/PasswordKey.h"
#include "util/Wipe.h"

namespace cipher {

namespace {

using Digest = std::array<unsigned char, kHmacSha256Size>;

// The key of the threads' digests: random, drawn once per process, trivially destroyed so
// that it stays readable while the process exits. Null when the generator failed.
const std::array<unsigned char, 32>* DigestKeyOfProcess() {
  static const std::optional<std::array<unsigned char, 32>> key =
      []() -> std::optional<std::array<unsigned char, 32>> {
    std::array<unsigned char, 32> bytes;
    if (!RandomBytes(bytes.data(), bytes.size())) return std::nullopt;
    return bytes;
  }();
  return key ? &*key : nullptr;
}

// One thread's last password: its digest and its working key.
struct LastKey {
  LastKey() = default;
  LastKey(const LastKey&) = delete;
  LastKey& operator=(const LastKey&) = delete;
  ~LastKey() { util::WipeBytes(digest.data(), digest.size()); }

  HmacSha256Key mac;  // Keyed with the process's digest key once, at the thread's first call.
  bool keyed = false;
  Digest digest{};
  std::shared_ptr<const WorkingKey> key;  // Null until a key was had.
};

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
// gone or when out of memory.
LastKey* ThisThreadsLast() {
  if (t_last != nullptr || t_ended) return t_last;
  t_owner.last = std::make_unique<LastKey>();
  t_last = t_owner.last.get();
  return t_last;
}

}  // namespace

std::shared_ptr<const WorkingKey> ThreadWorkingKey(std::string_view password) {
  LastKey* const last = ThisThreadsLast();
  if (last == nullptr) return PasswordKeys().Get(password);
  if (!last->keyed) {
    const auto* const key = DigestKeyOfProcess();
    if (key == nullptr ||
        !last->mac.SetKey(std::string_view(reinterpret_cast<const char*>(key->data()), key->size()))) {
      return PasswordKeys().Get(password);
    }
    last->keyed = true;
  }
  Digest digest;
  if (!last->mac.Sign(password, digest.data())) return PasswordKeys().Get(password);
  // Digests under the process's secret key: comparing them in variable time tells nothing.
  if (last->key == nullptr || digest != last->digest) {
    last->key = PasswordKeys().Get(password);
    last->digest = digest;
  }
  util::WipeBytes(digest.data(), digest.size());
  return last->key;
}

}  // namespace cipher
