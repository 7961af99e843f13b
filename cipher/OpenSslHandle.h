// OpenSslHandle: unique ownership of an OpenSSL object, released by its own free function.
#ifndef CONFIGFILE_CIPHER_OPENSSLHANDLE_H
#define CONFIGFILE_CIPHER_OPENSSLHANDLE_H

#include <memory>

namespace cipher {

template <auto Free>
struct OpenSslFree {
  template <class T>
  void operator()(T* object) const {
    Free(object);
  }
};

// E.g. OpenSslHandle<EVP_MD, EVP_MD_free>.
template <class T, auto Free>
using OpenSslHandle = std::unique_ptr<T, OpenSslFree<Free>>;

}  // namespace cipher

#endif  // CONFIGFILE_CIPHER_OPENSSLHANDLE_H
