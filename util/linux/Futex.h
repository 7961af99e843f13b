// What the reader-writer locks of util/linux/ share: sleeping on a 32-bit word (a futex) and
// telling ThreadSanitizer, which cannot see through the atomics and system calls, what the
// lock did.
#ifndef CONFIGFILE_UTIL_LINUX_FUTEX_H
#define CONFIGFILE_UTIL_LINUX_FUTEX_H

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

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

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "a futex is a bare 32-bit word");

// Sleeps while `word` holds `expected`, until a FutexWake of one of `bits`; returns at once
// when it no longer holds it (and at times for no reason): the callers look again.
inline void FutexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected,
                      std::uint32_t bits = FUTEX_BITSET_MATCH_ANY) {
  ::syscall(SYS_futex, &word, FUTEX_WAIT_BITSET_PRIVATE, expected, nullptr, nullptr, bits);
}
inline void FutexWake(std::atomic<std::uint32_t>& word, int count,
                      std::uint32_t bits = FUTEX_BITSET_MATCH_ANY) {
  ::syscall(SYS_futex, &word, FUTEX_WAKE_BITSET_PRIVATE, count, nullptr, nullptr, bits);
}

// ThreadSanitizer's view of a lock at `lock`: each taking and letting go, in either mode.
class TsanMutexHooks {
 public:
#if defined(CONFIGFILE_TSAN)
  static constexpr unsigned kRead = __tsan_mutex_read_lock;
  static constexpr unsigned kTry = __tsan_mutex_try_lock;
  static constexpr unsigned kTryFailed = __tsan_mutex_try_lock_failed;
  static void PreLock(const void* lock, unsigned flags) {
    __tsan_mutex_pre_lock(const_cast<void*>(lock), flags);
  }
  static void PostLock(const void* lock, unsigned flags) {
    __tsan_mutex_post_lock(const_cast<void*>(lock), flags, 0);
  }
  static void PreUnlock(const void* lock, unsigned flags) {
    __tsan_mutex_pre_unlock(const_cast<void*>(lock), flags);
  }
  static void PostUnlock(const void* lock, unsigned flags) {
    __tsan_mutex_post_unlock(const_cast<void*>(lock), flags);
  }
#else
  static constexpr unsigned kRead = 0;
  static constexpr unsigned kTry = 0;
  static constexpr unsigned kTryFailed = 0;
  static void PreLock(const void*, unsigned) {}
  static void PostLock(const void*, unsigned) {}
  static void PreUnlock(const void*, unsigned) {}
  static void PostUnlock(const void*, unsigned) {}
#endif
};

}  // namespace util

#endif  // CONFIGFILE_UTIL_LINUX_FUTEX_H
