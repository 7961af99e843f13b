#include "configfile/ForkSafety.h"

#include <pthread.h>

#include "cipher/ForkHooks.h"
#include "configfile/ConfigFileLock.h"
#include "store/ForkHooks.h"

namespace {

// The one place of the lock order (ForkSafety.h): g_csConfigFile, the store's, the cipher's;
// released in the reverse order.
void BeforeFork() {
  g_csConfigFile.Enter();
  store::LockForFork();
  cipher::LockForFork();
}

void InParent() {
  cipher::UnlockInParent();
  store::UnlockInParent();
  g_csConfigFile.Leave();
}

void InChild() {
  cipher::UnlockInChild();
  store::UnlockInChild();
  g_csConfigFile.RestoreInChild();
}

}  // namespace

void RegisterForkHandlers() { ::pthread_atfork(BeforeFork, InParent, InChild); }
