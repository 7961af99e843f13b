#include "configfile/ForkSafety.h"

#include <pthread.h>

#include "cipher/PasswordKey.h"
#include "configfile/ConfigFileLock.h"
#include "store/posix/ProfileCache.h"

namespace {

void BeforeFork() {
  g_csConfigFile.Enter();
  store::ProfileCache::Shared().mutex().lock();
  cipher::PasswordKeys().LockForFork();
}

void InParent() {
  cipher::PasswordKeys().UnlockAfterFork();
  store::ProfileCache::Shared().mutex().unlock();
  g_csConfigFile.Leave();
}

void InChild() {
  cipher::PasswordKeys().UnlockAfterFork();
  store::ProfileCache::Shared().mutex().unlock();
  g_csConfigFile.RestoreInChild();
}

}  // namespace

void RegisterForkHandlers() { ::pthread_atfork(BeforeFork, InParent, InChild); }
