// g_csConfigFile: the one process-wide lock around every call into the profile store, by
// every object of either class, whatever its path. Calls that change a file hold it
// exclusively, so writes are serialised; reads hold it shared on POSIX systems, so that the
// reads of several threads run at once (each still takes effect as one step: the store keeps
// its cache consistent under its own lock), and a writer waits for the reads in progress
// while new reads wait for the writer.
//
// It is recursive in either mode for the thread that holds it, and never destroyed, so an
// object destroyed while the process ends still takes it for its flush. A thread that holds
// it shared must not ask for it exclusively (no operation does: only the whole-file
// replacement calls back into the library, and it holds the lock exclusively). On POSIX
// systems it is a statically initialised reader-writer lock that prefers writers: ready
// before any code of the library runs, with nothing to destroy. On Win32 it is a critical
// section, taken alike by reads and writes, initialised by the first constructor that runs
// (also when threads race to construct their first objects). It belongs to the library;
// callers cannot reach it.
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
  // Exclusively, for a call that changes a file.
  void Enter();
  // Shared with other readers, for a call that only reads (exclusive on Win32).
  void EnterShared();
  // Takes the lock exclusively if no other thread holds it in any mode; true when taken.
  bool TryEnter();
  // Releases one Enter, EnterShared or successful TryEnter.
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
  // Prefers writers, so that a steady stream of reads cannot keep a write out; recursion is
  // counted per thread, never asked of the lock itself (a writer-preferring lock would
  // deadlock a reader that takes it again while a writer waits).
  pthread_rwlock_t m_rwlock = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
#endif
};

extern CConfigFileLock g_csConfigFile;

// Holds g_csConfigFile for a scope, exclusively (a write) or shared (a read); releases it on
// every way out, exceptions included.
class CConfigFileLockGuard {
 public:
  CConfigFileLockGuard() { g_csConfigFile.Enter(); }
  ~CConfigFileLockGuard() { g_csConfigFile.Leave(); }
  CConfigFileLockGuard(const CConfigFileLockGuard&) = delete;
  CConfigFileLockGuard& operator=(const CConfigFileLockGuard&) = delete;

 protected:
  struct Shared {};
  explicit CConfigFileLockGuard(Shared) { g_csConfigFile.EnterShared(); }
};

class CConfigFileReadLockGuard : public CConfigFileLockGuard {
 public:
  CConfigFileReadLockGuard() : CConfigFileLockGuard(Shared{}) {}
};

#endif  // CONFIGFILE_CONFIGFILELOCK_H
