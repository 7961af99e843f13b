// SharedMutex: a phase-fair reader-writer lock, for std::shared_lock or util::ReaderLock
// (readers) and std::unique_lock, std::lock_guard or util::WriterLock (writers). Neither side
// can keep the other out: a reader waits at most for the write in progress when it arrives
// (the readers that arrive during one write all go in together right after it, before the
// next writer), and a writer waits for the readers already in when it arrives and for the
// writers before it (they go in the order they came), never for readers that come later.
// Lock preference either way starves: glibc's std::shared_mutex prefers readers, so nonstop
// readers keep a writer out for good; a lock that prefers writers lets nonstop writers keep
// a reader out as long as they write.
//
// Constant-initialised and trivially destroyed, so that a global one is ready before any
// constructor runs and still usable after every destructor. Not recursive in either mode: a
// thread that holds it must not take it again. Destroyed only once no thread is inside any
// of its calls (an unlock may still touch it after another thread got in). Linux: it sleeps
// on futexes, never spins.
//
// Uncontended, a shared lock and unlock are one atomic read-modify-write each.
#ifndef CONFIGFILE_UTIL_LINUX_SHAREDMUTEX_H
#define CONFIGFILE_UTIL_LINUX_SHAREDMUTEX_H

#include <atomic>
#include <climits>
#include <cstdint>

#include "util/ThreadAnnotations.h"
#include "util/linux/Futex.h"

namespace util {

class CAPABILITY("mutex") SharedMutex {
 public:
  constexpr SharedMutex() noexcept = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock() ACQUIRE() {
    TsanPreLock(0);
    LockExclusive();
    TsanPostLock(0);
  }

  bool try_lock() TRY_ACQUIRE(true) {
    TsanPreLock(kTsanTry);
    const bool taken = TryLockExclusive();
    TsanPostLock(taken ? kTsanTry : kTsanTry | kTsanTryFailed);
    return taken;
  }

  void unlock() RELEASE() {
    TsanPreUnlock(0);
    UnlockExclusive();
    TsanPostUnlock(0);
  }

  void lock_shared() ACQUIRE_SHARED() {
    TsanPreLock(kTsanRead);
    const std::uint32_t in = readersIn_.fetch_add(kReader, std::memory_order_acquire);
    if ((in & kWriterBits) != 0) WaitForWritePhase(in & kWriterBits);
    TsanPostLock(kTsanRead);
  }

  // False while a writer holds it or waits for it.
  bool try_lock_shared() TRY_ACQUIRE_SHARED(true) {
    TsanPreLock(kTsanRead | kTsanTry);
    std::uint32_t in = readersIn_.load(std::memory_order_relaxed);
    bool taken = false;
    while ((in & kWriterBits) == 0 && !taken) {
      taken = readersIn_.compare_exchange_weak(in, in + kReader, std::memory_order_acquire,
                                               std::memory_order_relaxed);
    }
    TsanPostLock(taken ? kTsanRead | kTsanTry : kTsanRead | kTsanTry | kTsanTryFailed);
    return taken;
  }

  void unlock_shared() RELEASE_SHARED() {
    TsanPreUnlock(kTsanRead);
    const std::uint32_t out = readersOut_.fetch_add(kReader, std::memory_order_release);
    if ((out & kWriterDraining) != 0) FutexWake(readersOut_, 1);
    TsanPostUnlock(kTsanRead);
  }

  // In a child of fork() whose one thread held it exclusively (ResetInChild) or shared
  // (ResetSharedInChild) for the fork: unlocked, as new. The parent's other threads, holders
  // or waiters, are not in the child. ThreadSanitizer, which cannot see the reset, is told
  // that the child's thread released it.
  void ResetInChild() RELEASE() {
    TsanPreUnlock(0);
    Reset();
    TsanPostUnlock(0);
  }
  void ResetSharedInChild() RELEASE_SHARED() {
    TsanPreUnlock(kTsanRead);
    Reset();
    TsanPostUnlock(kTsanRead);
  }

  // What the lock's words say now, for tests that wait until a thread is known to be queued
  // before they let the lock go.
  struct Observed {
    std::uint32_t readersArrived;  // readers inside or waiting for a write to end
    bool writerPhase;              // a writer holds it, or has arrived and waits for readers
    std::uint32_t writersArrived;  // writers holding it or waiting for it
  };
  Observed ObserveForTest() const {
    const std::uint32_t in = readersIn_.load(std::memory_order_acquire);
    const std::uint32_t out = readersOut_.load(std::memory_order_acquire);
    return {((in & kCount) - (out & kCount)) / kReader, (in & kWriterBits) != 0,
            writerTickets_.load() - writerServing_.load()};
  }

 private:
  // readersIn_: the readers that arrived so far, counted in units of kReader (wrapping), and
  // in its low bits whether a writer is in its phase (kWriterPresent) and which phase (the
  // writer's ticket's lowest bit), so that a reader waiting for one write to end tells it
  // from the next. readersOut_: the readers that left, in the same units, and whether a
  // writer sleeps until the readers inside have left. Writers go in by their tickets.
  static constexpr std::uint32_t kPhaseBit = 1;
  static constexpr std::uint32_t kWriterPresent = 2;
  static constexpr std::uint32_t kWriterBits = kPhaseBit | kWriterPresent;
  static constexpr std::uint32_t kWriterDraining = 4;
  static constexpr std::uint32_t kReader = 0x100;
  static constexpr std::uint32_t kCount = ~(kReader - 1);

  // A writer sleeps on writerServing_ under the bit of its ticket, so that passing the turn
  // wakes the next writer alone (and those 32 tickets further, who look and sleep again).
  static std::uint32_t TicketBit(std::uint32_t ticket) { return 1u << (ticket % 32); }

  [[gnu::noinline]] void WaitForWritePhase(std::uint32_t phase) {
    // The write that was in progress has ended once the bits differ: cleared, or another
    // writer's, who came after this reader and so waits for it.
    for (;;) {
      const std::uint32_t in = readersIn_.load(std::memory_order_acquire);
      if ((in & kWriterBits) != phase) return;
      FutexWait(readersIn_, in);
    }
  }

  void LockExclusive() {
    // The writers' order: sequentially consistent with the passing of the turn in PassTurn,
    // whose store and load a waiter's taking and looking must not slip between.
    const std::uint32_t ticket = writerTickets_.fetch_add(1);
    for (std::uint32_t serving = writerServing_.load(); serving != ticket;
         serving = writerServing_.load()) {
      FutexWait(writerServing_, serving, TicketBit(ticket));
    }
    // Readers that come from here on wait; those counted before are waited for.
    const std::uint32_t in =
        readersIn_.fetch_add(kWriterPresent | (ticket & kPhaseBit), std::memory_order_acq_rel);
    WaitForReaders(in & kCount);
  }

  bool TryLockExclusive() {
    std::uint32_t ticket = writerServing_.load();
    // Only when no writer holds the turn or waits for it.
    if (!writerTickets_.compare_exchange_strong(ticket, ticket + 1)) return false;
    // Readers cannot leave more than came, so equal counts read after `in` mean none inside
    // as long as `in` is still the word (no reader came since).
    std::uint32_t in = readersIn_.load(std::memory_order_relaxed);
    if ((in & kCount) == (readersOut_.load(std::memory_order_acquire) & kCount) &&
        readersIn_.compare_exchange_strong(in, in | kWriterPresent | (ticket & kPhaseBit),
                                           std::memory_order_acq_rel)) {
      return true;
    }
    PassTurn(ticket);
    return false;
  }

  [[gnu::noinline]] void WaitForReaders(std::uint32_t arrived) {
    std::uint32_t out = readersOut_.load(std::memory_order_acquire);
    if ((out & kCount) == arrived) return;
    // Readers still inside: the last of them to leave wakes this writer.
    out = readersOut_.fetch_or(kWriterDraining, std::memory_order_acq_rel) | kWriterDraining;
    while ((out & kCount) != arrived) {
      FutexWait(readersOut_, out);
      out = readersOut_.load(std::memory_order_acquire);
    }
    readersOut_.fetch_and(~kWriterDraining, std::memory_order_relaxed);
  }

  void UnlockExclusive() {
    const std::uint32_t ticket = writerServing_.load(std::memory_order_relaxed);
    // Every reader inside left before this write, and none leaves during it: any counted
    // beyond readersOut_ came during the write and waits for its end.
    const std::uint32_t left = readersOut_.load(std::memory_order_relaxed) & kCount;
    const std::uint32_t in =
        readersIn_.fetch_sub(kWriterPresent | (ticket & kPhaseBit), std::memory_order_release);
    if ((in & kCount) != left) FutexWake(readersIn_, INT_MAX);
    PassTurn(ticket);
  }

  void PassTurn(std::uint32_t ticket) {
    writerServing_.store(ticket + 1);
    if (writerTickets_.load() != ticket + 1)
      FutexWake(writerServing_, INT_MAX, TicketBit(ticket + 1));
  }

  void Reset() {
    readersIn_.store(0, std::memory_order_relaxed);
    readersOut_.store(0, std::memory_order_relaxed);
    writerTickets_.store(0, std::memory_order_relaxed);
    writerServing_.store(0, std::memory_order_relaxed);
  }

  static constexpr unsigned kTsanRead = TsanMutexHooks::kRead;
  static constexpr unsigned kTsanTry = TsanMutexHooks::kTry;
  static constexpr unsigned kTsanTryFailed = TsanMutexHooks::kTryFailed;
  void TsanPreLock(unsigned flags) const { TsanMutexHooks::PreLock(this, flags); }
  void TsanPostLock(unsigned flags) const { TsanMutexHooks::PostLock(this, flags); }
  void TsanPreUnlock(unsigned flags) const { TsanMutexHooks::PreUnlock(this, flags); }
  void TsanPostUnlock(unsigned flags) const { TsanMutexHooks::PostUnlock(this, flags); }

  std::atomic<std::uint32_t> readersIn_{0};
  std::atomic<std::uint32_t> readersOut_{0};
  std::atomic<std::uint32_t> writerTickets_{0};
  std::atomic<std::uint32_t> writerServing_{0};
};

}  // namespace util

#endif  // CONFIGFILE_UTIL_LINUX_SHAREDMUTEX_H
