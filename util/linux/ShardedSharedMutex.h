// ShardedSharedMutex: a phase-fair reader-writer lock whose readers write no cache line that
// readers on other cores write: each thread counts itself in a slot of its own (threads
// beyond kSlots share slots) and only reads the lock's state word, which writers alone
// change. For locks taken shared on every call by threads on many cores at once, where
// util::SharedMutex's one counter would travel from core to core at every taking.
//
// The same promises as util::SharedMutex: a reader waits at most for the write in progress
// when it arrives (the readers that arrive during a write go in together right after it,
// before the next writer), and a writer waits for the readers already in when it arrives and
// for the writers before it (they go in the order they came), never for readers that come
// later. It sleeps on futexes, never spins. Constant-initialised and trivially destroyed;
// not recursive in either mode; destroyed only once no thread is inside any of its calls.
//
// How: the state word holds the parity of the current phase and whether a writer is in it.
// A reader counts itself under the parity it sees, then reads the word again: the same
// parity and no writer, it is in; a writer there, it waits, still counted, for that write
// to end. A writer (in its turn among the writers) turns the parity over and sets its bit in
// one store, then waits until the counts of the old parity, the readers that came before it,
// are all zero. Readers that came during its write are counted under the new parity, which
// the next writer waits for in its turn. The parity a reader went in under is its Reader,
// handed back to unlock_shared.
//
// Costs: a shared lock and unlock are one atomic read-modify-write each of the thread's own
// slot and a read of the state word; an exclusive lock reads every slot (kSlots cache lines).
#ifndef CONFIGFILE_UTIL_LINUX_SHARDEDSHAREDMUTEX_H
#define CONFIGFILE_UTIL_LINUX_SHARDEDSHAREDMUTEX_H

#include <atomic>
#include <climits>
#include <cstdint>

#include "util/ThreadAnnotations.h"
#include "util/linux/Futex.h"

namespace util {

class CAPABILITY("mutex") ShardedSharedMutex {
 public:
  static constexpr std::uint32_t kSlots = 32;

  // Where a reader counted itself: its slot and the parity of the phase it went in under.
  class Reader {
   public:
    constexpr Reader() = default;

   private:
    friend class ShardedSharedMutex;
    constexpr Reader(std::uint32_t slot, std::uint32_t parity) : slot_(slot), parity_(parity) {}
    std::uint32_t slot_ = 0;
    std::uint32_t parity_ = 0;
  };

  constexpr ShardedSharedMutex() noexcept = default;
  ShardedSharedMutex(const ShardedSharedMutex&) = delete;
  ShardedSharedMutex& operator=(const ShardedSharedMutex&) = delete;

  void lock() ACQUIRE() {
    TsanMutexHooks::PreLock(this, 0);
    const std::uint32_t ticket = writerTickets_.fetch_add(1);
    AwaitTurn(ticket);
    // No writer is in the state word now, and only the writer whose turn it is changes it.
    const std::uint32_t parity = state_.load(std::memory_order_relaxed) & kParity;
    // Readers that come from here on count under the new parity and wait; those counted
    // under the old one are waited for.
    state_.store((parity ^ kParity) | kWriterIn);
    AwaitReadersLeft(parity);
    TsanMutexHooks::PostLock(this, 0);
  }

  // True when taken: no writer held it or waited for it, and no reader was in or waiting.
  bool try_lock() TRY_ACQUIRE(true) {
    TsanMutexHooks::PreLock(this, TsanMutexHooks::kTry);
    std::uint32_t ticket = writerServing_.load();
    bool taken = writerTickets_.compare_exchange_strong(ticket, ticket + 1);
    if (taken) {
      // The parity stays: readers that come now count where those inside count, and wait.
      const std::uint32_t parity = state_.load(std::memory_order_relaxed) & kParity;
      state_.store(parity | kWriterIn);
      taken = CountedUnder(parity) == 0;
      if (!taken) {
        EndWritePhase(parity);
        PassTurn(ticket);
      }
    }
    TsanMutexHooks::PostLock(
        this, taken ? TsanMutexHooks::kTry : TsanMutexHooks::kTry | TsanMutexHooks::kTryFailed);
    return taken;
  }

  void unlock() RELEASE() {
    TsanMutexHooks::PreUnlock(this, 0);
    EndWritePhase(state_.load(std::memory_order_relaxed) & kParity);
    PassTurn(writerServing_.load(std::memory_order_relaxed));
    TsanMutexHooks::PostUnlock(this, 0);
  }

  Reader lock_shared() ACQUIRE_SHARED() {
    TsanMutexHooks::PreLock(this, TsanMutexHooks::kRead);
    const std::uint32_t slot = ThisThreadsSlot();
    std::uint32_t parity = state_.load(std::memory_order_relaxed) & kParity;
    for (;;) {
      slots_[slot].counts[parity].fetch_add(1);
      const std::uint32_t state = state_.load();
      if ((state & kParity) == parity) {
        if ((state & kWriterIn) != 0) AwaitWriteEnded(state);
        break;
      }
      // A writer turned the parity over in between, and may be waiting for this count.
      Uncount(slot, parity);
      parity = state & kParity;
    }
    TsanMutexHooks::PostLock(this, TsanMutexHooks::kRead);
    return Reader(slot, parity);
  }

  // False while a writer holds it or waits for it.
  bool try_lock_shared(Reader& reader) TRY_ACQUIRE_SHARED(true) {
    TsanMutexHooks::PreLock(this, TsanMutexHooks::kRead | TsanMutexHooks::kTry);
    const std::uint32_t slot = ThisThreadsSlot();
    std::uint32_t state = state_.load(std::memory_order_relaxed);
    bool taken = false;
    while ((state & kWriterIn) == 0 && !taken) {
      const std::uint32_t parity = state & kParity;
      slots_[slot].counts[parity].fetch_add(1);
      state = state_.load();
      taken = state == parity;
      if (taken) {
        reader = Reader(slot, parity);
      } else {
        Uncount(slot, parity);
      }
    }
    TsanMutexHooks::PostLock(
        this, taken ? TsanMutexHooks::kRead | TsanMutexHooks::kTry
                    : TsanMutexHooks::kRead | TsanMutexHooks::kTry | TsanMutexHooks::kTryFailed);
    return taken;
  }

  void unlock_shared(Reader reader) RELEASE_SHARED() {
    TsanMutexHooks::PreUnlock(this, TsanMutexHooks::kRead);
    Uncount(reader.slot_, reader.parity_);
    TsanMutexHooks::PostUnlock(this, TsanMutexHooks::kRead);
  }

  // In a child of fork() whose one thread held it exclusively (ResetInChild) or shared
  // (ResetSharedInChild) for the fork: unlocked, as new. The parent's other threads, holders
  // or waiters, are not in the child. ThreadSanitizer, which cannot see the reset, is told
  // that the child's thread released it.
  void ResetInChild() RELEASE() {
    TsanMutexHooks::PreUnlock(this, 0);
    Reset();
    TsanMutexHooks::PostUnlock(this, 0);
  }
  void ResetSharedInChild() RELEASE_SHARED() {
    TsanMutexHooks::PreUnlock(this, TsanMutexHooks::kRead);
    Reset();
    TsanMutexHooks::PostUnlock(this, TsanMutexHooks::kRead);
  }

  // What the lock's words say now, for tests that wait until a thread is known to be queued
  // before they let the lock go.
  struct Observed {
    std::uint32_t readersArrived;  // readers inside or waiting for a write to end
    bool writerPhase;              // a writer holds it, or has arrived and waits for readers
    std::uint32_t writersArrived;  // writers holding it or waiting for it
  };
  Observed ObserveForTest() const {
    return {CountedUnder(0) + CountedUnder(1), (state_.load() & kWriterIn) != 0,
            writerTickets_.load() - writerServing_.load()};
  }

 private:
  static constexpr std::uint32_t kParity = 1;
  static constexpr std::uint32_t kWriterIn = 2;
  static constexpr std::uint32_t kReadersSleep = 4;  // readers sleep on the word until it changes

  // A thread's slot: given out in turn at a thread's first taking of any such lock, so that
  // up to kSlots threads have one each.
  static std::uint32_t ThisThreadsSlot() {
    static std::atomic<std::uint32_t> next{0};
    [[gnu::tls_model("initial-exec")]] static thread_local std::uint32_t slot = 0;  // 1 + slot
    if (slot == 0) slot = 1 + next.fetch_add(1, std::memory_order_relaxed) % kSlots;
    return slot - 1;
  }

  std::uint32_t CountedUnder(std::uint32_t parity) const {
    std::uint32_t counted = 0;
    for (const Slot& slot : slots_) counted += slot.counts[parity].load();
    return counted;
  }

  void Uncount(std::uint32_t slot, std::uint32_t parity) {
    slots_[slot].counts[parity].fetch_sub(1);
    // A writer that turned the parity over from this reader's waits for its count to go.
    const std::uint32_t state = state_.load();
    if ((state & kWriterIn) != 0 && (state & kParity) != parity) {
      readersLeft_.fetch_add(1);
      FutexWake(readersLeft_, 1);
    }
  }

  [[gnu::noinline]] void AwaitWriteEnded(std::uint32_t seen) {
    // Only the writer whose turn it is changes the word, so any change but the sleepers' bit
    // is that write's end.
    for (std::uint32_t state = seen;;) {
      if ((state & ~kReadersSleep) != (seen & ~kReadersSleep)) return;
      if ((state & kReadersSleep) == 0 &&
          !state_.compare_exchange_weak(state, state | kReadersSleep, std::memory_order_acquire)) {
        continue;
      }
      FutexWait(state_, state | kReadersSleep);
      state = state_.load(std::memory_order_acquire);
    }
  }

  [[gnu::noinline]] void AwaitReadersLeft(std::uint32_t parity) {
    for (;;) {
      // Read before the counts: a reader that leaves after them changes it.
      const std::uint32_t left = readersLeft_.load();
      if (CountedUnder(parity) == 0) return;
      FutexWait(readersLeft_, left);
    }
  }

  void EndWritePhase(std::uint32_t parity) {
    if ((state_.exchange(parity, std::memory_order_acq_rel) & kReadersSleep) != 0)
      FutexWake(state_, INT_MAX);
  }

  // A writer sleeps on writerServing_ under the bit of its ticket, so that passing the turn
  // wakes the next writer alone (and those 32 tickets further, who look and sleep again).
  static std::uint32_t TicketBit(std::uint32_t ticket) { return 1u << (ticket % 32); }

  void AwaitTurn(std::uint32_t ticket) {
    for (std::uint32_t serving = writerServing_.load(); serving != ticket;
         serving = writerServing_.load()) {
      FutexWait(writerServing_, serving, TicketBit(ticket));
    }
  }

  void PassTurn(std::uint32_t ticket) {
    writerServing_.store(ticket + 1);
    if (writerTickets_.load() != ticket + 1)
      FutexWake(writerServing_, INT_MAX, TicketBit(ticket + 1));
  }

  void Reset() {
    state_.store(0, std::memory_order_relaxed);
    readersLeft_.store(0, std::memory_order_relaxed);
    writerTickets_.store(0, std::memory_order_relaxed);
    writerServing_.store(0, std::memory_order_relaxed);
    for (Slot& slot : slots_) {
      for (std::atomic<std::uint32_t>& count : slot.counts)
        count.store(0, std::memory_order_relaxed);
    }
  }

  // One cache line each: the word that every reader reads and only writers write; the
  // writers' own words; and each slot.
  struct alignas(64) Slot {
    std::atomic<std::uint32_t> counts[2]{};  // readers inside or waiting, by parity
  };
  alignas(64) std::atomic<std::uint32_t> state_{0};
  alignas(64) std::atomic<std::uint32_t> readersLeft_{0};  // a draining writer sleeps on it
  std::atomic<std::uint32_t> writerTickets_{0};
  std::atomic<std::uint32_t> writerServing_{0};
  Slot slots_[kSlots];
};

// Holds a ShardedSharedMutex shared for its scope.
class SCOPED_CAPABILITY ShardedReaderLock {
 public:
  explicit ShardedReaderLock(ShardedSharedMutex& mutex) ACQUIRE_SHARED(mutex)
      : mutex_(mutex), reader_(mutex.lock_shared()) {}
  ~ShardedReaderLock() RELEASE() { mutex_.unlock_shared(reader_); }
  ShardedReaderLock(const ShardedReaderLock&) = delete;
  ShardedReaderLock& operator=(const ShardedReaderLock&) = delete;

 private:
  ShardedSharedMutex& mutex_;
  const ShardedSharedMutex::Reader reader_;
};

}  // namespace util

#endif  // CONFIGFILE_UTIL_LINUX_SHARDEDSHAREDMUTEX_H
