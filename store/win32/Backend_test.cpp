#include "store/Backend.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace store {
namespace {

void Make(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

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

}  // namespace
}  // namespace store
