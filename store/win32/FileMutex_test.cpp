#include "store/win32/FileMutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "store/ProfileStore.h"

namespace store {
namespace {

TEST(FileMutexName, OneFileHasOneNameHoweverItsPathIsSpelt) {
  char directory[MAX_PATH];
  ASSERT_NE(::GetCurrentDirectoryA(MAX_PATH, directory), 0u);
  const std::string absolute = std::string(directory) + "\\Settings.ini";
  EXPECT_EQ(FileMutexName(".\\Settings.ini"), FileMutexName(absolute));
  EXPECT_EQ(FileMutexName(".\\settings.INI"), FileMutexName(absolute));
  EXPECT_EQ(FileMutexName("sub\\..\\Settings.ini"), FileMutexName(absolute));
  EXPECT_NE(FileMutexName(".\\Other.ini"), FileMutexName(absolute));
  EXPECT_EQ(FileMutexName(absolute).rfind("Global\\", 0), 0u);
}

// A Windows mutex belongs to a thread: another thread of this process waits for it as
// another process would.
TEST(FileMutex, ACallWaitsForTheHolderAndGivesUpAfterTheBound) {
  const std::string path = ".\\held.ini";
  std::promise<void> release;
  std::promise<void> taken;
  auto holder = std::async(std::launch::async, [&] {
    const FileMutex mutex(path);
    EXPECT_TRUE(mutex.held());
    taken.set_value();
    release.get_future().wait();
  });
  taken.get_future().wait();

  const auto start = std::chrono::steady_clock::now();
  {
    const FileMutex other(path);
    EXPECT_FALSE(other.held());
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            kFileLockWait - std::chrono::milliseconds(50));
  {
    const FileMutex otherFile(".\\free.ini");
    EXPECT_TRUE(otherFile.held());
  }

  release.set_value();
  holder.get();
  const FileMutex after(path);
  EXPECT_TRUE(after.held());
}

TEST(FileMutex, AMutexWhoseHolderEndedWithoutReleasingItIsTaken) {
  const std::string path = ".\\abandoned.ini";
  std::async(std::launch::async, [&] {
    // Taken and never released: the thread ends holding it.
    const HANDLE handle = ::CreateMutexA(nullptr, TRUE, FileMutexName(path).c_str());
    ASSERT_NE(handle, nullptr);
  }).get();
  const FileMutex mutex(path);
  EXPECT_TRUE(mutex.held());
}

}  // namespace
}  // namespace store
