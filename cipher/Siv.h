// Siv: AES-256-SIV (RFC 5297) with no associated data, through OpenSSL. Internal to the
// cipher behind CDes. Safe to call from any thread, also with one key at once.
#ifndef CONFIGFILE_CIPHER_SIV_H
#define CONFIGFILE_CIPHER_SIV_H

#include <cstddef>

#include "cipher/WorkingKey.h"

namespace cipher {

// The size of the synthetic IV, which is also the authentication tag.
constexpr std::size_t kSivIvSize = 16;

// Sets up `key.sealer` and `key.opener` under `key.bytes`: setting up a context costs more
// than enciphering a short text, so each call copies these instead. False when OpenSSL fails.
bool PrepareSiv(WorkingKey& key);

// Enciphers the `size` bytes (1 to INT_MAX) at `plain` into the kSivIvSize + `size` bytes at
// `sealed`: the synthetic IV, then the cipher text. False when OpenSSL fails.
bool SivSeal(const WorkingKey& key, const unsigned char* plain, std::size_t size,
             unsigned char* sealed);

// Deciphers the `size` bytes (more than kSivIvSize) at `sealed` into the `size` - kSivIvSize
// bytes at `plain`. False when they are not authentic under the key (OpenSSL then wipes
// `plain`) or OpenSSL fails.
bool SivOpen(const WorkingKey& key, const unsigned char* sealed, std::size_t size,
             unsigned char* plain);

}  // namespace cipher

#endif  // CONFIGFILE_CIPHER_SIV_H
