#include "configfile/ConfigFileLock.h"

#include <mutex>

#include "configfile/ForkSafety.h"

namespace {

// How the calling thread holds the lock (there is one per process): how many times, and
// whether its first taking was shared. Changed by that thread only. In the initial-exec
// model, which glibc's spare static TLS serves in a library loaded late too: every call
// reads them, and the general model costs a call into the dynamic loader each time.
[[gnu::tls_model("initial-exec")]] thread_local int t_nDepth = 0;
[[gnu::tls_model("initial-exec")]] thread_local bool t_bShared = false;
// Where the thread counted itself when it took the lock shared.
[[gnu::tls_model("initial-exec")]] thread_local util::ShardedSharedMutex::Reader t_reader;

}  // namespace

void CConfigFileLock::Initialize() {
  std::call_once(m_once, [this] {
    RegisterForkHandlers();
    ++m_nInitializations;
  });
}

// The lock is taken at the first depth only, which the analysis cannot follow: it checks the
// callers against the declarations instead.
void CConfigFileLock::Enter() NO_THREAD_SAFETY_ANALYSIS {
  if (t_nDepth == 0) {
    m_lock.lock();
    t_bShared = false;
  }
  ++t_nDepth;
}

void CConfigFileLock::EnterShared() NO_THREAD_SAFETY_ANALYSIS {
  if (t_nDepth == 0) {
    t_reader = m_lock.lock_shared();
    t_bShared = true;
  }
  ++t_nDepth;
}

bool CConfigFileLock::TryEnter() NO_THREAD_SAFETY_ANALYSIS {
  if (t_nDepth == 0) {
    if (!m_lock.try_lock()) return false;
    t_bShared = false;
  }
  ++t_nDepth;
  return true;
}

void CConfigFileLock::Leave() NO_THREAD_SAFETY_ANALYSIS {
  if (--t_nDepth == 0) t_bShared ? m_lock.unlock_shared(t_reader) : m_lock.unlock();
}

void CConfigFileLock::RestoreInChild() NO_THREAD_SAFETY_ANALYSIS {
  // The child's one thread took the lock for the fork: exclusively when it held it in no
  // mode then, else in the mode it held it before (the taking only counted). A lock that
  // another thread of the parent held is held by no one here, and writers that waited are
  // gone; the child starts from a fresh lock, held as its thread held it.
  const int nDepth = t_nDepth - 1;  // less the taking for the fork
  t_bShared ? m_lock.ResetSharedInChild() : m_lock.ResetInChild();
  t_nDepth = 0;
  for (int i = 0; i < nDepth; ++i) t_bShared ? EnterShared() : Enter();
}
