// DigestKey: the process's own key for digests of passwords, and those digests. Internal to
// the cipher.
#ifndef CONFIGFILE_CIPHER_DIGESTKEY_H
#define CONFIGFILE_CIPHER_DIGESTKEY_H

#include <array>
#include <string_view>

#include "cipher/Crypto.h"

namespace cipher {

// A password's digest: its HMAC-SHA-256 under the process's digest key. The key itself is as
// many random bytes.
using Digest = std::array<unsigned char, kHmacSha256Size>;

// The key under which the process finds passwords by their digest: random, drawn once per
// process at first use, so that a digest tells nothing of the password outside the process.
// Never destroyed: it serves until the process ends. Null when the generator failed.
const Digest* DigestKeyOfProcess();

// The same key as the bytes the HMAC functions take.
inline std::string_view DigestKeyBytes(const Digest& key) {
  return std::string_view(reinterpret_cast<const char*>(key.data()), key.size());
}

// The digest of `password` (its length counts, zero bytes included). So the digests are no
// password (a plain SHA-256 of a password over 64 bytes would be one: HMAC hashes long keys),
// and checking guessed passwords against them needs the process's key as well. False when
// the crypto library fails.
bool DigestOf(std::string_view password, Digest& digest);

}  // namespace cipher

#endif  // CONFIGFILE_CIPHER_DIGESTKEY_H
