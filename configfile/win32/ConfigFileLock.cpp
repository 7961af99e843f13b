// Windows: a critical section, made at the first Initialize.
#include "configfile/ConfigFileLock.h"

#include <mutex>

void CConfigFileLock::Initialize() {
  std::call_once(m_once, [this] {
    ::InitializeCriticalSection(&m_cs);
    ++m_nInitializations;
  });
}

// A critical section carries no annotations: the callers are checked against the declarations.
void CConfigFileLock::Enter() NO_THREAD_SAFETY_ANALYSIS { ::EnterCriticalSection(&m_cs); }

// The Windows store serialises its calls itself: reads gain nothing from sharing the lock.
void CConfigFileLock::EnterShared() NO_THREAD_SAFETY_ANALYSIS { Enter(); }

bool CConfigFileLock::TryEnter() NO_THREAD_SAFETY_ANALYSIS {
  return ::TryEnterCriticalSection(&m_cs) != 0;
}

void CConfigFileLock::Leave() NO_THREAD_SAFETY_ANALYSIS { ::LeaveCriticalSection(&m_cs); }
