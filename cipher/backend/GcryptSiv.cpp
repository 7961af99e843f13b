// AES-SIV of Crypto.h from libgcrypt (1.10 or later), the default on every system.
#include <gcrypt.h>

#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cipher/Crypto.h"
#include "cipher/CryptoCall.h"
#include "cipher/Spares.h"
#include "cipher/backend/Gcrypt.h"
#include "util/Wipe.h"

namespace cipher {

namespace {

using gcrypt::Initialised;

struct CipherClose {
  void operator()(gcry_cipher_hd_t handle) const { gcry_cipher_close(handle); }
};
using CipherHandle = std::unique_ptr<gcry_cipher_handle, CipherClose>;

}  // namespace

// A handle serves one thread at a time and cannot be copied, so each call takes a keyed
// handle from the spares (opening one under the key kept here when none is idle), resets it
// and gives it back: opening and keying cost more than a short text. libgcrypt wipes a
// handle's key material when it closes it.
struct Siv::State {
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { util::WipeBytes(key, sizeof key); }

  unsigned char key[kKeySize];
  Spares<CipherHandle> spares;

  // A keyed handle with no text begun, `ad` authenticated: one component per call. Null
  // when the library fails.
  CipherHandle Begin(AssociatedData ad) {
    CipherHandle handle;
    if (std::optional<CipherHandle> spare = spares.Take()) {
      handle = std::move(*spare);
      if (gcry_cipher_reset(handle.get()) != 0) return nullptr;
    } else {
      gcry_cipher_hd_t raw = nullptr;
      if (gcry_cipher_open(&raw, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_SIV, 0) != 0) return nullptr;
      handle.reset(raw);
      if (gcry_cipher_setkey(handle.get(), key, sizeof key) != 0) return nullptr;
    }
    for (const std::string_view component : ad) {
      if (gcry_cipher_authenticate(handle.get(), component.empty() ? "" : component.data(),
                                   component.size()) != 0) {
        return nullptr;
      }
    }
    return handle;
  }
};

Siv::Siv() = default;
Siv::~Siv() {
  const CryptoCall call;
  state_.reset();
}

bool Siv::SetKey(const unsigned char* key) {
  const CryptoCall call;
  if (!Initialised()) return false;
  auto state = std::make_unique<State>();
  std::memcpy(state->key, key, kKeySize);
  state_ = std::move(state);
  return true;
}

bool Siv::Seal(AssociatedData ad, const unsigned char* plain, std::size_t size,
               unsigned char* sealed) const {
  const CryptoCall call;
  if (state_ == nullptr || size == 0 || size > INT_MAX) return false;
  CipherHandle handle = state_->Begin(ad);
  const bool ok = handle != nullptr &&
                  gcry_cipher_encrypt(handle.get(), sealed + kIvSize, size, plain, size) == 0 &&
                  gcry_cipher_gettag(handle.get(), sealed, kIvSize) == 0;
  if (handle != nullptr) state_->spares.Give(std::move(handle));
  return ok;
}

bool Siv::Open(AssociatedData ad, const unsigned char* sealed, std::size_t size,
               unsigned char* plain) const {
  const CryptoCall call;
  if (state_ == nullptr || size <= kIvSize || size - kIvSize > INT_MAX) return false;
  const std::size_t length = size - kIvSize;
  CipherHandle handle = state_->Begin(ad);
  const bool ok = handle != nullptr &&
                  gcry_cipher_set_decryption_tag(handle.get(), sealed, kIvSize) == 0 &&
                  gcry_cipher_decrypt(handle.get(), plain, length, sealed + kIvSize, length) == 0;
  if (handle != nullptr) state_->spares.Give(std::move(handle));
  // libgcrypt leaves what it deciphered of a text that is not authentic.
  if (!ok) util::WipeBytes(plain, length);
  return ok;
}

// A handle cannot be copied in the middle of a text, so a Start keeps its leading components
// and each call takes them in again: the same bytes, at the cost of the calls above.
struct Siv::Start::State {
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    for (std::string& component : leading) util::WipeString(component);
  }

  std::vector<std::string> leading;
  bool seal = false;

  // The leading components followed by `rest`, as views into `views`.
  AssociatedData With(AssociatedData rest, std::vector<std::string_view>& views) const {
    views.assign(leading.begin(), leading.end());
    views.insert(views.end(), rest.begin(), rest.end());
    return AssociatedData(views);
  }
};

bool Siv::StartsSaveWork() { return false; }

Siv::Start::Start() = default;
Siv::Start::~Start() = default;

bool Siv::Begin(AssociatedData leading, bool seal, Start& start) const {
  if (state_ == nullptr) return false;
  auto begun = std::make_unique<Start::State>();
  begun->leading.assign(leading.begin(), leading.end());
  begun->seal = seal;
  start.state_ = std::move(begun);
  return true;
}

bool Siv::Seal(const Start& start, AssociatedData rest, const unsigned char* plain,
               std::size_t size, unsigned char* sealed) const {
  std::vector<std::string_view> views;
  return start.state_ != nullptr && start.state_->seal &&
         Seal(start.state_->With(rest, views), plain, size, sealed);
}

bool Siv::Open(const Start& start, AssociatedData rest, const unsigned char* sealed,
               std::size_t size, unsigned char* plain) const {
  std::vector<std::string_view> views;
  return start.state_ != nullptr && !start.state_->seal &&
         Open(start.state_->With(rest, views), sealed, size, plain);
}

}  // namespace cipher
