// g_csConfigFile: the one process-wide lock that serialises every call into the profile
// store, by every object of either class, whatever its path.
//
// It is recursive and never destroyed, so an object destroyed while the process ends still
// takes it for its flush. On POSIX systems it is a statically initialised mutex: ready before
// any code of the library runs, with nothing to destroy. On Win32 it is a critical section,
// initialised by the first constructor that runs (also when threads race to construct their
// first objects). It belongs to the library; callers cannot reach it.
#ifndef CONFIGFILE_CONFIGFILELOCK_H
#define CONFIGFILE_CONFIGFILELOCK_H

#include <mutex>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

class CConfigFileLock {
 public:
  constexpr CConfigFileLock() = default;
  CConfigFileLock(const CConfigFileLock&) = delete;
  CConfigFileLock& operator=(const CConfigFileLock&) = delete;

  // Makes the lock ready, and on POSIX systems fork() safe (ForkSafety.h); safe to call any
  // number of times from any thread.
  void Initialize();
  void Enter();
  // Takes the lock if no other thread holds it; true when taken.
  bool TryEnter();
  void Leave();

  // How many times Initialize has done its work; 1 once any object was constructed.
  int InitializationCount() const { return m_nInitializations; }

#if !defined(_WIN32)
  // In a child of fork(), whose one thread is the one that forked, holding the lock (taken
  // for the fork): the lock as that thread held it before, in the child's own terms.
  void RestoreInChild();
#endif

 private:
  std::once_flag m_once;
  int m_nInitializations = 0;
#if defined(_WIN32)
  CRITICAL_SECTION m_cs{};
#else
  pthread_mutex_t m_mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
  int m_nDepth = 0;  // how many times its holder holds it; changed by the holder only
#endif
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
