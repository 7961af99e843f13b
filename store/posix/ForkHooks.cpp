#include "store/ForkHooks.h"

#include "store/posix/ProfileCache.h"

namespace store {

// Every call of the POSIX store holds the cache's lock while it works on a file.
void LockForFork() { ProfileCache::Shared().mutex().lock(); }
void UnlockInParent() { ProfileCache::Shared().mutex().unlock(); }
// A reader-writer lock knows its writer by a thread id that the child's thread lacks.
void UnlockInChild() { ProfileCache::Shared().mutex().ResetInChild(); }

}  // namespace store
