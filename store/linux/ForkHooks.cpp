#include "store/ForkHooks.h"

#include "store/linux/ProfileCache.h"
#include "util/ThreadAnnotations.h"

namespace store {

// The fork handlers take the cache's locks in one function and let them go in another, which
// the analysis cannot follow: the cache's own fork calls carry the annotations.
void LockForFork() NO_THREAD_SAFETY_ANALYSIS { ProfileCache::Shared().LockForFork(); }
void UnlockInParent() NO_THREAD_SAFETY_ANALYSIS { ProfileCache::Shared().UnlockInParent(); }
void UnlockInChild() NO_THREAD_SAFETY_ANALYSIS { ProfileCache::Shared().UnlockInChild(); }

}  // namespace store
