#include "cipher/PasswordKey.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <cstdint>

#include "cipher/OpenSslHandle.h"
#include "cipher/Siv.h"

namespace cipher {

namespace {

constexpr char kSalt[] = "configfile-password-v1";
constexpr std::uint64_t kCost = 32768;  // N
constexpr std::uint32_t kBlockSize = 8;  // r
constexpr std::uint32_t kParallelism = 1;  // p
// These parameters need 32 MiB, more than OpenSSL allows by default.
constexpr std::uint64_t kMemoryCap = 64 * 1024 * 1024;

constexpr std::size_t kCachedPasswords = 16;

}  // namespace

bool DerivePasswordKey(std::string_view password, WorkingKey& key) {
  static const OpenSslHandle<EVP_KDF, EVP_KDF_free> scrypt(
      EVP_KDF_fetch(nullptr, "SCRYPT", nullptr));
  if (scrypt == nullptr) return false;
  const OpenSslHandle<EVP_KDF_CTX, EVP_KDF_CTX_free> ctx(EVP_KDF_CTX_new(scrypt.get()));
  if (ctx == nullptr) return false;

  std::uint64_t cost = kCost;
  std::uint32_t blockSize = kBlockSize;
  std::uint32_t parallelism = kParallelism;
  std::uint64_t memoryCap = kMemoryCap;
  // OpenSSL copies the password and the salt; it does not write through these pointers.
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD,
                                        const_cast<char*>(password.data()), password.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(kSalt),
                                        sizeof kSalt - 1),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &cost),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &blockSize),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &parallelism),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &memoryCap),
      OSSL_PARAM_construct_end(),
  };
  return EVP_KDF_derive(ctx.get(), key.bytes.data(), key.bytes.size(), params) == 1;
}

KeyCache& PasswordKeys() {
  static KeyCache cache(kCachedPasswords, [](std::string_view password, WorkingKey& key) {
    return DerivePasswordKey(password, key) && PrepareSiv(key);
  });
  return cache;
}

}  // namespace cipher
