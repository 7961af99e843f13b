// ForkHooks: the store's part in making fork() safe (Linux only). The library's fork
// handlers (configfile/linux/ForkSafety.cpp) call these, in the one order in which calls take the
// library's locks.
#ifndef CONFIGFILE_STORE_FORKHOOKS_H
#define CONFIGFILE_STORE_FORKHOOKS_H

namespace store {

// Before fork(): takes the store's lock, waiting for the call in progress, so that the child
// does not inherit it held by a thread that it lacks.
void LockForFork();
// After fork(): releases it, in the parent and in the child.
void UnlockInParent();
void UnlockInChild();

}  // namespace store

#endif  // CONFIGFILE_STORE_FORKHOOKS_H
