#include "configfile/ConfigFileLock.h"

#if !defined(_WIN32)
#include "configfile/ForkSafety.h"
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

bool CConfigFileLock::TryEnter() { return ::TryEnterCriticalSection(&m_cs) != 0; }

void CConfigFileLock::Leave() { ::LeaveCriticalSection(&m_cs); }

#else

void CConfigFileLock::Initialize() {
  std::call_once(m_once, [this] {
    RegisterForkHandlers();
    ++m_nInitializations;
  });
}

void CConfigFileLock::Enter() {
  ::pthread_mutex_lock(&m_mutex);
  ++m_nDepth;
}

bool CConfigFileLock::TryEnter() {
  if (::pthread_mutex_trylock(&m_mutex) != 0) return false;
  ++m_nDepth;
  return true;
}

void CConfigFileLock::Leave() {
  --m_nDepth;
  ::pthread_mutex_unlock(&m_mutex);
}

void CConfigFileLock::RestoreInChild() {
  // A recursive mutex knows its holder by a thread id that the child's thread does not
  // have, so it cannot be released there: the child starts from a fresh one instead.
  const int depth = m_nDepth - 1;  // less the taking for the fork
  static const pthread_mutex_t kUnlocked = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
  m_mutex = kUnlocked;
  m_nDepth = 0;
  for (int i = 0; i < depth; ++i) Enter();
}

#endif
