// ChangeStamp and WaitForChange: the stamp follows the content, and a wait ends when another
// thread or process changes the file in any way (its bytes in place, a new file renamed over
// it, its removal, its creation), and only then. No test here asserts a time: each wait has
// a bound far beyond any latency, and the latency is timed in bench/store_bench.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "configfile/ConfigFile.h"
#include "configfile/ConfigFileError.h"
#include "cryptconfigfile/CryptConfigFile.h"
#include "tests/support/TestFiles.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using test_files::ReadFile;
using test_files::WriteFile;

// Renames `from` over `to` in one step. Windows refuses while another handle has `to`
// open (the wait's own look at the file, for a moment): a program that replaces a file
// there tries again.
bool RenameOver(const std::string& from, const std::string& to) {
#if defined(_WIN32)
  const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    if (std::chrono::steady_clock::now() > giveUpAt) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
#else
  return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

// Far beyond any latency of a notice or of the timer that stands in for one.
constexpr long kGenerousMs = 20000;

class ConfigFileWatchTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_dir.ok()); }
  std::string Path(const std::string& name = "watched.ini") const { return m_dir.Path(name); }
  test_files::TempDir m_dir;
};

TEST_F(ConfigFileWatchTest, TheStampFollowsTheContent) {
  CConfigFile file(Path());
  const unsigned long long missing = file.ChangeStamp();
  EXPECT_EQ(missing, 0u);
  ASSERT_EQ(file.WriteString("s", "k", "1"), 0);
  const unsigned long long first = file.ChangeStamp();
  EXPECT_NE(first, missing);
  EXPECT_EQ(file.ChangeStamp(), first);  // unchanged: the same stamp
  // The same bytes written again by another writer: the same content, the same stamp.
  ASSERT_TRUE(WriteFile(Path(), ReadFile(Path())));
  EXPECT_EQ(file.ChangeStamp(), first);
  ASSERT_EQ(file.WriteString("s", "k", "2"), 0);
  const unsigned long long second = file.ChangeStamp();
  EXPECT_NE(second, first);
  // Another object on the path, and an encrypted one, see the same file.
  EXPECT_EQ(CConfigFile(Path()).ChangeStamp(), second);
  EXPECT_EQ(CCryptConfigFile(Path(), "pw").ChangeStamp(), second);
  EXPECT_EQ(ConfigFileLastError(), CONFIGFILE_OK);
  std::remove(Path().c_str());
  EXPECT_EQ(file.ChangeStamp(), 0u);
  EXPECT_EQ(ConfigFileLastError(), CONFIGFILE_NOT_FOUND);
  EXPECT_EQ(CConfigFile("").ChangeStamp(), 0u);
  EXPECT_EQ(ConfigFileLastError(), CONFIGFILE_NOT_FOUND);
}

TEST_F(ConfigFileWatchTest, AWaitEndsAtOnceOrAtItsTimeout) {
  CConfigFile file(Path());
  ASSERT_EQ(file.WriteString("s", "k", "1"), 0);
  const unsigned long long stamp = file.ChangeStamp();
  EXPECT_EQ(file.WaitForChange(stamp + 1, kGenerousMs), 0);  // differs already
  EXPECT_EQ(file.WaitForChange(stamp, 0), 1);
  EXPECT_EQ(file.WaitForChange(stamp, 120), 1);  // nothing changes
  EXPECT_EQ(file.ChangeStamp(), stamp);
}

// Each way another writer changes a file, made by a thread while the test waits: the wait
// ends, the stamp differs, and a read finds what the writer left.
TEST_F(ConfigFileWatchTest, AWaitEndsAtEveryKindOfChange) {
  const std::string path = Path();
  const std::string other = Path("other.ini");
  const struct {
    const char* name;
    bool exists;  // the file before the change
    std::function<void()> change;
    const char* value;  // what a read of [s] k finds afterwards
  } cases[] = {
      {"a write of the library", true, [&] { CConfigFile(path).WriteString("s", "k", "2"); }, "2"},
      {"its bytes rewritten in place", true, [&] { WriteFile(path, "[s]\nk=3\n"); }, "3"},
      {"bytes appended", true,
       [&] { std::ofstream(path, std::ios::binary | std::ios::app) << "[t]\nx=1\n"; }, "1"},
      {"another file renamed over it", true,
       [&] {
         WriteFile(other, "[s]\nk=4\n");
         ASSERT_TRUE(RenameOver(other, path));
       },
       "4"},
      {"its removal", true, [&] { std::remove(path.c_str()); }, ""},
      {"its creation", false, [&] { WriteFile(path, "[s]\nk=5\n"); }, "5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(path.c_str());
    if (c.exists) {
      ASSERT_TRUE(WriteFile(path, "[s]\nk=1\n"));
    }
    CConfigFile file(path);
    const unsigned long long before = file.ChangeStamp();
    std::thread writer([&] {
      // Changed while the test waits, or before: either way the wait ends.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      c.change();
    });
    const long result = file.WaitForChange(before, kGenerousMs);
    writer.join();
    EXPECT_EQ(result, 0);
    EXPECT_NE(file.ChangeStamp(), before);
    std::string value;
    file.ReadString("s", "k", "", value);
    EXPECT_EQ(value, c.value);
  }
}

#if !defined(_WIN32)
// Another process changes the file once the test has taken its stamp and started to wait
// (told through a pipe); the wait ends, and the test's read finds the child's value.
TEST_F(ConfigFileWatchTest, AChangeByAnotherProcessEndsTheWait) {
  const std::string path = Path();
  CConfigFile file(path);
  ASSERT_EQ(file.WriteString("s", "k", "parent"), 0);
  const unsigned long long before = file.ChangeStamp();
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(go[1]);
    char byte;
    const bool told = read(go[0], &byte, 1) == 1;
    _exit(told && CConfigFile(path).WriteString("s", "k", "child") == 0 ? 0 : 1);
  }
  close(go[0]);
  std::thread tell([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(write(go[1], "x", 1), 1);
  });
  EXPECT_EQ(file.WaitForChange(before, kGenerousMs), 0);
  tell.join();
  close(go[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string value;
  file.ReadString("s", "k", "", value);
  EXPECT_EQ(value, "child");
  EXPECT_NE(file.ChangeStamp(), before);
}
#endif

}  // namespace
