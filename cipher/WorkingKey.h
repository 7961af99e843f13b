// WorkingKey: the key of the cipher behind CDes for one password. Internal to the cipher.
#ifndef CONFIGFILE_CIPHER_WORKINGKEY_H
#define CONFIGFILE_CIPHER_WORKINGKEY_H

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstddef>

#include "cipher/OpenSslHandle.h"

namespace cipher {

using CipherContext = OpenSslHandle<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

// The 64 bytes of an AES-256-SIV key, wiped when released, and OpenSSL contexts set up
// under them (see Siv.h). OpenSSL wipes the contexts' own key material when it frees them.
struct WorkingKey {
  static constexpr std::size_t kSize = 64;

  WorkingKey() = default;
  WorkingKey(const WorkingKey&) = delete;
  WorkingKey& operator=(const WorkingKey&) = delete;
  ~WorkingKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }

  std::array<unsigned char, kSize> bytes{};
  CipherContext sealer;  // Set up to encipher under `bytes`; only copied, never used.
  CipherContext opener;  // Set up to decipher under `bytes`; only copied, never used.
};

}  // namespace cipher

#endif  // CONFIGFILE_CIPHER_WORKINGKEY_H
