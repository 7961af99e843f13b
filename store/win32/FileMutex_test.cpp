#include "store/win32/FileMutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>

#include "store/ProfileStore.h"

namespace store {
namespace {

bool Exists(const std::string& path) {
  return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string Make(const std::string& path, const std::string& bytes = "[s]\r\nk=1\r\n") {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  return path;
}

std::uint64_t SizeOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return ~0ull;
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// The lock belongs to the handle that each object opens: another thread of this process
// waits for it as another process would.
TEST(FileMutex, ACallWaitsForTheHolderAndGivesUpAfterTheBound) {
  const std::string path = Make(".\\held.ini");
  const std::string free = Make(".\\free.ini");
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
    const FileMutex other(path, FileMutex::kCreateEmpty);
    EXPECT_FALSE(other.held());
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            kFileLockWait - std::chrono::milliseconds(50));
  {
    const FileMutex otherFile(free);
    EXPECT_TRUE(otherFile.held());
  }

  release.set_value();
  holder.get();
  const FileMutex after(path);
  EXPECT_TRUE(after.held());
}

// The locked byte lies beyond any content: while the lock is held, Windows' own calls read
// and write the file as ever.
TEST(FileMutex, TheLockCoversNoContent) {
  const std::string path = Make(".\\content.ini");
  const FileMutex mutex(path);
  ASSERT_TRUE(mutex.held());
  EXPECT_NE(::WritePrivateProfileStringA("s", "k", "2", path.c_str()), 0);
  char value[16] = {};
  EXPECT_EQ(::GetPrivateProfileStringA("s", "k", "", value, sizeof value, path.c_str()), 1u);
  EXPECT_STREQ(value, "2");
}

TEST(FileMutex, AMissingFileIsLeftMissingOrCreatedEmptyForAWrite) {
  ::DeleteFileA(".\\missing.ini");
  {
    const FileMutex mutex(".\\missing.ini");
    EXPECT_TRUE(mutex.held()) << "nothing to serialise";
  }
  EXPECT_FALSE(Exists(".\\missing.ini"));
  {
    const FileMutex mutex(".\\missing.ini", FileMutex::kCreateEmpty);
    EXPECT_TRUE(mutex.held());
    EXPECT_EQ(SizeOf(".\\missing.ini"), 0u);
    const FileMutex other(".\\missing.ini", FileMutex::kCreateEmpty);
    EXPECT_FALSE(other.held()) << "the created file is locked";
  }
  const FileMutex nowhere(".\\no-such-directory\\new.ini", FileMutex::kCreateEmpty);
  EXPECT_FALSE(nowhere.held());
}

// The library's calls once serialised through a mutex named after the file's path, which
// any program could create first, or hold, without any access to the file: holding it made
// every call on the file wait for the whole bound and fail.
TEST(FileMutex, NoProgramWithoutAccessToTheFileHoldsTheCallsUp) {
  const std::string path = Make(".\\squatted.ini");
  char full[MAX_PATH];
  const DWORD length = ::GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
  ASSERT_GT(length, 0u);
  ASSERT_LT(length, static_cast<DWORD>(MAX_PATH));
  ::CharUpperBuffA(full, length);
  std::uint64_t digest = 14695981039346656037u;
  for (DWORD i = 0; i < length; ++i) {
    digest = (digest ^ static_cast<unsigned char>(full[i])) * 1099511628211u;
  }
  char name[64];
  std::snprintf(name, sizeof name, "Global\\configfile-%016llx",
                static_cast<unsigned long long>(digest));
  const HANDLE squatter = ::CreateMutexA(nullptr, TRUE, name);
  ASSERT_NE(squatter, nullptr);

  const auto start = std::chrono::steady_clock::now();
  std::async(std::launch::async, [&] {
    const FileMutex mutex(path);
    EXPECT_TRUE(mutex.held());
  }).get();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  ::CloseHandle(squatter);
}

}  // namespace
}  // namespace store
