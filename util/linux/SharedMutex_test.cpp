#include "util/linux/SharedMutex.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "util/linux/ShardedSharedMutex.h"

namespace {

using util::ShardedSharedMutex;
using util::SharedMutex;

// What lets g_csConfigFile and the crypto gate be globals that no constructor or destructor
// of the library's has to run for.
static_assert(std::is_trivially_destructible_v<SharedMutex>);
static_assert((SharedMutex(), true), "constructible in a constant expression");
static_assert(std::is_trivially_destructible_v<ShardedSharedMutex>);
static_assert((ShardedSharedMutex(), true), "constructible in a constant expression");

// The sharded lock behind the standard calls, so that both locks are held to the same
// promises by the same tests: each thread keeps where it counted itself (a thread of these
// tests holds one lock at a time).
class ShardedLock {
 public:
  void lock() { mutex_.lock(); }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }
  void lock_shared() { Reader() = mutex_.lock_shared(); }
  bool try_lock_shared() { return mutex_.try_lock_shared(Reader()); }
  void unlock_shared() { mutex_.unlock_shared(Reader()); }
  void ResetInChild() { mutex_.ResetInChild(); }
  void ResetSharedInChild() { mutex_.ResetSharedInChild(); }
  ShardedSharedMutex::Observed ObserveForTest() const { return mutex_.ObserveForTest(); }

 private:
  static ShardedSharedMutex::Reader& Reader() {
    thread_local ShardedSharedMutex::Reader reader;
    return reader;
  }
  ShardedSharedMutex mutex_;
};

template <typename Lock>
class ReaderWriterLockConcurrency : public ::testing::Test {};

struct LockNames {
  template <typename Lock>
  static std::string GetName(int) {
    return std::is_same_v<Lock, SharedMutex> ? "SharedMutex" : "ShardedSharedMutex";
  }
};
using Locks = ::testing::Types<SharedMutex, ShardedLock>;
TYPED_TEST_SUITE(ReaderWriterLockConcurrency, Locks, LockNames);

// Long enough for any machine; reaching it means the lock never got to the state waited for.
constexpr auto kGiveUpAfter = std::chrono::seconds(60);

// Whether `reached` became true before kGiveUpAfter. The lock's own words tell when a thread
// is queued, so no test depends on how fast a thread gets there.
template <typename Reached>
bool WaitUntil(Reached reached) {
  const auto giveUpAt = std::chrono::steady_clock::now() + kGiveUpAfter;
  while (!reached()) {
    if (std::chrono::steady_clock::now() > giveUpAt) return false;
    std::this_thread::yield();
  }
  return true;
}

// Who got in, in the order they did.
class Entries {
 public:
  void Add(const char* who) {
    const std::lock_guard<std::mutex> lock(mutex_);
    entries_.emplace_back(who);
  }
  std::vector<std::string> Get() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

// Threads joined at the end of the scope, on every way out.
class Threads {
 public:
  template <typename F>
  void Start(F f) {
    threads_.emplace_back(std::move(f));
  }
  ~Threads() {
    for (std::thread& thread : threads_) thread.join();
  }

 private:
  std::vector<std::thread> threads_;
};

std::vector<std::string> Expected(int first, const char* firstName, int then,
                                  const char* thenName) {
  std::vector<std::string> expected(static_cast<std::size_t>(first), firstName);
  expected.insert(expected.end(), static_cast<std::size_t>(then), thenName);
  return expected;
}

struct QueueCase {
  int holders;  // threads holding the lock when the others arrive
  int queued;   // threads of the other kind that arrive next and queue
  int later;    // threads of the holders' kind that arrive after them
};

// A reader waits for the write in progress only: the readers that queued during it go in,
// all of them, before a writer that came after them, however many such writers there are.
template <typename Lock>
void ReadersQueuedDuringAWriteGoInBeforeLaterWriters(const QueueCase c) {
  ASSERT_EQ(c.holders, 1) << "one writer holds it";
  Lock mutex;
  Entries entries;
  {
    Threads threads;
    mutex.lock();
    for (int i = 0; i < c.queued; ++i) {
      threads.Start([&] {
        mutex.lock_shared();
        entries.Add("reader");
        mutex.unlock_shared();
      });
    }
    EXPECT_TRUE(WaitUntil([&] {
      return mutex.ObserveForTest().readersArrived == static_cast<std::uint32_t>(c.queued);
    }));
    for (int i = 0; i < c.later; ++i) {
      threads.Start([&] {
        mutex.lock();
        entries.Add("writer");
        mutex.unlock();
      });
    }
    EXPECT_TRUE(WaitUntil([&] {
      return mutex.ObserveForTest().writersArrived == static_cast<std::uint32_t>(1 + c.later);
    }));
    mutex.unlock();
  }
  EXPECT_EQ(entries.Get(), Expected(c.queued, "reader", c.later, "writer"));
}

TYPED_TEST(ReaderWriterLockConcurrency, ReadersQueuedDuringAWriteGoInBeforeLaterWriters) {
  for (const QueueCase c :
       {QueueCase{1, 1, 1}, QueueCase{1, 3, 1}, QueueCase{1, 1, 3}, QueueCase{1, 4, 2}}) {
    SCOPED_TRACE(std::to_string(c.queued) + " readers, " + std::to_string(c.later) + " writers");
    ReadersQueuedDuringAWriteGoInBeforeLaterWriters<TypeParam>(c);
  }
}

// A writer waits for the readers inside when it came only: readers that come after it wait
// for its write, however many are still inside.
template <typename Lock>
void AWriterQueuedBehindReadsGoesInBeforeLaterReaders(const QueueCase c) {
  ASSERT_EQ(c.queued, 1) << "one writer queues";
  Lock mutex;
  Entries entries;
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  std::atomic<int> holding{0};
  {
    Threads threads;
    for (int i = 0; i < c.holders; ++i) {
      threads.Start([&] {
        mutex.lock_shared();
        ++holding;
        released.wait();
        mutex.unlock_shared();
      });
    }
    EXPECT_TRUE(WaitUntil([&] { return holding == c.holders; }));
    threads.Start([&] {
      mutex.lock();
      entries.Add("writer");
      mutex.unlock();
    });
    EXPECT_TRUE(WaitUntil([&] { return mutex.ObserveForTest().writerPhase; }));
    for (int i = 0; i < c.later; ++i) {
      threads.Start([&] {
        mutex.lock_shared();
        entries.Add("reader");
        mutex.unlock_shared();
      });
    }
    EXPECT_TRUE(WaitUntil([&] {
      return mutex.ObserveForTest().readersArrived ==
             static_cast<std::uint32_t>(c.holders + c.later);
    }));
    release.set_value();
  }
  EXPECT_EQ(entries.Get(), Expected(1, "writer", c.later, "reader"));
}

TYPED_TEST(ReaderWriterLockConcurrency, AWriterQueuedBehindReadsGoesInBeforeLaterReaders) {
  for (const QueueCase c :
       {QueueCase{1, 1, 1}, QueueCase{3, 1, 1}, QueueCase{1, 1, 3}, QueueCase{4, 1, 2}}) {
    SCOPED_TRACE(std::to_string(c.holders) + " readers inside, " + std::to_string(c.later) +
                 " after the writer");
    AWriterQueuedBehindReadsGoesInBeforeLaterReaders<TypeParam>(c);
  }
}

// Writers go in in the order they came, so that none is passed over for good by the others.
TYPED_TEST(ReaderWriterLockConcurrency, WritersGoInInTheOrderTheyCame) {
  constexpr int kWriters = 4;
  TypeParam mutex;
  Entries entries;
  const char* const names[kWriters] = {"first", "second", "third", "fourth"};
  {
    Threads threads;
    mutex.lock();
    for (int i = 0; i < kWriters; ++i) {
      threads.Start([&, i] {
        mutex.lock();
        entries.Add(names[i]);
        mutex.unlock();
      });
      EXPECT_TRUE(WaitUntil([&] {
        return mutex.ObserveForTest().writersArrived == static_cast<std::uint32_t>(i + 2);
      }));
    }
    mutex.unlock();
  }
  EXPECT_EQ(entries.Get(), std::vector<std::string>(names, names + kWriters));
}

enum class Held { kFree, kShared, kExclusive, kSharedWithAWriterQueued };

struct TryCase {
  const char* name;
  Held held;
  bool tryLock;
  bool tryLockShared;
};

template <typename Lock>
void TrySucceedsExactlyWhenNothingStandsInTheWay(const TryCase c) {
  Lock mutex;
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> holding{false};
  {
    Threads threads;
    if (c.held != Held::kFree) {
      threads.Start([&] {
        c.held == Held::kExclusive ? mutex.lock() : mutex.lock_shared();
        holding = true;
        released.wait();
        c.held == Held::kExclusive ? mutex.unlock() : mutex.unlock_shared();
      });
      EXPECT_TRUE(WaitUntil([&] { return holding.load(); }));
    }
    if (c.held == Held::kSharedWithAWriterQueued) {
      threads.Start([&] {
        mutex.lock();
        mutex.unlock();
      });
      EXPECT_TRUE(WaitUntil([&] { return mutex.ObserveForTest().writerPhase; }));
    }
    const bool locked = mutex.try_lock();
    if (locked) mutex.unlock();
    const bool lockedShared = mutex.try_lock_shared();
    if (lockedShared) mutex.unlock_shared();
    EXPECT_EQ(locked, c.tryLock);
    EXPECT_EQ(lockedShared, c.tryLockShared);
    release.set_value();
  }
  // Whatever the tries did, the lock is whole again: both kinds get in.
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
  EXPECT_TRUE(mutex.try_lock_shared());
  mutex.unlock_shared();
}

TYPED_TEST(ReaderWriterLockConcurrency, TrySucceedsExactlyWhenNothingStandsInTheWay) {
  for (const TryCase c :
       {TryCase{"Free", Held::kFree, true, true}, TryCase{"Shared", Held::kShared, false, true},
        TryCase{"Exclusive", Held::kExclusive, false, false},
        TryCase{"SharedWithAWriterQueued", Held::kSharedWithAWriterQueued, false, false}}) {
    SCOPED_TRACE(c.name);
    TrySucceedsExactlyWhenNothingStandsInTheWay<TypeParam>(c);
  }
}

// The standard guards use it as they use std::shared_mutex.
TEST(SharedMutexGuards, StandardGuardsLockAndUnlockIt) {
  SharedMutex mutex;
  {
    const std::lock_guard<SharedMutex> lock(mutex);
    EXPECT_FALSE(mutex.try_lock_shared());
  }
  {
    const std::shared_lock<SharedMutex> lock(mutex);
    EXPECT_FALSE(mutex.try_lock());
  }
  std::unique_lock<SharedMutex> lock(mutex, std::try_to_lock);
  EXPECT_TRUE(lock.owns_lock());
}

// The sharded lock's guard holds it shared for its scope, and lets it go on the way out.
TEST(ShardedSharedMutexGuards, TheReaderLockHoldsItSharedForItsScope) {
  ShardedSharedMutex mutex;
  {
    const util::ShardedReaderLock lock(mutex);
    EXPECT_FALSE(mutex.try_lock());
    ShardedSharedMutex::Reader other;
    ASSERT_TRUE(mutex.try_lock_shared(other));
    mutex.unlock_shared(other);
    EXPECT_EQ(mutex.ObserveForTest().readersArrived, 1u);
  }
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
}

// A few microseconds inside the lock, so that the nonstop side's threads queue up behind
// each other and hand the lock over without a gap: `value` read again and again, which
// nothing may change meanwhile. False when something did.
bool StaysAsItIs(const std::atomic<long>& value, long seen) {
  for (int i = 0; i < 4000; ++i) {
    if (value.load(std::memory_order_relaxed) != seen) return false;
  }
  return true;
}

struct StressCase {
  const char* name;
  int writers;
  int readers;
  bool writersNonstop;  // else the readers are, and the writers do a fixed count
  int operations;       // each, by the threads of the fixed count
};

// The side outnumbered by threads that never pause still does its fixed count, and no
// reader is ever inside with a writer, nor two writers together. Each thread of the sharded
// lock counts itself in a slot of its own: a writer is held up by readers on other slots.
template <typename Lock>
void TheOutnumberedSideFinishesAndExclusionHolds(const StressCase c) {
  Lock mutex;
  std::atomic<int> writersInside{0};
  std::atomic<int> readersInside{0};
  std::atomic<int> overlaps{0};
  // Written in two steps under the lock: a reader that sees it odd or changing was inside
  // with a writer, and a total short of two per write shows two writers that overlapped.
  std::atomic<long> value{0};
  std::atomic<long> writes{0};
  std::atomic<int> counted{0};  // threads of the fixed-count side that are done
  std::atomic<int> countedOperations{0};
  const int countedThreads = c.writersNonstop ? c.readers : c.writers;
  const int nonstopThreads = c.writersNonstop ? c.writers : c.readers;
  std::atomic<int> nonstopRunning{0};  // nonstop threads past their first operation
  const auto giveUpAt = std::chrono::steady_clock::now() + kGiveUpAfter;
  // The fixed count starts once every nonstop thread is under way, so that it is done
  // against them, not before they start.
  const auto go_on = [&](bool nonstop, int done) {
    if (!nonstop) {
      if (done == 0) {
        EXPECT_TRUE(WaitUntil([&] { return nonstopRunning == nonstopThreads; }));
      }
      return done < c.operations && std::chrono::steady_clock::now() < giveUpAt;
    }
    if (done == 1) ++nonstopRunning;
    return counted < countedThreads && std::chrono::steady_clock::now() < giveUpAt;
  };
  {
    Threads threads;
    for (int i = 0; i < c.writers; ++i) {
      threads.Start([&] {
        int done = 0;
        for (; go_on(c.writersNonstop, done); ++done) {
          mutex.lock();
          if (writersInside.fetch_add(1) != 0 || readersInside.load() != 0) ++overlaps;
          const long before = value.load(std::memory_order_relaxed);
          value.store(before + 1, std::memory_order_relaxed);
          if (!StaysAsItIs(value, before + 1)) ++overlaps;
          value.store(value.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
          ++writes;
          writersInside.fetch_sub(1);
          mutex.unlock();
        }
        if (!c.writersNonstop) {
          countedOperations += done;
          ++counted;
        }
      });
    }
    for (int i = 0; i < c.readers; ++i) {
      threads.Start([&] {
        int done = 0;
        for (; go_on(!c.writersNonstop, done); ++done) {
          mutex.lock_shared();
          readersInside.fetch_add(1);
          const long seen = value.load(std::memory_order_relaxed);
          if (writersInside.load() != 0 || seen % 2 != 0 || !StaysAsItIs(value, seen)) {
            ++overlaps;
          }
          readersInside.fetch_sub(1);
          mutex.unlock_shared();
        }
        if (c.writersNonstop) {
          countedOperations += done;
          ++counted;
        }
      });
    }
  }
  EXPECT_EQ(countedOperations, countedThreads * c.operations)
      << "the outnumbered side was kept out until the nonstop side gave up";
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(value, 2 * writes);
}

TYPED_TEST(ReaderWriterLockConcurrency, TheOutnumberedSideFinishesAndExclusionHolds) {
  for (const StressCase c : {StressCase{"ThreeNonstopWritersOneReader", 3, 1, true, 20000},
                             StressCase{"EightNonstopReadersOneWriter", 1, 8, false, 5000},
                             StressCase{"FourNonstopWritersFourReaders", 4, 4, true, 5000}}) {
    SCOPED_TRACE(c.name);
    TheOutnumberedSideFinishesAndExclusionHolds<TypeParam>(c);
  }
}

struct ForkCase {
  const char* name;
  bool heldShared;
};

// The child of a fork made while its thread held the lock, other threads of the parent
// inside it or queued, resets it: it is free there, for both kinds.
template <typename Lock>
void TheChildResetsItToFree(const ForkCase c) {
  Lock mutex;
  pid_t child = -1;
  {
    Threads threads;
    c.heldShared ? mutex.lock_shared() : mutex.lock();
    threads.Start([&] {
      mutex.lock();
      mutex.unlock();
    });
    // Held shared, the writer waits for this thread's read; held exclusively, for its turn.
    const std::uint32_t writers = c.heldShared ? 1 : 2;
    EXPECT_TRUE(WaitUntil([&] {
      const auto seen = mutex.ObserveForTest();
      return seen.writersArrived == writers && seen.writerPhase;
    }));
    threads.Start([&] {
      mutex.lock_shared();
      mutex.unlock_shared();
    });
    const std::uint32_t readers = c.heldShared ? 2 : 1;
    EXPECT_TRUE(WaitUntil([&] { return mutex.ObserveForTest().readersArrived == readers; }));
    child = ::fork();
    if (child == 0) {
      c.heldShared ? mutex.ResetSharedInChild() : mutex.ResetInChild();
      bool free = mutex.try_lock();
      if (free) mutex.unlock();
      free = free && mutex.try_lock_shared();
      if (free) mutex.unlock_shared();
      // Only where it tells free: a lock that still counts the parent's threads would wait
      // for them for good.
      if (free) {
        mutex.lock();
        mutex.unlock();
      }
      ::_exit(free ? 0 : 1);
    }
    c.heldShared ? mutex.unlock_shared() : mutex.unlock();
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TYPED_TEST(ReaderWriterLockConcurrency, TheChildOfAForkResetsItToFree) {
  for (const ForkCase c : {ForkCase{"HeldExclusively", false}, ForkCase{"HeldShared", true}}) {
    SCOPED_TRACE(c.name);
    TheChildResetsItToFree<TypeParam>(c);
  }
}

}  // namespace
