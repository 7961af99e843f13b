#include "store/ForkHooks.h"

#include "store/posix/ProfileCache.h"

namespace store {

// Every call of the POSIX store holds the cache's mutex while it works on a file.
void LockForFork() { ProfileCache::Shared().mutex().lock(); }
void UnlockAfterFork() { ProfileCache::Shared().mutex().unlock(); }

}  // namespace store
