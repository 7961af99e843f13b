// PasswordKey: the working key that CDes uses for a password. Internal to the cipher.
#ifndef CONFIGFILE_CIPHER_PASSWORDKEY_H
#define CONFIGFILE_CIPHER_PASSWORDKEY_H

#include <string_view>

#include "cipher/KeyCache.h"
#include "cipher/WorkingKey.h"

namespace cipher {

// Derives the working key of the password bytes with scrypt (RFC 7914): salt ASCII
// "configfile-password-v1", N = 32768, r = 8, p = 1, 64 bytes out. Takes about 32 MiB and
// a tenth of a second. Fills `key.bytes` only. Returns false when the crypto library fails.
bool DerivePasswordKey(std::string_view password, WorkingKey& key);

// The process's cache of working keys (16 passwords): derived by DerivePasswordKey, their
// cipher set up under them. Never destroyed, so that it serves until the process ends.
KeyCache& PasswordKeys();

}  // namespace cipher

#endif  // CONFIGFILE_CIPHER_PASSWORDKEY_H
