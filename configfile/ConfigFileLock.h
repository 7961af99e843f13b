// g_csConfigFile: the one process-wide lock that serialises every call into the profile
// store, by every object of either class, whatever its path.
//
// It is recursive, initialised once by the first constructor that runs (also when threads
// race to construct their first objects), and never destroyed, so an object destroyed while
// the process ends still takes it for its flush. It belongs to the library; callers cannot
// reach it.
#ifndef CONFIGFILE_CONFIGFILELOCK_H
#define CONFIGFILE_CONFIGFILELOCK_H

#include <mutex>
#include <new>

class CConfigFileLock {
 public:
  constexpr CConfigFileLock() = default;
  CConfigFileLock(const CConfigFileLock&) = delete;
  CConfigFileLock& operator=(const CConfigFileLock&) = delete;

  // Makes the lock ready; safe to call any number of times from any thread.
  void Initialize();
  void Enter();
  // Takes the lock if no other thread holds it; true when taken.
  bool TryEnter();
  void Leave();

  // How many times Initialize has made the lock; 1 once any object was constructed.
  int InitializationCount() const { return m_nInitializations; }

 private:
  std::recursive_mutex& Mutex() { return *std::launder(reinterpret_cast<std::recursive_mutex*>(m_storage)); }

  std::once_flag m_once;
  int m_nInitializations = 0;
  // The mutex lives in static storage and is never destroyed: no destructor may run before
  // the last object's flush during process exit.
  alignas(std::recursive_mutex) unsigned char m_storage[sizeof(std::recursive_mutex)] = {};
};

extern CConfigFileLock g_csConfigFile;

// Holds g_csConfigFile for a scope; releases it on every way out, exceptions included.
class CConfigFileLockGuard {
 public:
  CConfigFileLockGuard() { g_csConfigFile.Enter(); }
  ~CConfigFileLockGuard() { g_csConfigFile.Leave(); }
  CConfigFileLockGuard(const CConfigFileLockGuard&) = delete;
  CConfigFileLockGuard& operator=(const CConfigFileLockGuard&) = delete;
};

#endif  // CONFIGFILE_CONFIGFILELOCK_H
