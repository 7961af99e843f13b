// What the parts of the libgcrypt backend share (Gcrypt.cpp: scrypt, HMAC, random bytes;
// GcryptSiv.cpp: AES-SIV, which the Linux build takes from libgcrypt beside OpenSSL's
// others): the library set up once. Internal to the backends.
#ifndef CONFIGFILE_CIPHER_BACKEND_GCRYPT_H
#define CONFIGFILE_CIPHER_BACKEND_GCRYPT_H

#include <gcrypt.h>

#include <cstdarg>

namespace cipher::gcrypt {

// libgcrypt checked and set up once, unless the program did so before; nothing of it is
// released before the process ends.
inline bool Initialised() {
  static const bool ok = [] {
    if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) return true;
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) return false;
    // The library writes no log; libgcrypt would.
    gcry_set_log_handler([](void*, int, const char*, va_list) {}, nullptr);
    // Keys live in ordinary memory, wiped when released, as with the other backend.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  return ok;
}

}  // namespace cipher::gcrypt

#endif  // CONFIGFILE_CIPHER_BACKEND_GCRYPT_H
