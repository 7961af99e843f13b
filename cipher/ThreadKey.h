// ThreadKey: the working key of a password as a thread asks for it again and again. Internal
// to the cipher behind CDes.
#ifndef CONFIGFILE_CIPHER_THREADKEY_H
#define CONFIGFILE_CIPHER_THREADKEY_H

#include <memory>
#include <string_view>

#include "cipher/WorkingKey.h"

namespace cipher {

// The working key of `password`, as PasswordKeys().Get gives it (null when it cannot be had),
// found without the process's cache when the calling thread asked for the same password
// last: each thread remembers its last password's key, found by a keyed digest of the
// password (HMAC-SHA-256 under a random key of the process's own, drawn at first use), so
// that neither a password nor anything that tells it without that key is kept. A repeated
// password costs one digest under a MAC set up once per thread.
//
// A thread's key is released, and its digest wiped, when the thread ends. Safe until the
// process ends: once the thread's own storage is gone (the objects that static objects
// destroy while the process exits may still call), every call goes to the process's cache.
std::shared_ptr<const WorkingKey> ThreadWorkingKey(std::string_view password);

}  // namespace cipher

#endif  // CONFIGFILE_CIPHER_THREADKEY_H
