// What the phase-fair util::SharedMutex costs the cached read path, which takes
// g_csConfigFile and the cache's lock shared on every read: an uncontended shared lock and
// unlock, and an exclusive one, against glibc's writer-preferring pthread_rwlock that the
// library used before. With ->Threads, every thread takes the same lock shared at once: no
// waiting, only the lock's word passed between the cores.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include "util/linux/SharedMutex.h"

namespace {

// glibc's reader-writer lock behind the same calls.
class PthreadRwlock {
 public:
  PthreadRwlock() = default;
  PthreadRwlock(const PthreadRwlock&) = delete;
  PthreadRwlock& operator=(const PthreadRwlock&) = delete;
  ~PthreadRwlock() { ::pthread_rwlock_destroy(&lock_); }

  void lock() { ::pthread_rwlock_wrlock(&lock_); }
  void unlock() { ::pthread_rwlock_unlock(&lock_); }
  void lock_shared() { ::pthread_rwlock_rdlock(&lock_); }
  void unlock_shared() { ::pthread_rwlock_unlock(&lock_); }

 private:
  pthread_rwlock_t lock_ = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
};

// One lock per type for all the threads of a run, as g_csConfigFile is one per process.
template <typename Lock>
Lock& TheLock() {
  static Lock lock;
  return lock;
}

template <typename Lock>
void BM_SharedLockUnlock(benchmark::State& state) {
  Lock& lock = TheLock<Lock>();
  for (auto _ : state) {
    lock.lock_shared();
    benchmark::ClobberMemory();
    lock.unlock_shared();
  }
}
BENCHMARK_TEMPLATE(BM_SharedLockUnlock, util::SharedMutex)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK_TEMPLATE(BM_SharedLockUnlock, PthreadRwlock)->ThreadRange(1, 8)->UseRealTime();

template <typename Lock>
void BM_ExclusiveLockUnlock(benchmark::State& state) {
  Lock& lock = TheLock<Lock>();
  for (auto _ : state) {
    lock.lock();
    benchmark::ClobberMemory();
    lock.unlock();
  }
}
BENCHMARK_TEMPLATE(BM_ExclusiveLockUnlock, util::SharedMutex);
BENCHMARK_TEMPLATE(BM_ExclusiveLockUnlock, PthreadRwlock);

}  // namespace

BENCHMARK_MAIN();
