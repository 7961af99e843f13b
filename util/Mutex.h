// util::Mutex, a std::mutex that clang's thread-safety analysis knows as a capability, and
// scoped guards for it and for util::SharedMutex (std::lock_guard and std::shared_lock carry
// no annotations in libstdc++, so the analysis would not see what they hold).
#ifndef CONFIGFILE_UTIL_MUTEX_H
#define CONFIGFILE_UTIL_MUTEX_H

#include <mutex>

#include "util/ThreadAnnotations.h"

namespace util {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

// Holds `mutex` exclusively for its scope: a util::Mutex, or a util::SharedMutex as a writer.
template <typename M>
class SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(M& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~WriterLock() RELEASE() { mutex_.unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  M& mutex_;
};

// Holds a util::SharedMutex shared, as a reader, for its scope.
template <typename M>
class SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(M& mutex) ACQUIRE_SHARED(mutex) : mutex_(mutex) { mutex_.lock_shared(); }
  ~ReaderLock() RELEASE() { mutex_.unlock_shared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  M& mutex_;
};

}  // namespace util

#endif  // CONFIGFILE_UTIL_MUTEX_H
