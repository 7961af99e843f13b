// ObjectKeys: the working key of each encrypted-file object's password, resolved at the
// object's first cipher call and kept for its later ones, so that a call finds its key
// without a digest of the password: the first of the three levels of KeyLookup.h. Internal
// to the cipher behind CCryptConfigFile.
//
// The keys stand in a table of their own, by the object's address, because the object has no
// room for one: CCryptConfigFile's layout is part of the library's ABI (cmake/abi), which no
// member may be added to.
#ifndef CONFIGFILE_CIPHER_OBJECTKEYS_H
#define CONFIGFILE_CIPHER_OBJECTKEYS_H

#include <memory>
#include <string>

#include "cipher/ThreadKey.h"

namespace cipher {

// The calling thread's ThreadKey under the working key kept for `object` (an address that
// stands for one object until ReleaseObjectKey), for `password`: the key is resolved
// (ThreadWorkingKey) and kept, with a copy of the password that tells a changed one, when
// none is kept for the object or it was kept for another password. Never null; a key that
// could not be had is not kept, so the next call tries again. Calls for one object may come
// from many threads at once, except while its password changes. Safe until the process ends
// and in a child of fork() (ForkHooks.h). The Windows build keeps nothing: every call finds
// its key as ThreadKeyOf does.
std::shared_ptr<ThreadKey> ThreadKeyOfObject(const void* object, const std::string& password);

// Lets go of what is kept for `object` (the copy of its password wiped), before the object
// is destroyed or given another password. No call for it may run meanwhile.
void ReleaseObjectKey(const void* object);

#if !defined(_WIN32)
// The fork step's part: takes the lock of the kept keys, and lets it go in the parent and
// in the child.
void LockObjectKeysForFork();
void UnlockObjectKeysInParent();
void UnlockObjectKeysInChild();
#endif

}  // namespace cipher

#endif  // CONFIGFILE_CIPHER_OBJECTKEYS_H
