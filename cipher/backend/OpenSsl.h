// What the parts of the OpenSSL backend share (OpenSsl.cpp: scrypt, HMAC, random bytes;
// OpenSslSiv.cpp: AES-SIV, which a build may take from libgcrypt instead): the library set up
// once, and owners of its objects. Internal to the backends.
#ifndef CONFIGFILE_CIPHER_BACKEND_OPENSSL_H
#define CONFIGFILE_CIPHER_BACKEND_OPENSSL_H

#include <openssl/crypto.h>

#include <memory>

namespace cipher::openssl {

template <auto Free>
struct Freer {
  template <class T>
  void operator()(T* object) const {
    Free(object);
  }
};

// OpenSSL set up for this library's use, once: without its exit-time clean-up, which would
// free what objects destroyed later during exit still use (unless the program set OpenSSL
// up before this library did).
inline bool Initialised() {
  static const bool ok = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
  return ok;
}

}  // namespace cipher::openssl

#endif  // CONFIGFILE_CIPHER_BACKEND_OPENSSL_H
