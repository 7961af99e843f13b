#include "configfile/ConfigFileLock.h"

// Constant-initialised (constexpr constructor): nothing runs when the library is loaded, and no destructor of
// substance runs when it is unloaded (the mutex in m_storage is never destroyed).
CConfigFileLock g_csConfigFile;

void CConfigFileLock::Initialize() {
  std::call_once(m_once, [this] {
    ::new (static_cast<void*>(m_storage)) std::recursive_mutex();
    ++m_nInitializations;
  });
}

void CConfigFileLock::Enter() { Mutex().lock(); }

bool CConfigFileLock::TryEnter() { return Mutex().try_lock(); }

void CConfigFileLock::Leave() { Mutex().unlock(); }
