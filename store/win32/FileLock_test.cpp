#include "store/win32/FileLock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "store/ProfileStore.h"
#include "util/LastError.h"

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
TEST(FileLock, ACallWaitsForTheHolderAndGivesUpAfterTheBound) {
  const std::string path = Make(".\\held.ini");
  const std::string free = Make(".\\free.ini");
  std::promise<void> release;
  std::promise<void> taken;
  auto holder = std::async(std::launch::async, [&] {
    const FileLock lock(path);
    EXPECT_TRUE(lock.held());
    taken.set_value();
    release.get_future().wait();
  });
  taken.get_future().wait();

  const auto start = std::chrono::steady_clock::now();
  {
    const FileLock other(path, FileLock::kCreateEmpty);
    EXPECT_FALSE(other.held());
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            kFileLockWait - std::chrono::milliseconds(50));
  {
    const FileLock otherFile(free);
    EXPECT_TRUE(otherFile.held());
  }

  release.set_value();
  holder.get();
  const FileLock after(path);
  EXPECT_TRUE(after.held());
}

// The locked byte lies beyond any content: while the lock is held, Windows' own calls read
// and write the file as ever.
TEST(FileLock, TheLockCoversNoContent) {
  const std::string path = Make(".\\content.ini");
  const FileLock lock(path);
  ASSERT_TRUE(lock.held());
  EXPECT_NE(::WritePrivateProfileStringA("s", "k", "2", path.c_str()), 0);
  char value[16] = {};
  EXPECT_EQ(::GetPrivateProfileStringA("s", "k", "", value, sizeof value, path.c_str()), 1u);
  EXPECT_STREQ(value, "2");
}

// A device is no file: nothing is locked, no call waits for it, and the outcome says why.
TEST(FileLock, ADeviceIsNoFileToLock) {
  const auto start = std::chrono::steady_clock::now();
  const FileLock mutex("NUL");
  EXPECT_FALSE(mutex.held());
  EXPECT_LT(std::chrono::steady_clock::now() - start, kFileLockWait / 2);
  EXPECT_EQ(util::LastErrorCode(), CONFIGFILE_SYSTEM);
  EXPECT_EQ(util::LastErrorText(), "the file is a device");
}

TEST(FileLock, AMissingFileIsLeftMissingOrCreatedEmptyForAWrite) {
  ::DeleteFileA(".\\missing.ini");
  {
    const FileLock lock(".\\missing.ini");
    EXPECT_TRUE(lock.held()) << "nothing to serialise";
  }
  EXPECT_FALSE(Exists(".\\missing.ini"));
  {
    const FileLock lock(".\\missing.ini", FileLock::kCreateEmpty);
    EXPECT_TRUE(lock.held());
    EXPECT_EQ(SizeOf(".\\missing.ini"), 0u);
    const FileLock other(".\\missing.ini", FileLock::kCreateEmpty);
    EXPECT_FALSE(other.held()) << "the created file is locked";
  }
  const FileLock nowhere(".\\no-such-directory\\new.ini", FileLock::kCreateEmpty);
  EXPECT_FALSE(nowhere.held());
}

// Between calls the library keeps nothing of the file open: a handle kept open would keep a
// deleted file's name from being used again, and make a rename over the file fail (or, where
// the rename is let through, go on locking the file that it replaced).
TEST(FileLock, ADeletedFileLeavesItsNameFreeForANewFile) {
  for (const FileLock::Missing missing : {FileLock::kNothingToLock, FileLock::kCreateEmpty}) {
    const std::string path = Make(".\\deleted.ini");
    {
      const FileLock lock(path, missing);
      ASSERT_TRUE(lock.held());
    }
    ASSERT_NE(::DeleteFileA(path.c_str()), 0) << ::GetLastError();
    const HANDLE created = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(created, INVALID_HANDLE_VALUE) << "error " << ::GetLastError();
    if (created != INVALID_HANDLE_VALUE) ::CloseHandle(created);
  }
}

TEST(FileLock, AFileReplacedByARenameIsTheOneLockedNext) {
  const std::string path = Make(".\\replaced.ini", "[s]\r\nk=old\r\n");
  {
    const FileLock lock(path);
    ASSERT_TRUE(lock.held());
  }
  const std::string replacement = Make(".\\replacement.ini", "[s]\r\nk=new\r\n");
  ASSERT_NE(::MoveFileExA(replacement.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING), 0)
      << "error " << ::GetLastError();

  // Another program of the library holds the new file's lock for a while: the next call
  // waits for it.
  const HANDLE other = ::CreateFileA(path.c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  OVERLAPPED at{};
  at.OffsetHigh = kLockedOffsetHigh;
  ASSERT_NE(::LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at),
            0);
  constexpr auto kHeld = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  auto release = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(kHeld);
    OVERLAPPED byte = at;
    ::UnlockFileEx(other, 0, 1, 0, &byte);
    ::CloseHandle(other);
  });
  {
    const FileLock lock(path);
    EXPECT_TRUE(lock.held());
    EXPECT_GE(std::chrono::steady_clock::now() - start, kHeld);
  }
  release.get();
}

// The library's calls once serialised through a mutex named after the file's path, which
// any program could create first, or hold, without any access to the file: holding it made
// every call on the file wait for the whole bound and fail.
TEST(FileLock, NoProgramWithoutAccessToTheFileHoldsTheCallsUp) {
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
    const FileLock lock(path);
    EXPECT_TRUE(lock.held());
  }).get();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  ::CloseHandle(squatter);
}

}  // namespace
}  // namespace store
