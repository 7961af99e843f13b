// DigestKey: the process's own key for digests of passwords. Internal to the cipher.
#ifndef CONFIGFILE_CIPHER_DIGESTKEY_H
#define CONFIGFILE_CIPHER_DIGESTKEY_H

#include <array>
#include <string_view>

namespace cipher {

// The key under which the process finds passwords by their HMAC-SHA-256: random, drawn once
// per process at first use, so that such a digest tells nothing of the password outside the
// process. Never destroyed: it serves until the process ends. Null when the generator failed.
const std::array<unsigned char, 32>* DigestKeyOfProcess();

// The same key as the bytes the HMAC functions take.
inline std::string_view DigestKeyBytes(const std::array<unsigned char, 32>& key) {
  return std::string_view(reinterpret_cast<const char*>(key.data()), key.size());
}

}  // namespace cipher

#endif  // CONFIGFILE_CIPHER_DIGESTKEY_H
