// The primitives of Crypto.h from OpenSSL 3's libcrypto.
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <climits>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "cipher/Crypto.h"
#include "cipher/CryptoCall.h"
#include "cipher/Spares.h"

namespace cipher {

namespace {

template <auto Free>
struct Freer {
  template <class T>
  void operator()(T* object) const {
    Free(object);
  }
};

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, Freer<EVP_CIPHER_CTX_free>>;
using KdfContext = std::unique_ptr<EVP_KDF_CTX, Freer<EVP_KDF_CTX_free>>;
using MacContext = std::unique_ptr<EVP_MAC_CTX, Freer<EVP_MAC_CTX_free>>;

// OpenSSL set up for this library's use, once: without its exit-time clean-up, which would
// free what objects destroyed later during exit still use (unless the program set OpenSSL
// up before this library did).
bool Initialised() {
  static const bool ok = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
  return ok;
}

// The algorithms, fetched once for the process rather than on every call, and never freed.
const EVP_CIPHER* AesSiv() {
  static const EVP_CIPHER* const cipher =
      Initialised() ? EVP_CIPHER_fetch(nullptr, "AES-256-SIV", nullptr) : nullptr;
  return cipher;
}

EVP_KDF* ScryptKdf() {
  static EVP_KDF* const kdf = Initialised() ? EVP_KDF_fetch(nullptr, "SCRYPT", nullptr) : nullptr;
  return kdf;
}

EVP_MAC* Hmac() {
  static EVP_MAC* const mac = Initialised() ? EVP_MAC_fetch(nullptr, "HMAC", nullptr) : nullptr;
  return mac;
}

CipherContext SetUp(const unsigned char* key, int encipher) {
  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (ctx == nullptr || AesSiv() == nullptr ||
      EVP_CipherInit_ex2(ctx.get(), AesSiv(), key, nullptr, encipher, nullptr) != 1) {
    return nullptr;
  }
  return ctx;
}

// `ctx` made a copy of `prepared`, with `ad` authenticated. OpenSSL's SIV does one text
// per set-up, so every call starts from a copy; the copy replaces what `ctx` held before.
bool CopyAndTakeIn(EVP_CIPHER_CTX* ctx, const CipherContext& prepared, AssociatedData ad) {
  if (ctx == nullptr || prepared == nullptr || EVP_CIPHER_CTX_copy(ctx, prepared.get()) != 1) {
    return false;
  }
  for (const std::string_view component : ad) {
    // With no output, an update is one component of associated data, an empty one too.
    const auto* bytes =
        reinterpret_cast<const unsigned char*>(component.empty() ? "" : component.data());
    int written = 0;
    if (component.size() > INT_MAX ||
        EVP_CipherUpdate(ctx, nullptr, &written, bytes, static_cast<int>(component.size())) != 1) {
      return false;
    }
  }
  return true;
}

// A context for one call: a spare, or a new one (null when out of memory).
CipherContext Take(Spares<CipherContext>& spares) {
  if (std::optional<CipherContext> spare = spares.Take()) return std::move(*spare);
  return CipherContext(EVP_CIPHER_CTX_new());
}

// Seal and Open in `ctx` (null when out of memory) from `prepared` (a set-up context, or a
// Start's), with `ad` taken in after what that holds.
bool SealIn(EVP_CIPHER_CTX* ctx, const CipherContext& prepared, AssociatedData ad,
            const unsigned char* plain, std::size_t size, unsigned char* sealed) {
  if (size == 0 || size > INT_MAX) return false;
  const int length = static_cast<int>(size);
  unsigned char* const text = sealed + Siv::kIvSize;
  int written = 0;
  int finalWritten = 0;
  return CopyAndTakeIn(ctx, prepared, ad) &&
         EVP_EncryptUpdate(ctx, text, &written, plain, length) == 1 && written == length &&
         EVP_EncryptFinal_ex(ctx, text + written, &finalWritten) == 1 && finalWritten == 0 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, Siv::kIvSize, sealed) == 1;
}

bool OpenIn(EVP_CIPHER_CTX* ctx, const CipherContext& prepared, AssociatedData ad,
            const unsigned char* sealed, std::size_t size, unsigned char* plain) {
  if (size <= Siv::kIvSize || size - Siv::kIvSize > INT_MAX) return false;
  const int length = static_cast<int>(size - Siv::kIvSize);
  // The IV is only read; OpenSSL's control call takes it through a non-const pointer.
  void* const iv = const_cast<unsigned char*>(sealed);
  int written = 0;
  int finalWritten = 0;
  // OpenSSL wipes `plain` when the text is not authentic.
  return CopyAndTakeIn(ctx, prepared, ad) &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, Siv::kIvSize, iv) == 1 &&
         EVP_DecryptUpdate(ctx, plain, &written, sealed + Siv::kIvSize, length) == 1 &&
         written == length && EVP_DecryptFinal_ex(ctx, plain + written, &finalWritten) == 1 &&
         finalWritten == 0;
}

// The same in a context taken from `spares` and given back.
template <class In, class... Args>
bool InSpare(In in, Spares<CipherContext>& spares, Args... args) {
  CipherContext ctx = Take(spares);
  const bool ok = in(ctx.get(), args...);
  if (ctx != nullptr) spares.Give(std::move(ctx));
  return ok;
}

}  // namespace

// Setting up a context costs more than enciphering a short text, so each call copies these
// into a context kept from an earlier call. OpenSSL wipes the contexts' key material when it
// frees them.
struct Siv::State {
  CipherContext sealer;
  CipherContext opener;
  Spares<CipherContext> spares;
};

Siv::Siv() = default;
Siv::~Siv() {
  const CryptoCall call;
  state_.reset();
}

bool Siv::SetKey(const unsigned char* key) {
  const CryptoCall call;
  auto state = std::make_unique<State>();
  state->sealer = SetUp(key, 1);
  state->opener = SetUp(key, 0);
  if (state->sealer == nullptr || state->opener == nullptr) return false;
  state_ = std::move(state);
  return true;
}

bool Siv::Seal(AssociatedData ad, const unsigned char* plain, std::size_t size,
               unsigned char* sealed) const {
  const CryptoCall call;
  return state_ != nullptr &&
         InSpare(SealIn, state_->spares, std::cref(state_->sealer), ad, plain, size, sealed);
}

bool Siv::Open(AssociatedData ad, const unsigned char* sealed, std::size_t size,
               unsigned char* plain) const {
  const CryptoCall call;
  return state_ != nullptr &&
         InSpare(OpenIn, state_->spares, std::cref(state_->opener), ad, sealed, size, plain);
}

// A context set up under the key with the leading components taken in: each call copies it,
// as it copies the set-up ones, since OpenSSL's SIV does one text per context, into a context
// of the Start's own (one thread uses it at a time).
struct Siv::Start::State {
  CipherContext prepared;
  CipherContext work;
  bool seal = false;
};

Siv::Start::Start() = default;
Siv::Start::~Start() {
  const CryptoCall call;
  state_.reset();
}

bool Siv::Begin(AssociatedData leading, bool seal, Start& start) const {
  const CryptoCall call;
  if (state_ == nullptr) return false;
  auto begun = std::make_unique<Start::State>();
  begun->prepared.reset(EVP_CIPHER_CTX_new());
  begun->work.reset(EVP_CIPHER_CTX_new());
  begun->seal = seal;
  if (begun->work == nullptr ||
      !CopyAndTakeIn(begun->prepared.get(), seal ? state_->sealer : state_->opener, leading)) {
    return false;
  }
  start.state_ = std::move(begun);
  return true;
}

bool Siv::Seal(const Start& start, AssociatedData rest, const unsigned char* plain,
               std::size_t size, unsigned char* sealed) const {
  const CryptoCall call;
  return state_ != nullptr && start.state_ != nullptr && start.state_->seal &&
         SealIn(start.state_->work.get(), start.state_->prepared, rest, plain, size, sealed);
}

bool Siv::Open(const Start& start, AssociatedData rest, const unsigned char* sealed,
               std::size_t size, unsigned char* plain) const {
  const CryptoCall call;
  return state_ != nullptr && start.state_ != nullptr && !start.state_->seal &&
         OpenIn(start.state_->work.get(), start.state_->prepared, rest, sealed, size, plain);
}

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
