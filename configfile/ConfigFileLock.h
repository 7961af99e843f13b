// g_csConfigFile: the one process-wide lock around every call into the profile store, by
// every object of either class, whatever its path. On Linux every call holds it
// shared (CConfigFileStoreCallGuard): the store serialises the writes of each file itself,
// and each call still takes effect as one step, so that a call held up by one file holds up
// none on another; the fork step takes it exclusively, waiting for every call in progress.
// On Win32 every call holds it alone.
//
// It is recursive in either mode for the thread that holds it, and never destroyed, so an
// object destroyed while the process ends still takes it for its flush. A thread that holds
// it shared must not ask for it exclusively (no operation does). On Linux
// systems it is a constant-initialised phase-fair reader-writer lock whose readers each
// count in a slot of their own (util::ShardedSharedMutex): ready before any code of the
// library runs, with nothing to destroy, neither nonstop writes nor nonstop reads keep the
// other side out, and calls on many cores at once write no cache line in common. On Win32 it is a
// critical section, taken alike by reads and writes, initialised by the first constructor that runs
// (also when threads race to construct their first objects). It belongs to the library;
// callers cannot reach it.
#ifndef CONFIGFILE_CONFIGFILELOCK_H
#define CONFIGFILE_CONFIGFILELOCK_H

#include <mutex>

#include "util/ThreadAnnotations.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include "util/linux/ShardedSharedMutex.h"
#endif

// To clang's thread-safety analysis a capability: what a call takes is what it lets go,
// whatever the depth at which the calling thread already held it.
class CAPABILITY("mutex") CConfigFileLock {
 public:
  constexpr CConfigFileLock() = default;
  CConfigFileLock(const CConfigFileLock&) = delete;
  CConfigFileLock& operator=(const CConfigFileLock&) = delete;

  // Makes the lock ready, and on Linux fork() safe (ForkSafety.h); safe to call any
  // number of times from any thread.
  void Initialize();
  // Exclusively, for a call that changes a file.
  void Enter() ACQUIRE();
  // Shared with other readers, for a call that only reads (exclusive on Win32).
  void EnterShared() ACQUIRE_SHARED();
  // Takes the lock exclusively if no other thread holds it in any mode; true when taken.
  bool TryEnter() TRY_ACQUIRE(true);
  // Releases one Enter, EnterShared or successful TryEnter.
  void Leave() RELEASE_GENERIC();

  // How many times Initialize has done its work; 1 once any object was constructed.
  int InitializationCount() const { return m_nInitializations; }

#if !defined(_WIN32)
  // In a child of fork(), whose one thread is the one that forked, holding the lock (taken
  // for the fork): the lock as that thread held it before, in the child's own terms.
  // To the analysis, it lets go of the fork's taking.
  void RestoreInChild() RELEASE_GENERIC();
#endif

 private:
  std::once_flag m_once;
  int m_nInitializations = 0;
#if defined(_WIN32)
  CRITICAL_SECTION m_cs{};
#else
  // Recursion is counted per thread, never asked of the lock itself, which is not recursive
  // (a reader taking it again while a writer waits would wait behind that writer for good).
  util::ShardedSharedMutex m_lock;
#endif
};

extern CConfigFileLock g_csConfigFile;

// Holds g_csConfigFile around one call into the store, a read or a write, for a scope, and
// releases it on every way out, exceptions included: shared on Linux, whose store
// serialises the calls on each file itself, so that a call held up by one file (its lock,
// its size, a program that keeps changing it) holds up no call on another; exclusive on
// Win32.
class SCOPED_CAPABILITY CConfigFileStoreCallGuard {
 public:
  CConfigFileStoreCallGuard() ACQUIRE_SHARED(g_csConfigFile) { g_csConfigFile.EnterShared(); }
  ~CConfigFileStoreCallGuard() RELEASE() { g_csConfigFile.Leave(); }
  CConfigFileStoreCallGuard(const CConfigFileStoreCallGuard&) = delete;
  CConfigFileStoreCallGuard& operator=(const CConfigFileStoreCallGuard&) = delete;
};

#endif  // CONFIGFILE_CONFIGFILELOCK_H
