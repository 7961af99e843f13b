/*
 * Encrypts and authenticates with AES-256-SIV through OpenSSL, storing the IV, which is also the
 * tag, ahead of text as long as the plaintext. PrepareSiv must run on a key first: it builds one
 * keyed context per direction. SivSeal and SivOpen each work on a copy, so a call neither repeats
 * the key setup nor changes the shared key.
 */
#include "cipher/Siv.h"

#include <climits>

namespace cipher {

namespace {

// Fetched once for the process rather than on every call.
const EVP_CIPHER* AesSiv() {
  // A failed fetch is kept as well: every later SetUp then returns null.
  static const OpenSslHandle<EVP_CIPHER, EVP_CIPHER_free> cipher(
      EVP_CIPHER_fetch(nullptr, "AES-256-SIV", nullptr));
  return cipher.get();
}

CipherContext SetUp(const WorkingKey& key, int encipher) {
  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (ctx == nullptr || AesSiv() == nullptr ||
      EVP_CipherInit_ex2(ctx.get(), AesSiv(), key.bytes.data(), nullptr, encipher, nullptr) != 1) {
    return nullptr;
  }
  return ctx;
}

// A context of the call's own, copied from `prepared`.
CipherContext CopyOf(const CipherContext& prepared) {
  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (ctx == nullptr || prepared == nullptr ||
      EVP_CIPHER_CTX_copy(ctx.get(), prepared.get()) != 1) {
    return nullptr;
  }
  return ctx;
}

}  // namespace

bool PrepareSiv(WorkingKey& key) {
  key.sealer = SetUp(key, 1);
  key.opener = SetUp(key, 0);
  return key.sealer != nullptr && key.opener != nullptr;
}

bool SivSeal(const WorkingKey& key, const unsigned char* plain, std::size_t size,
             unsigned char* sealed) {
  const int length = static_cast<int>(size);
  unsigned char* const text = sealed + kSivIvSize;
  const CipherContext ctx = CopyOf(key.sealer);
  int written = 0;
  int finalWritten = 0;
  // The tag depends on the whole plaintext, so it is read last, into the room left before the
  // text.
  return ctx != nullptr && EVP_EncryptUpdate(ctx.get(), text, &written, plain, length) == 1 &&
         written == length &&
         EVP_EncryptFinal_ex(ctx.get(), text + written, &finalWritten) == 1 &&
         finalWritten == 0 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kSivIvSize, sealed) == 1;
}

bool SivOpen(const WorkingKey& key, const unsigned char* sealed, std::size_t size,
             unsigned char* plain) {
  // A size below kSivIvSize wraps round and is refused here too: one byte short gives SIZE_MAX.
  if (size - kSivIvSize > INT_MAX) return false;
  const int length = static_cast<int>(size - kSivIvSize);
  // The IV is only read; OpenSSL's control call takes it through a non-const pointer.
  void* const iv = const_cast<unsigned char*>(sealed);
  const CipherContext ctx = CopyOf(key.opener);
  int written = 0;
  int finalWritten = 0;
  // SIV decrypts from the tag, so it must be set before the text goes in; a wrong key or altered
  // bytes end in false.
  return ctx != nullptr &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kSivIvSize, iv) == 1 &&
         EVP_DecryptUpdate(ctx.get(), plain, &written, sealed + kSivIvSize, length) == 1 &&
         written == length &&
         EVP_DecryptFinal_ex(ctx.get(), plain + written, &finalWritten) == 1 &&
         finalWritten == 0;
}

}  // namespace cipher
