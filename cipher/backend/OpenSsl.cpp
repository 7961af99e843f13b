// Scrypt, HMAC-SHA-256 and random bytes of Crypto.h from OpenSSL 3's libcrypto (AES-SIV is
// in OpenSslSiv.cpp, or from libgcrypt: cmake/Crypto.cmake).
#include "cipher/backend/OpenSsl.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

#include "cipher/Crypto.h"
#include "cipher/CryptoCall.h"

namespace cipher {

namespace {

using openssl::Initialised;
using KdfContext = std::unique_ptr<EVP_KDF_CTX, openssl::Freer<EVP_KDF_CTX_free>>;
using MacContext = std::unique_ptr<EVP_MAC_CTX, openssl::Freer<EVP_MAC_CTX_free>>;

// The algorithms, fetched once for the process rather than on every call, and never freed.
EVP_KDF* ScryptKdf() {
  static EVP_KDF* const kdf = Initialised() ? EVP_KDF_fetch(nullptr, "SCRYPT", nullptr) : nullptr;
  return kdf;
}

EVP_MAC* Hmac() {
  static EVP_MAC* const mac = Initialised() ? EVP_MAC_fetch(nullptr, "HMAC", nullptr) : nullptr;
  return mac;
}
}  // namespace

bool Scrypt(std::string_view password, std::string_view salt, std::uint64_t n, std::uint32_t r,
            std::uint32_t p, unsigned char* out, std::size_t size) {
  const CryptoCall call;
  const KdfContext ctx(ScryptKdf() != nullptr ? EVP_KDF_CTX_new(ScryptKdf()) : nullptr);
  if (ctx == nullptr) return false;
  // What scrypt needs (128 * r * (n + p) bytes), with room to spare: OpenSSL's default cap
  // of 32 MiB is less than n = 32768, r = 8 needs with its own overhead.
  std::uint64_t memoryCap = 2 * 128 * std::uint64_t{r} * (n + p);
  // OpenSSL copies the password and the salt, wipes its copies, and writes through neither.
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<char*>(password.data()),
                                        password.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()),
                                        salt.size()),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &memoryCap),
      OSSL_PARAM_construct_end(),
  };
  return EVP_KDF_derive(ctx.get(), out, size, params) == 1;
}

namespace {

// A MAC context keyed with `key` (null when the library fails).
MacContext KeyedHmac(std::string_view key) {
  MacContext ctx(Hmac() != nullptr ? EVP_MAC_CTX_new(Hmac()) : nullptr);
  if (ctx == nullptr) return nullptr;
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_end(),
  };
  // OpenSSL refuses an empty key given as a null pointer.
  const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.empty() ? "" : key.data());
  if (EVP_MAC_init(ctx.get(), keyBytes, key.size(), params) != 1) return nullptr;
  return ctx;
}

// The HMAC of `message` under the key that `ctx` was last initialised with.
bool Finish(EVP_MAC_CTX* ctx, std::string_view message, unsigned char* out) {
  std::size_t written = 0;
  return EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(message.data()),
                        message.size()) == 1 &&
         EVP_MAC_final(ctx, out, &written, kHmacSha256Size) == 1 && written == kHmacSha256Size;
}

}  // namespace

bool HmacSha256(std::string_view key, std::string_view message, unsigned char* out) {
  const CryptoCall call;
  const MacContext ctx = KeyedHmac(key);
  return ctx != nullptr && Finish(ctx.get(), message, out);
}

// OpenSSL wipes the context's key material when it frees it.
struct HmacSha256Key::State {
  MacContext ctx;
};

HmacSha256Key::HmacSha256Key() = default;
HmacSha256Key::~HmacSha256Key() {
  const CryptoCall call;
  state_.reset();
}

bool HmacSha256Key::SetKey(std::string_view key) {
  const CryptoCall call;
  auto state = std::make_unique<State>();
  state->ctx = KeyedHmac(key);
  if (state->ctx == nullptr) return false;
  state_ = std::move(state);
  return true;
}

bool HmacSha256Key::Sign(std::string_view message, unsigned char* out) {
  const CryptoCall call;
  // Initialising with no key starts a new message under the key set before.
  return state_ != nullptr && EVP_MAC_init(state_->ctx.get(), nullptr, 0, nullptr) == 1 &&
         Finish(state_->ctx.get(), message, out);
}

bool RandomBytes(unsigned char* out, std::size_t size) {
  const CryptoCall call;
  return Initialised() && size <= INT_MAX && RAND_bytes(out, static_cast<int>(size)) == 1;
}

}  // namespace cipher
