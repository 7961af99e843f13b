// The primitives of Crypto.h from libgcrypt (1.10 or later: AES-SIV and scrypt).
#include <gcrypt.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>
#endif

#include "cipher/Crypto.h"
#include "cipher/CryptoCall.h"
#include "cipher/Spares.h"

namespace cipher {

namespace {

// libgcrypt checked and set up once, unless the program did so before; nothing of it is
// released before the process ends.
bool Initialised() {
  static const bool ok = [] {
    if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) return true;
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) return false;
    // The library writes no log; libgcrypt would.
    gcry_set_log_handler([](void*, int, const char*, va_list) {}, nullptr);
    // Keys live in ordinary memory, wiped when released, as with the other backend.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  return ok;
}

struct CipherClose {
  void operator()(gcry_cipher_hd_t handle) const { gcry_cipher_close(handle); }
};
using CipherHandle = std::unique_ptr<gcry_cipher_handle, CipherClose>;

struct MacClose {
  void operator()(gcry_mac_hd_t handle) const { gcry_mac_close(handle); }
};
using MacHandle = std::unique_ptr<gcry_mac_handle, MacClose>;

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

bool Scrypt(std::string_view password, std::string_view salt, std::uint64_t n, std::uint32_t r,
            std::uint32_t p, unsigned char* out, std::size_t size) {
  const CryptoCall call;
  // libgcrypt's scrypt takes N as its sub-algorithm and p as its iterations; r is fixed at 8.
  if (!Initialised() || r != 8 || n > INT_MAX) return false;
  return gcry_kdf_derive(password.empty() ? "" : password.data(), password.size(), GCRY_KDF_SCRYPT,
                         static_cast<int>(n), salt.data(), salt.size(), p, size, out) == 0;
}

namespace {

// A MAC handle keyed with `key` (null when the library fails).
MacHandle KeyedHmac(std::string_view key) {
  if (!Initialised()) return nullptr;
  gcry_mac_hd_t raw = nullptr;
  if (gcry_mac_open(&raw, GCRY_MAC_HMAC_SHA256, 0, nullptr) != 0) return nullptr;
  MacHandle handle(raw);
  if (gcry_mac_setkey(handle.get(), key.empty() ? "" : key.data(), key.size()) != 0) {
    return nullptr;
  }
  return handle;
}

// The HMAC of `message` under the key of `handle`, which holds no message begun.
bool Finish(gcry_mac_hd_t handle, std::string_view message, unsigned char* out) {
  std::size_t written = kHmacSha256Size;
  return gcry_mac_write(handle, message.data(), message.size()) == 0 &&
         gcry_mac_read(handle, out, &written) == 0 && written == kHmacSha256Size;
}

}  // namespace

bool HmacSha256(std::string_view key, std::string_view message, unsigned char* out) {
  const CryptoCall call;
  const MacHandle handle = KeyedHmac(key);
  return handle != nullptr && Finish(handle.get(), message, out);
}

// libgcrypt wipes the handle's key material when it closes it.
struct HmacSha256Key::State {
  MacHandle handle;
};

HmacSha256Key::HmacSha256Key() = default;
HmacSha256Key::~HmacSha256Key() {
  const CryptoCall call;
  state_.reset();
}

bool HmacSha256Key::SetKey(std::string_view key) {
  const CryptoCall call;
  auto state = std::make_unique<State>();
  state->handle = KeyedHmac(key);
  if (state->handle == nullptr) return false;
  state_ = std::move(state);
  return true;
}

bool HmacSha256Key::Sign(std::string_view message, unsigned char* out) {
  const CryptoCall call;
  // A reset starts a new message under the same key.
  return state_ != nullptr && gcry_mac_reset(state_->handle.get()) == 0 &&
         Finish(state_->handle.get(), message, out);
}

#ifdef _WIN32
// The system's generator, as every Windows program's. libgcrypt's own gathers its entropy
// by walking, among much else, every handle of every process on the machine: slow, and
// under Wine it crashes the server when other processes start or end meanwhile.
bool RandomBytes(unsigned char* out, std::size_t size) {
  const CryptoCall call;
  for (std::size_t done = 0; done < size;) {
    const ULONG part = static_cast<ULONG>(std::min<std::size_t>(size - done, ULONG_MAX));
    if (!BCRYPT_SUCCESS(
            BCryptGenRandom(nullptr, out + done, part, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return false;
    }
    done += part;
  }
  return true;
}
#else
bool RandomBytes(unsigned char* out, std::size_t size) {
  const CryptoCall call;
  if (!Initialised()) return false;
  gcry_randomize(out, size, GCRY_STRONG_RANDOM);
  return true;
}
#endif

}  // namespace cipher
