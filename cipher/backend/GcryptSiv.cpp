// AES-SIV of Crypto.h from libgcrypt (1.10 or later), the default on every system.
#include <gcrypt.h>

#include <climits>
#include <cstring>
#include <initializer_list>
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

// Takes in each of `parts` in turn (associated data, one component per call) on `handle`,
// keyed with no text begun. False when the library fails.
bool TakeIn(gcry_cipher_hd_t handle, std::initializer_list<AssociatedData> parts) {
  for (const AssociatedData ad : parts) {
    for (const std::string_view component : ad) {
      if (gcry_cipher_authenticate(handle, component.empty() ? "" : component.data(),
                                   component.size()) != 0) {
        return false;
      }
    }
  }
  return true;
}

// Seals and opens (Crypto.h) on `handle`, keyed and reset, with `parts` taken in first.
bool SealOn(gcry_cipher_hd_t handle, std::initializer_list<AssociatedData> parts,
            const unsigned char* plain, std::size_t size, unsigned char* sealed) {
  constexpr std::size_t kIvSize = Siv::kIvSize;
  return TakeIn(handle, parts) &&
         gcry_cipher_encrypt(handle, sealed + kIvSize, size, plain, size) == 0 &&
         gcry_cipher_gettag(handle, sealed, kIvSize) == 0;
}
bool OpenOn(gcry_cipher_hd_t handle, std::initializer_list<AssociatedData> parts,
            const unsigned char* sealed, std::size_t size, unsigned char* plain) {
  constexpr std::size_t kIvSize = Siv::kIvSize;
  const std::size_t length = size - kIvSize;
  const bool ok = TakeIn(handle, parts) &&
                  gcry_cipher_set_decryption_tag(handle, sealed, kIvSize) == 0 &&
                  gcry_cipher_decrypt(handle, plain, length, sealed + kIvSize, length) == 0;
  // libgcrypt leaves what it deciphered of a text that is not authentic.
  if (!ok) util::WipeBytes(plain, length);
  return ok;
}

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

  // A handle under the key kept here, opened anew. Null when the library fails.
  CipherHandle Keyed() const {
    gcry_cipher_hd_t raw = nullptr;
    if (gcry_cipher_open(&raw, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_SIV, 0) != 0) return nullptr;
    CipherHandle handle(raw);
    if (gcry_cipher_setkey(handle.get(), key, sizeof key) != 0) return nullptr;
    return handle;
  }

  // A keyed handle with no text begun: a spare reset, or a new one. Null when the library
  // fails.
  CipherHandle Take() {
    if (std::optional<CipherHandle> spare = spares.Take()) {
      if (gcry_cipher_reset(spare->get()) != 0) return nullptr;
      return std::move(*spare);
    }
    return Keyed();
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
  CipherHandle handle = state_->Take();
  const bool ok = handle != nullptr && SealOn(handle.get(), {ad}, plain, size, sealed);
  if (handle != nullptr) state_->spares.Give(std::move(handle));
  return ok;
}

bool Siv::Open(AssociatedData ad, const unsigned char* sealed, std::size_t size,
               unsigned char* plain) const {
  const CryptoCall call;
  if (state_ == nullptr || size <= kIvSize || size - kIvSize > INT_MAX) return false;
  CipherHandle handle = state_->Take();
  const bool ok = handle != nullptr && OpenOn(handle.get(), {ad}, sealed, size, plain);
  if (handle != nullptr) state_->spares.Give(std::move(handle));
  return ok;
}

// A handle cannot be copied in the middle of a text, so a Start keeps its leading components
// and each call takes them in again, on a keyed handle that the Start holds from the spares
// (one thread uses a Start at a time) and gives back when it goes, reset before each call:
// the same bytes as the calls above, without the spares' lock at each call.
struct Siv::Start::State {
  explicit State(Siv::State& s) : siv(s) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    for (std::string& component : leading) util::WipeString(component);
    if (handle != nullptr) siv.spares.Give(std::move(handle));
  }

  Siv::State& siv;  // Outlives the Start (Crypto.h).
  std::vector<std::string> leading;
  std::vector<std::string_view> views;  // of `leading`
  bool seal = false;
  CipherHandle handle;
};

bool Siv::StartsSaveWork() { return false; }

Siv::Start::Start() = default;
Siv::Start::~Start() {
  const CryptoCall call;
  state_.reset();
}

bool Siv::Begin(AssociatedData leading, bool seal, Start& start) const {
  const CryptoCall call;
  if (state_ == nullptr) return false;
  auto begun = std::make_unique<Start::State>(*state_);
  begun->leading.assign(leading.begin(), leading.end());
  begun->views.assign(begun->leading.begin(), begun->leading.end());
  begun->seal = seal;
  begun->handle = state_->Take();
  if (begun->handle == nullptr) return false;
  start.state_ = std::move(begun);
  return true;
}

bool Siv::Seal(const Start& start, AssociatedData rest, const unsigned char* plain,
               std::size_t size, unsigned char* sealed) const {
  const CryptoCall call;
  if (state_ == nullptr || start.state_ == nullptr || !start.state_->seal || size == 0 ||
      size > INT_MAX) {
    return false;
  }
  const Start::State& begun = *start.state_;
  return gcry_cipher_reset(begun.handle.get()) == 0 &&
         SealOn(begun.handle.get(), {AssociatedData(begun.views), rest}, plain, size, sealed);
}

bool Siv::Open(const Start& start, AssociatedData rest, const unsigned char* sealed,
               std::size_t size, unsigned char* plain) const {
  const CryptoCall call;
  if (state_ == nullptr || start.state_ == nullptr || start.state_->seal || size <= kIvSize ||
      size - kIvSize > INT_MAX) {
    return false;
  }
  const Start::State& begun = *start.state_;
  if (gcry_cipher_reset(begun.handle.get()) != 0) {
    util::WipeBytes(plain, size - kIvSize);
    return false;
  }
  return OpenOn(begun.handle.get(), {AssociatedData(begun.views), rest}, sealed, size, plain);
}

}  // namespace cipher
