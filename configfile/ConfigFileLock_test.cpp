// The lock's one-time initialisation. This file holds a single test so that it runs in a
// process in which no object was constructed before.
#include "configfile/ConfigFileLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "configfile/ConfigFile.h"

TEST(ConfigFileLockConcurrency, ThreadsRacingToConstructTheirFirstObjectsInitialiseItOnce) {
  ASSERT_EQ(g_csConfigFile.InitializationCount(), 0) << "run this test in a fresh process";
  constexpr int kThreads = 16;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  std::vector<long> results(kThreads, -1);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ++ready;
      while (!go) std::this_thread::yield();
      CConfigFile f(i % 2 ? "" : "/nonexistent-dir/x.ini");
      std::string value;
      results[i] = f.ReadString("s", "k", "default", value);
    });
  }
  while (ready < kThreads) std::this_thread::yield();
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(g_csConfigFile.InitializationCount(), 1);
  for (long r : results) EXPECT_EQ(r, 0);  // each object worked: the default came back
}
