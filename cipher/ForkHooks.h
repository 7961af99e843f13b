// ForkHooks: the cipher's part in making fork() safe (Linux only). The library's fork
// handlers (configfile/linux/ForkSafety.cpp) call these, in the one order in which calls take the
// library's locks.
#ifndef CONFIGFILE_CIPHER_FORKHOOKS_H
#define CONFIGFILE_CIPHER_FORKHOOKS_H

namespace cipher {

// Before fork(): takes the locks of the key cache, waiting for derivations in progress, the
// lock of the objects' kept keys (ObjectKeys.h), and then the gate of the calls into the
// crypto library (CryptoCall.h), waiting for those in progress, so that the child inherits
// no lock held by a thread that it lacks.
void LockForFork();
// After fork(): releases them, in the parent and in the child.
void UnlockInParent();
void UnlockInChild();

}  // namespace cipher

#endif  // CONFIGFILE_CIPHER_FORKHOOKS_H
