// Test helper: whether g_csConfigFile is free, seen from another thread (the lock is
// recursive, so the calling thread could always take it again).
#ifndef CONFIGFILE_TESTS_SUPPORT_LOCKSTATE_H
#define CONFIGFILE_TESTS_SUPPORT_LOCKSTATE_H

#include <future>

#include "configfile/ConfigFileLock.h"

// True when another thread can take g_csConfigFile now, i.e. nobody holds it.
inline bool LockIsFree() {
  return std::async(std::launch::async,
                    [] {
                      if (!g_csConfigFile.TryEnter()) return false;
                      g_csConfigFile.Leave();
                      return true;
                    })
      .get();
}

#endif  // CONFIGFILE_TESTS_SUPPORT_LOCKSTATE_H
