// What the phase-fair locks cost the cached read path, which takes g_csConfigFile and the
// cache's lock shared on every read (both util::ShardedSharedMutex): an uncontended shared
// lock and unlock, and an exclusive one, of util::SharedMutex (one reader count for all
// threads), of util::ShardedSharedMutex (a count in each thread's slot) and of glibc's
// writer-preferring pthread_rwlock. With ->Threads, every thread takes the same lock shared
// at once: no waiting, only what the lock writes passed between the cores.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include "util/linux/ShardedSharedMutex.h"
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

// The sharded lock behind the same calls: each thread keeps where it counted itself.
class ShardedLock {
 public:
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  void lock_shared() { reader_ = mutex_.lock_shared(); }
  void unlock_shared() { mutex_.unlock_shared(reader_); }

 private:
  util::ShardedSharedMutex mutex_;
  static thread_local util::ShardedSharedMutex::Reader reader_;
};
thread_local util::ShardedSharedMutex::Reader ShardedLock::reader_;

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
BENCHMARK_TEMPLATE(BM_SharedLockUnlock, ShardedLock)->ThreadRange(1, 8)->UseRealTime();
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
BENCHMARK_TEMPLATE(BM_ExclusiveLockUnlock, ShardedLock);
BENCHMARK_TEMPLATE(BM_ExclusiveLockUnlock, PthreadRwlock);

}  // namespace

BENCHMARK_MAIN();
