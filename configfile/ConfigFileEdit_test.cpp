// ReplaceConfigFile: a file replaced whole under the locks of every write, what becomes of a
// missing file, the failures that leave the file as it was, and writers of other threads and
// processes that wait for it rather than lose their writes.
#include "configfile/ConfigFileEdit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "configfile/ConfigFile.h"
#include "tests/support/LockState.h"
#include "tests/support/Reliability.h"

// Every directory that this process syncs, as (device, inode): fsync is taken over from the
// C library for the whole test program, to see what the calls make durable.
std::mutex g_syncedMutex;
std::set<std::pair<dev_t, ino_t>> g_syncedDirectories;

extern "C" int fsync(int fd) {
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    const std::lock_guard<std::mutex> lock(g_syncedMutex);
    g_syncedDirectories.emplace(st.st_dev, st.st_ino);
  }
  return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace {

namespace fs = std::filesystem;

// Whether `directory` was synced since the last call.
bool WasSynced(const std::string& directory) {
  struct stat st {};
  const std::lock_guard<std::mutex> lock(g_syncedMutex);
  const bool synced =
      stat(directory.c_str(), &st) == 0 && g_syncedDirectories.count({st.st_dev, st.st_ino}) != 0;
  g_syncedDirectories.clear();
  return synced;
}
using reliability::ReadFile;
using reliability::WriteFile;
using ::testing::ElementsAre;

constexpr char kMissing[] = "\x01missing";

class ConfigFileEditTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_dir.ok()); }

  std::string Path(const std::string& name = "edit.ini") const { return m_dir.Path(name); }
  ino_t Inode(const std::string& path) const {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_dir.path())) {
      names.push_back(entry.path().filename());
    }
    return names;
  }

  reliability::TempDir m_dir;
};

TEST_F(ConfigFileEditTest, ReplacesTheFileWholeWithWhatTheEditMakesOfIt) {
  ASSERT_TRUE(WriteFile(Path(), "; kept\n[s]\nk=1\n"));
  ASSERT_EQ(chmod(Path().c_str(), 0640), 0);
  CConfigFile file(Path());
  std::string value;
  file.ReadString("s", "k", kMissing, value);  // the old bytes in the cache
  std::optional<std::string> seen;
  EXPECT_EQ(ReplaceConfigFile(Path(),
                              [&](const std::string* current) {
                                seen = *current;
                                return std::optional<std::string>("[s]\nk=2\n[t]\nx=3\n");
                              }),
            0);
  EXPECT_EQ(seen, "; kept\n[s]\nk=1\n");
  EXPECT_EQ(ReadFile(Path()), "[s]\nk=2\n[t]\nx=3\n");
  struct stat st {};
  ASSERT_EQ(stat(Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  file.ReadString("s", "k", kMissing, value);
  EXPECT_EQ(value, "2");
  EXPECT_THAT(Names(), ElementsAre("edit.ini"));
}

// Durable when the call returns: the replacing file and the rename that put it in place,
// which is the directory's, whether the file was replaced or created.
TEST_F(ConfigFileEditTest, TheDirectoryIsSyncedBeforeTheCallReturns) {
  ASSERT_TRUE(WriteFile(Path(), "[s]\nk=1\n"));
  fs::create_directory(Path("sub"));
  for (const std::string& path : {Path(), Path("sub/new.ini")}) {
    SCOPED_TRACE(path);
    WasSynced(m_dir.path());
    EXPECT_EQ(
        ReplaceConfigFile(
            path, [](const std::string*) { return std::optional<std::string>("[s]\nk=2\n"); }),
        0);
    EXPECT_EQ(ReadFile(path), "[s]\nk=2\n");
    EXPECT_TRUE(WasSynced(fs::path(path).parent_path()));
  }
}

TEST_F(ConfigFileEditTest, ASymbolicLinkStaysALinkAndItsTargetIsReplaced) {
  ASSERT_TRUE(WriteFile(Path("target.ini"), "[s]\nk=1\n"));
  fs::create_symlink("target.ini", Path("link.ini"));
  EXPECT_EQ(ReplaceConfigFile(Path("link.ini"),
                              [](const std::string* current) {
                                return std::optional<std::string>(*current + "x=2\n");
                              }),
            0);
  EXPECT_TRUE(fs::is_symlink(Path("link.ini")));
  EXPECT_EQ(ReadFile(Path("target.ini")), "[s]\nk=1\nx=2\n");
}

TEST_F(ConfigFileEditTest, AnEditThatDeclinesOrChangesNothingLeavesTheFileAlone) {
  ASSERT_TRUE(WriteFile(Path(), "[s]\nk=1\n"));
  const ino_t inode = Inode(Path());
  EXPECT_EQ(ReplaceConfigFile(Path(), [](const std::string*) { return std::nullopt; }), 0);
  EXPECT_EQ(
      ReplaceConfigFile(
          Path(), [](const std::string* current) { return std::optional<std::string>(*current); }),
      0);
  EXPECT_EQ(Inode(Path()), inode);
  EXPECT_EQ(ReadFile(Path()), "[s]\nk=1\n");
}

TEST_F(ConfigFileEditTest, AMissingFileIsLeftMissingOrCreatedWhole) {
  bool missing = false;
  EXPECT_EQ(ReplaceConfigFile(Path(),
                              [&](const std::string* current) {
                                missing = current == nullptr;
                                return std::nullopt;
                              }),
            0);
  EXPECT_TRUE(missing);
  EXPECT_FALSE(fs::exists(Path()));
  const mode_t old = umask(027);
  EXPECT_EQ(
      ReplaceConfigFile(
          Path(), [](const std::string*) { return std::optional<std::string>("[s]\nk=v\n"); }),
      0);
  umask(old);
  EXPECT_EQ(ReadFile(Path()), "[s]\nk=v\n");
  struct stat st {};
  ASSERT_EQ(stat(Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_THAT(Names(), ElementsAre("edit.ini"));
}

TEST_F(ConfigFileEditTest, FailsWithTheFileAsItWas) {
  ASSERT_TRUE(WriteFile(Path(), "[s]\nk=1\n"));
  ASSERT_EQ(mkdir(Path("dir").c_str(), 0755), 0);
  int calls = 0;
  const auto replace = [&](const std::string*) {
    ++calls;
    return std::optional<std::string>("new");
  };
  EXPECT_EQ(ReplaceConfigFile("", replace), 1);
  EXPECT_EQ(ReplaceConfigFile(Path("dir"), replace), 1);
  EXPECT_EQ(ReplaceConfigFile(Path("nodir/edit.ini"), replace), 1);
  EXPECT_EQ(calls, 0);
  // More bytes than a read takes.
  EXPECT_EQ(ReplaceConfigFile(Path(),
                              [](const std::string*) {
                                return std::optional<std::string>(std::string(1u << 31, 'x'));
                              }),
            1);
  EXPECT_EQ(ReadFile(Path()), "[s]\nk=1\n");
  EXPECT_THAT(Names(), ::testing::UnorderedElementsAre("edit.ini", "dir"));
}

TEST_F(ConfigFileEditTest, AnExceptionFromTheEditPassesThroughWithEveryLockReleased) {
  ASSERT_TRUE(WriteFile(Path(), "[s]\nk=1\n"));
  EXPECT_THROW(ReplaceConfigFile(Path(),
                                 [](const std::string*) -> std::optional<std::string> {
                                   throw std::runtime_error("edit failed");
                                 }),
               std::runtime_error);
  EXPECT_TRUE(LockIsFree());
  EXPECT_EQ(ReadFile(Path()), "[s]\nk=1\n");
  EXPECT_EQ(CConfigFile(Path()).WriteString("s", "k", "2"), 0);  // the file's lock is free too
}

// How a tool changes a file through the library itself: on a private copy of its bytes.
TEST_F(ConfigFileEditTest, TheEditMayUseTheLibraryOnOtherFiles) {
  ASSERT_TRUE(WriteFile(Path(), "; comment\n[s]\nk=1\n"));
  EXPECT_EQ(ReplaceConfigFile(Path(),
                              [&](const std::string* current) -> std::optional<std::string> {
                                const std::string copy = Path("copy.ini");
                                if (!WriteFile(copy, *current)) return std::nullopt;
                                CConfigFile(copy).WriteString("s", "added", "2");
                                std::string bytes = ReadFile(copy);
                                fs::remove(copy);
                                return bytes;
                              }),
            0);
  EXPECT_EQ(ReadFile(Path()), "; comment\n[s]\nk=1\nadded=2\n");
}

// The file's lock is held while the edit runs: a call on the same file waits for it and
// fails after the bounded wait, rather than hang.
TEST_F(ConfigFileEditTest, UsingTheLibraryOnTheSameFileInsideTheEditFails) {
  ASSERT_TRUE(WriteFile(Path(), "[s]\nk=1\n"));
  long inner = -1;
  EXPECT_EQ(ReplaceConfigFile(Path(),
                              [&](const std::string* current) {
                                inner = CConfigFile(Path()).WriteString("s", "k", "inner");
                                return std::optional<std::string>(*current + "x=2\n");
                              }),
            0);
  EXPECT_EQ(inner, 1);
  EXPECT_EQ(ReadFile(Path()), "[s]\nk=1\nx=2\n");
}

// Another process and another thread write keys of their own all the while that this
// thread replaces the file again and again: every write that returned 0 is in the file
// afterwards, and so is every edit.
TEST(ConfigFileEditConcurrency, WritersOfOtherProcessesAndThreadsWaitAndLoseNothing) {
  reliability::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.Path("shared.ini");
  constexpr int kWrites = 150;
  constexpr int kEdits = 40;
  reliability::Child process([&](int fd) {
    CConfigFile file(path);
    std::string errors;
    for (int i = 0; i < kWrites; ++i) {
      if (file.WriteString("process", "p" + std::to_string(i), "v") != 0) errors += "failed; ";
    }
    reliability::WriteAll(fd, errors);
  });
  std::atomic<int> failures{0};
  std::thread thread([&] {
    CConfigFile file(path);
    for (int i = 0; i < kWrites; ++i) {
      if (file.WriteString("thread", "t" + std::to_string(i), "v") != 0) ++failures;
    }
  });
  for (int i = 0; i < kEdits; ++i) {
    EXPECT_EQ(ReplaceConfigFile(path,
                                [&](const std::string* current) {
                                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                  return std::optional<std::string>((current ? *current : "") +
                                                                    "[edit" + std::to_string(i) +
                                                                    "]\nk=v\n");
                                }),
              0);
  }
  thread.join();
  EXPECT_EQ(process.Finish(), "");
  EXPECT_EQ(failures, 0);
  CConfigFile file(path);
  for (int i = 0; i < kWrites; ++i) {
    EXPECT_TRUE(file.ValueExists("process", "p" + std::to_string(i))) << i;
    EXPECT_TRUE(file.ValueExists("thread", "t" + std::to_string(i))) << i;
  }
  for (int i = 0; i < kEdits; ++i) {
    EXPECT_TRUE(file.SectionExists("edit" + std::to_string(i))) << i;
  }
}

}  // namespace
