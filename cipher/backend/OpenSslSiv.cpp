// AES-SIV of Crypto.h from OpenSSL 3's libcrypto (the build option CONFIGFILE_SIV=openssl).
#include <openssl/evp.h>

#include <climits>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "cipher/Crypto.h"
#include "cipher/CryptoCall.h"
#include "cipher/Spares.h"
#include "cipher/backend/OpenSsl.h"

namespace cipher {

namespace {

using openssl::Initialised;
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, openssl::Freer<EVP_CIPHER_CTX_free>>;

// The algorithm, fetched once for the process rather than on every call, and never freed.
const EVP_CIPHER* AesSiv() {
  static const EVP_CIPHER* const cipher =
      Initialised() ? EVP_CIPHER_fetch(nullptr, "AES-256-SIV", nullptr) : nullptr;
  return cipher;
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

bool Siv::StartsSaveWork() { return true; }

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

}  // namespace cipher
