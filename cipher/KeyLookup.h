// KeyLookup: how a cipher call finds the working key of its password, and the thread's
// ThreadKey under it. Internal to the cipher behind CDes and CCryptConfigFile.
//
// Three levels, each in front of the next, each with its own rule of staleness:
//
//   the object's held key (ObjectKeys.h)   by the object's address, with a copy of its
//       password: stale when the object's password changes (compared at each call) or the
//       object is let go (ReleaseObjectKey); a thread's hint of the object's last key is good
//       while no held key was let go or replaced anywhere (a counter of those).
//   the thread's last key (here)            by the digest of the password (DigestKey.h):
//       never stale, as a digest stands for one password; replaced when the thread asks for
//       another password or another key, let go when the thread ends.
//   the process's cache (KeyCache.h)        by the digest, the 16 passwords used last: never
//       stale, bounded; a key evicted stays valid while a level above holds it.
//
// A key is derived (PasswordKey.h) only when the cache lacks it. None of the levels keeps a
// password in the clear but the held key's copy, which is the object's own and wiped with it.
#ifndef CONFIGFILE_CIPHER_KEYLOOKUP_H
#define CONFIGFILE_CIPHER_KEYLOOKUP_H

#include <memory>
#include <string_view>

#include "cipher/ThreadKey.h"
#include "cipher/WorkingKey.h"

namespace cipher {

// The calling thread's ThreadKey for `password`, its working key as PasswordKeys().Get gives
// it, found without the process's cache when the thread asked for the same password last
// (the thread's last key, found by the password's digest). A repeated password costs one
// digest under a MAC set up once per thread. Never null.
//
// A thread lets its ThreadKey go, and wipes the digest, when the thread ends (or asks for
// another password). Safe until the process ends: once the thread's own storage is gone
// (objects that static objects destroy while the process exits may still call), every call
// makes a ThreadKey of its own from the process's cache. The Windows build keeps nothing per
// thread: every call does so there.
std::shared_ptr<ThreadKey> ThreadKeyOf(std::string_view password);

// The working key alone: ThreadKeyOf(password)'s key. The pointer keeps the key alive, not
// the thread's ThreadKey.
std::shared_ptr<const WorkingKey> ThreadWorkingKey(std::string_view password);

// The calling thread's ThreadKey under `key` (not null): the thread's last one when that is
// under the same key, found by the key's address alone, else a new one that becomes its
// last. Never null.
std::shared_ptr<ThreadKey> ThreadKeyUnder(const std::shared_ptr<const WorkingKey>& key);

}  // namespace cipher

#endif  // CONFIGFILE_CIPHER_KEYLOOKUP_H
