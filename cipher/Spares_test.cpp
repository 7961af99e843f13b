#include "cipher/Spares.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace cipher {
namespace {

TEST(Spares, HandsBackWhatWasGivenUpToItsBound) {
  Spares<std::unique_ptr<int>> spares;
  EXPECT_FALSE(spares.Take().has_value());
  for (int i = 0; i < static_cast<int>(Spares<int>::kMaxIdle) + 3; ++i) {
    spares.Give(std::make_unique<int>(i));
  }
  int taken = 0;
  while (std::optional<std::unique_ptr<int>> item = spares.Take()) {
    ASSERT_NE(*item, nullptr);
    ++taken;
  }
  EXPECT_EQ(taken, static_cast<int>(Spares<int>::kMaxIdle));
}

// Moved while the lock is held (into the set): stays in the move until let go.
struct Blocking {
  std::shared_future<void> release;
  std::promise<void>* entered = nullptr;
  Blocking(std::shared_future<void> r, std::promise<void>* e) : release(std::move(r)), entered(e) {}
  Blocking(Blocking&& other) noexcept : release(other.release), entered(other.entered) {
    if (entered != nullptr) {
      entered->set_value();
      entered = nullptr;
      release.wait();
    }
  }
  Blocking& operator=(Blocking&&) = default;
};

// No call waits for the lock: a child that fork() made while a thread of the parent held it
// must not wait forever. So while one thread is inside, the others take nothing and give
// nothing back, at once.
TEST(Spares, NoCallWaitsWhileAnotherThreadIsInside) {
  Spares<Blocking> spares;
  std::promise<void> release, entered;
  const std::shared_future<void> released = release.get_future().share();
  std::thread inside([&] { spares.Give(Blocking(released, &entered)); });
  entered.get_future().wait();  // the thread is inside Give, holding the lock

  auto others = std::async(std::launch::async, [&] {
    const bool took = spares.Take().has_value();
    spares.Give(Blocking(released, nullptr));
    return took;
  });
  const bool done = others.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  release.set_value();
  inside.join();
  ASSERT_TRUE(done) << "a call waited for the lock";
  EXPECT_FALSE(others.get());
}

}  // namespace
}  // namespace cipher
