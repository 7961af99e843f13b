#include "configfile/ForkSafety.h"

#include <pthread.h>

#include "cipher/ForkHooks.h"
#include "configfile/ConfigFileLock.h"
#include "store/ForkHooks.h"
#include "util/ThreadAnnotations.h"

namespace {

// The one place of the lock order (ForkSafety.h): g_csConfigFile, the store's, the cipher's;
// released in the reverse order. The store's and the cipher's locks are their own, out of
// the analysis's sight; g_csConfigFile is held from one handler to the next.
void BeforeFork() ACQUIRE(g_csConfigFile) {
  g_csConfigFile.Enter();
  store::LockForFork();
  cipher::LockForFork();
}

void InParent() RELEASE(g_csConfigFile) {
  cipher::UnlockInParent();
  store::UnlockInParent();
  g_csConfigFile.Leave();
}

void InChild() RELEASE(g_csConfigFile) {
  cipher::UnlockInChild();
  store::UnlockInChild();
  g_csConfigFile.RestoreInChild();
}

}  // namespace

void RegisterForkHandlers() { ::pthread_atfork(BeforeFork, InParent, InChild); }
