// Scrypt, HMAC-SHA-256 and random bytes of Crypto.h from libgcrypt (1.10 or later), for
// the Windows build, where no OpenSSL is at hand (AES-SIV is in GcryptSiv.cpp).
#include <gcrypt.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>
#endif

#include "cipher/Crypto.h"
#include "cipher/CryptoCall.h"
#include "cipher/backend/Gcrypt.h"

namespace cipher {

namespace {

using gcrypt::Initialised;

struct MacClose {
  void operator()(gcry_mac_hd_t handle) const { gcry_mac_close(handle); }
};
using MacHandle = std::unique_ptr<gcry_mac_handle, MacClose>;

}  // namespace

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
