#include "configfile/ConfigFileLock.h"

#if !defined(_WIN32)
#include "configfile/ForkSafety.h"
#include "util/posix/SharedMutex.h"
#endif

// Constant-initialised (constexpr constructor) and trivially destructible: nothing runs when
// the library is loaded or unloaded.
CConfigFileLock g_csConfigFile;

#if defined(_WIN32)

void CConfigFileLock::Initialize() {
  std::call_once(m_once, [this] {
    ::InitializeCriticalSection(&m_cs);
    ++m_nInitializations;
  });
}

void CConfigFileLock::Enter() { ::EnterCriticalSection(&m_cs); }

// The Windows store serialises its calls itself: reads gain nothing from sharing the lock.
void CConfigFileLock::EnterShared() { Enter(); }

bool CConfigFileLock::TryEnter() { return ::TryEnterCriticalSection(&m_cs) != 0; }

void CConfigFileLock::Leave() { ::LeaveCriticalSection(&m_cs); }

#else

namespace {

// How the calling thread holds the lock (there is one per process): how many times, and
// whether its first taking was shared. Changed by that thread only. In the initial-exec
// model, which glibc's spare static TLS serves in a library loaded late too: every call
// reads them, and the general model costs a call into the dynamic loader each time.
[[gnu::tls_model("initial-exec")]] thread_local int t_nDepth = 0;
[[gnu::tls_model("initial-exec")]] thread_local bool t_bShared = false;

}  // namespace

void CConfigFileLock::Initialize() {
  std::call_once(m_once, [this] {
    RegisterForkHandlers();
    ++m_nInitializations;
  });
}

void CConfigFileLock::Enter() {
  if (t_nDepth == 0) {
    ::pthread_rwlock_wrlock(&m_rwlock);
    t_bShared = false;
  }
  ++t_nDepth;
}

void CConfigFileLock::EnterShared() {
  if (t_nDepth == 0) {
    ::pthread_rwlock_rdlock(&m_rwlock);
    t_bShared = true;
  }
  ++t_nDepth;
}

bool CConfigFileLock::TryEnter() {
  if (t_nDepth == 0) {
    if (::pthread_rwlock_trywrlock(&m_rwlock) != 0) return false;
    t_bShared = false;
  }
  ++t_nDepth;
  return true;
}

void CConfigFileLock::Leave() {
  if (--t_nDepth == 0) ::pthread_rwlock_unlock(&m_rwlock);
}

void CConfigFileLock::RestoreInChild() {
  // The child's one thread took the lock for the fork (exclusively: it held it in no mode
  // then, or in the mode it held it before). A lock that another thread of the parent held
  // is held by no one here; the child starts from a fresh lock, held as its thread held it.
  const int nDepth = t_nDepth - 1;  // less the taking for the fork
  util::ResetWriteLockedInChild(m_rwlock);
  t_nDepth = 0;
  for (int i = 0; i < nDepth; ++i) t_bShared ? EnterShared() : Enter();
}

#endif
