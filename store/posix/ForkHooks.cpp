/*
 * Passes each step around a fork on to the process's one shared ProfileCache.
 */
#include "store/ForkHooks.h"

#include "store/posix/ProfileCache.h"

namespace store {

void LockForFork() { ProfileCache::Shared().LockForFork(); }
void UnlockInParent() { ProfileCache::Shared().UnlockInParent(); }
void UnlockInChild() { ProfileCache::Shared().UnlockInChild(); }

}  // namespace store
