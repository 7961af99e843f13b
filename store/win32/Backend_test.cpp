#include "store/Backend.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace store {
namespace {

// The stream is a temporary, closed at the end of the statement, so the test holds no handle of
// its own.
void Make(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Bytes(const std::string& path) {
  std::ostringstream out;
  out << std::ifstream(path, std::ios::binary).rdbuf();
  return out.str();
}

std::optional<std::string> Read(const std::string& path, std::string_view section,
                                std::string_view key) {
  std::optional<std::string> value;
  backend::ReadValue(path.c_str(), section, key, [&value](std::string_view text) {
    value = std::string(text);
    return true;
  });
  return value;
}

FILETIME LastWriteTime(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  EXPECT_NE(::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data), 0);
  return data.ftLastWriteTime;
}

// Rewrites the file as another program would, without the lock, and then puts its
// last-write time back to `time`, as `cp -p` and `touch -r` do.
void RewriteKeepingTime(const std::string& path, const std::string& bytes, FILETIME time) {
  Make(path, bytes);
  const HANDLE handle = ::CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  EXPECT_NE(::SetFileTime(handle, nullptr, nullptr, &time), 0);
  ::CloseHandle(handle);
  const FILETIME now = LastWriteTime(path);
  EXPECT_EQ(::CompareFileTime(&time, &now), 0);
}

// Longer than the margin after which a file's change time vouches for it, on every file
// system (util/StampMargin.h).
void WaitPastTheMargin() { std::this_thread::sleep_for(std::chrono::milliseconds(2100)); }

// No call leaves anything of the file open (FileLock.h): after each, another program may
// delete the file and make a new one of its name, or rename another file over it.
TEST(Win32Backend, NoCallKeepsTheFileOpen) {
  const std::string path = ".\\kept.ini", replacement = ".\\kept-replacement.ini";
  const auto anyText = [](std::string_view) { return true; };
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"ReadValue", [&] { backend::ReadValue(path.c_str(), "s", "k", anyText); }},
      {"ListSections", [&] { backend::ListSections(path.c_str(), anyText); }},
      {"ListEntries",
       [&] { backend::ListEntries(path.c_str(), "s", [](std::string_view, std::string_view) {}); }},
      {"SetValue", [&] { backend::SetValue(path, "s", "k", "2"); }},
      {"RemoveKey", [&] { backend::RemoveKey(path, "s", "k"); }},
      {"RemoveSection", [&] { backend::RemoveSection(path, "s"); }},
      {"Flush", [&] { backend::Flush(path); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    Make(path, "[s]\r\nk=1\r\n");
    call();
    ASSERT_NE(::DeleteFileA(path.c_str()), 0) << "error " << ::GetLastError();
    // A delete can succeed while a handle that shares deletion is open, yet the name stays taken
    // until that handle closes. CREATE_NEW would then fail.
    const HANDLE created = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(created, INVALID_HANDLE_VALUE) << "error " << ::GetLastError();
    if (created != INVALID_HANDLE_VALUE) ::CloseHandle(created);

    Make(path, "[s]\r\nk=1\r\n");
    call();
    Make(replacement, "[s]\r\nk=3\r\n");
    EXPECT_NE(::MoveFileExA(replacement.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING), 0)
        << "error " << ::GetLastError();
  }
}

// Windows' copy of the file serves while the file's last-write time stays: a change that puts
// it back is seen all the same, at once and after the change time's margin, and the next
// write keeps it.
TEST(Win32Backend, AChangeThatPutsTheLastWriteTimeBackIsSeen) {
  const std::string path = ".\\time-kept.ini";
  Make(path, "[s]\r\nk=old\r\n");
  WaitPastTheMargin();
  EXPECT_EQ(Read(path, "s", "k"), "old");
  const FILETIME time = LastWriteTime(path);

  RewriteKeepingTime(path, "[s]\r\nk=NEW\r\n", time);
  WaitPastTheMargin();
  EXPECT_EQ(Read(path, "s", "k"), "NEW");
  WaitPastTheMargin();
  EXPECT_EQ(Read(path, "s", "k"), "NEW");

  RewriteKeepingTime(path, "[s]\r\nk=NE2\r\n", time);
  EXPECT_EQ(Read(path, "s", "k"), "NE2");
  RewriteKeepingTime(path, "[s]\r\nk=NE3\r\n", time);
  EXPECT_TRUE(backend::SetValue(path, "s", "other", "x"));
  EXPECT_EQ(Bytes(path), "[s]\r\nk=NE3\r\nother=x\r\n");
  WaitPastTheMargin();
  EXPECT_EQ(Read(path, "s", "k"), "NE3");
  RewriteKeepingTime(path, "[s]\r\nk=NE4\r\nother=x\r\n", LastWriteTime(path));
  WaitPastTheMargin();
  const std::vector<backend::Edit> edits = {{backend::Edit::Kind::kSetValue, "s", "more", "y"},
                                            {backend::Edit::Kind::kRemoveKey, "s", "other", ""}};
  EXPECT_TRUE(backend::ApplyEdits(path, edits));
  EXPECT_EQ(Bytes(path), "[s]\r\nk=NE4\r\nmore=y\r\n");
}

// Where the file system's times have whole seconds, another write within the second of the
// library's leaves both times as they were: the copy that the library's write left must serve
// no later call, also one long after, when Windows takes the unchanged time for an unchanged
// file. CONFIGFILE_COARSE_CLOCK_DIR names a folder on such a file system (scripts/test-windows
// mounts one).
TEST(Win32Backend, NoWriteWithinOneTickOfACoarseClockIsLost) {
  const char* dir = std::getenv("CONFIGFILE_COARSE_CLOCK_DIR");
  if (dir == nullptr || *dir == '\0') {
    GTEST_SKIP() << "CONFIGFILE_COARSE_CLOCK_DIR names no file system with whole-second times";
  }
  const std::string path = std::string(dir) + "\\coarse.ini";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Make(path, "[s]\r\n");
    ASSERT_TRUE(backend::SetValue(path, "s", "mine", "1"));
    // Another program's write at once after, within the same second as a rule.
    Make(path, Bytes(path) + "theirs=2\r\n");
    WaitPastTheMargin();
    ASSERT_TRUE(backend::SetValue(path, "s", "again", "3"));
    EXPECT_EQ(Bytes(path), "[s]\r\nmine=1\r\ntheirs=2\r\nagain=3\r\n");
    EXPECT_EQ(Read(path, "s", "theirs"), "2");
  }
  ::DeleteFileA(path.c_str());
}

// A listing of entries is of one version of the file, whatever another thread or process
// writes meanwhile: never a listed name whose value was removed before it was read.
TEST(Win32Backend, AListingOfEntriesIsOfOneVersionOfTheFile) {
  const std::string path = ".\\entries.ini";
  Make(path, "[s]\r\na=1\r\nb=2\r\nc=3\r\n");
  std::atomic<bool> done{false};
  std::thread writer([&] {
    while (!done) {
      backend::RemoveKey(path, "s", "b");
      backend::SetValue(path, "s", "b", "2");
    }
  });
  int withB = 0;
  for (int listing = 0; listing < 400; ++listing) {
    std::vector<std::string> entries;
    backend::ListEntries(path.c_str(), "s", [&](std::string_view name, std::string_view value) {
      entries.push_back(std::string(name) + "=" + std::string(value));
    });
    for (const std::string& entry : entries) {
      EXPECT_NE(entry, "b=") << "listing " << listing;
      withB += entry == "b=2";
    }
  }
  done = true;
  writer.join();
  std::printf("%d of 400 listings held b\n", withB);
}

// A name longer than the calls carry, which a file written on Linux may hold, is listed, but no
// read reaches it: it does not exist for ValueExists, and a removal of it fails.
TEST(Win32Backend, ANameThatTheCallsCannotCarryIsNotThere) {
  const std::string path = ".\\long-name.ini";
  const std::string longName(40034, 'n');
  const std::string bytes = "[s]\r\n" + longName + "=v\r\nk=1\r\n[" + longName + "]\r\nm=2\r\n";
  Make(path, bytes);
  EXPECT_EQ(Read(path, "s", longName), std::nullopt);
  EXPECT_FALSE(backend::ListsKey(path.c_str(), "s", longName));
  EXPECT_FALSE(backend::RemoveKey(path, "s", longName));
  EXPECT_FALSE(backend::RemoveSection(path, longName));
  EXPECT_FALSE(backend::RemoveKey(path, longName, "m"));
  EXPECT_EQ(Bytes(path), bytes);
  // One that the file does not hold has nothing to remove.
  const std::string otherName(40034, 'o');
  EXPECT_TRUE(backend::RemoveKey(path, "s", otherName));
  EXPECT_TRUE(backend::RemoveSection(path, otherName));
  EXPECT_EQ(Bytes(path), bytes);
}

}  // namespace
}  // namespace store
