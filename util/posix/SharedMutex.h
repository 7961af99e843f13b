// SharedMutex: a reader-writer lock that prefers writers, for std::shared_lock (readers) and
// std::unique_lock / std::lock_guard (writers). std::shared_mutex prefers readers on glibc, so
// that readers who never pause keep a writer out for good.
//
// Not recursive in either mode: a thread that holds it must not take it again.
#ifndef CONFIGFILE_UTIL_POSIX_SHAREDMUTEX_H
#define CONFIGFILE_UTIL_POSIX_SHAREDMUTEX_H

#include <pthread.h>

#if defined(__SANITIZE_THREAD__)
#define CONFIGFILE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CONFIGFILE_TSAN 1
#endif
#endif
#if defined(CONFIGFILE_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

namespace util {

// In a child of fork(), whose one thread took `lock` exclusively for the fork: the lock
// unlocked, as new. It cannot be unlocked there: it knows its writer by a thread id that the
// child's thread does not have. ThreadSanitizer, which cannot see the reset, is told that the
// lock was released.
inline void ResetWriteLockedInChild(pthread_rwlock_t& lock) {
#if defined(CONFIGFILE_TSAN)
  __tsan_mutex_pre_unlock(&lock, 0);
  __tsan_mutex_post_unlock(&lock, 0);
#endif
  static const pthread_rwlock_t kUnlocked = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
  lock = kUnlocked;
}

class SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;
  ~SharedMutex() { ::pthread_rwlock_destroy(&lock_); }

  void lock() { ::pthread_rwlock_wrlock(&lock_); }
  bool try_lock() { return ::pthread_rwlock_trywrlock(&lock_) == 0; }
  void unlock() { ::pthread_rwlock_unlock(&lock_); }
  void lock_shared() { ::pthread_rwlock_rdlock(&lock_); }
  bool try_lock_shared() { return ::pthread_rwlock_tryrdlock(&lock_) == 0; }
  void unlock_shared() { ::pthread_rwlock_unlock(&lock_); }

  // In a child of fork() whose thread held it exclusively for the fork: unlocked, as if new
  // (the parent's other threads, which may have been waiting, are not in the child).
  void ResetInChild() { ResetWriteLockedInChild(lock_); }

 private:
  pthread_rwlock_t lock_ = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
};

}  // namespace util

#endif  // CONFIGFILE_UTIL_POSIX_SHAREDMUTEX_H
