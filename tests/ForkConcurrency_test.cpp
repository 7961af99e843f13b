// fork() while other threads are inside the library, plain and encrypted, deriving keys
// among other things: the child has only the thread that forked, and its first calls work
// all the same; so do the parent's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cipher/CryptoCall.h"
#include "configfile/ConfigFile.h"
#include "cryptconfigfile/CryptConfigFile.h"
#include "tests/support/Reliability.h"

namespace {

using reliability::Child;
using reliability::TempDir;

constexpr char kMissing[] = "\x01missing";
// More passwords than the key cache holds, so that one thread keeps deriving keys.
constexpr int kPasswords = 20;
std::string Password(int i) { return "password " + std::to_string(i); }

// Waits for `child` of fork `round` to tell what it found ("." when all worked), adding
// what went wrong to `errors`; false when it hung (and was killed).
bool AwaitChild(Child& child, int round, std::string& errors) {
  pollfd done{child.fd(), POLLIN, 0};
  if (poll(&done, 1, 30000) != 1) {
    child.Kill();
    errors += "child " + std::to_string(round) + " hung; ";
    return false;
  }
  const std::string out = child.Finish();
  if (out != "." || !child.Ending().empty()) {
    errors += "child " + std::to_string(round) + ": " + out + " " + child.Ending() + "; ";
  }
  return true;
}

// What a child does first: plain and encrypted writes and reads, on files that the parent's
// threads use and on one of its own. "" when all worked.
std::string FirstCalls(const TempDir& dir, int round) {
  std::string errors;
  const std::string own = dir.Path("child" + std::to_string(round) + ".ini");
  for (const std::string& path : {dir.Path("plain0.ini"), own}) {
    CConfigFile file(path);
    std::string value;
    if (file.WriteString("child", "k", "v") != 0) errors += "plain write failed; ";
    file.ReadString("child", "k", kMissing, value);
    if (value != "v") errors += "plain read gave \"" + value + "\"; ";
  }
  CCryptConfigFile file(dir.Path("crypt.ini"), Password(round % kPasswords));
  std::string value;
  if (file.WriteString("child", "k", "secret") != 0) errors += "encrypted write failed; ";
  file.ReadString("child", "k", kMissing, value);
  if (value != "secret") errors += "encrypted read gave \"" + value + "\"; ";
  return errors;
}

TEST(ForkConcurrency, ForkedChildrenOfABusyProcessAreServedFromTheirFirstCall) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::atomic<bool> stop{false};
  std::atomic<long> calls{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      CConfigFile file(dir.Path("plain" + std::to_string(t % 2) + ".ini"));
      for (long i = 0; !stop; ++i, ++calls) {
        std::string value;
        file.WriteString("s" + std::to_string(t), "k" + std::to_string(i % 50), "v");
        file.ReadString("s" + std::to_string(t), "k" + std::to_string(i % 50), "", value);
        std::vector<std::string> keys;
        file.ReadSection("s" + std::to_string(t), keys);
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; !stop; ++i, ++calls) {
      CCryptConfigFile file(dir.Path("crypt.ini"), Password(i % kPasswords));
      file.WriteString("parent", "k", "v");
    }
  });

  std::mt19937 random(7);
  std::string errors;
  constexpr int kForks = 12;
  for (int round = 0; round < kForks; ++round) {
    const long before = calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 50));
    while (calls == before) std::this_thread::yield();  // the threads are at work
    Child child([&](int fd) { reliability::WriteAll(fd, FirstCalls(dir, round) + "."); });
    ASSERT_TRUE(child.started());
    if (!AwaitChild(child, round, errors)) break;
  }
  stop = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(errors, "");
  std::string value;
  CConfigFile(dir.Path("plain0.ini")).ReadString("child", "k", kMissing, value);
  EXPECT_EQ(value, "v");
}

// Forks while other threads read one cached file without pause, each read on the cache's
// shortest path (its locks held shared, counted in the reading thread's slots): the fork
// waits for the reads in progress, and the child, whose locks count none of the parent's
// readers (those inside when the fork came nor those that queued behind it), writes that
// file (the cache's lock taken exclusively to publish it), reads its value back and forks
// twice itself (which waits for every reader its locks count), from its first call.
TEST(ForkConcurrency, AChildForkedDuringCachedReadsWritesAndReadsTheFileAtOnce) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.Path("cached.ini");
  ASSERT_EQ(CConfigFile(path).WriteString("s", "k", "v"), 0);
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      CConfigFile file(path);
      std::string value;
      for (; !stop; ++reads) file.ReadString("s", "k", kMissing, value);
    });
  }
  std::string errors;
  constexpr int kForks = 20;
  for (int round = 0; round < kForks && errors.empty(); ++round) {
    const long before = reads;
    while (reads < before + 100) std::this_thread::yield();  // the parent's reads go on
    Child child([&](int fd) {
      CConfigFile file(path);
      std::string value;
      const std::string mine = "child " + std::to_string(round);
      std::string out = file.WriteString("s", "k", mine) == 0 ? "" : "the write failed; ";
      file.ReadString("s", "k", kMissing, value);
      if (value != mine) out += "read \"" + value + "\"; ";
      for (int i = 0; i < 2; ++i) {
        const pid_t grandchild = fork();
        if (grandchild == 0) _exit(0);
        int status = 0;
        if (grandchild < 0 || waitpid(grandchild, &status, 0) != grandchild) out += "no fork; ";
      }
      reliability::WriteAll(fd, out + ".");
    });
    ASSERT_TRUE(child.started());
    if (!AwaitChild(child, round, errors)) break;
  }
  stop = true;
  for (std::thread& thread : readers) thread.join();
  EXPECT_EQ(errors, "");
}

// A thread inside the crypto library may hold that library's own locks; a child forked then
// would wait for them at its first cipher call for good. The fork waits for such a call to
// end instead.
// The descriptor of the process's change-notice queue, or -1.
int NoticeQueue() {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path(), ec).string() == "anon_inode:inotify") {
      return std::stoi(entry.path().filename().string());
    }
  }
  return -1;
}

// A forked daemon that closes what it inherited and opens descriptors of its own, one of
// them under the number of the parent's notice queue: the library closed that queue in the
// fork handler, before any code of the child ran, and never touches the number again.
TEST(ForkConcurrency, TheChildsDescriptorUnderTheNumberOfTheInheritedQueueStaysItsOwn) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.Path("daemon.ini");
  // Written by another program moments ago: its read watches it, and so opens the queue.
  ASSERT_TRUE(reliability::WriteFile(path, "[s]\nk=v\n"));
  CConfigFile file(path);
  std::string value;
  file.ReadString("s", "k", kMissing, value);
  const int queue = NoticeQueue();
  if (queue < 0) GTEST_SKIP() << "no change notices on this file system";
  const std::string out = reliability::RunInChild([&]() -> std::string {
    std::string errors;
    if (::fcntl(queue, F_GETFD) != -1) errors += "the inherited queue is still open; ";
    const int own = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (own < 0 || ::dup2(own, queue) != queue) return errors + "no descriptor of its own";
    struct stat before {};
    ::fstat(queue, &before);
    std::string read;
    file.ReadString("s", "k", kMissing, read);
    if (read != "v") errors += "read " + read + "; ";
    if (file.WriteString("s", "k", "child") != 0) errors += "the write failed; ";
    file.ReadString("s", "k", kMissing, read);
    struct stat after {};
    if (::fstat(queue, &after) != 0 || after.st_ino != before.st_ino ||
        after.st_dev != before.st_dev) {
      errors += "its own descriptor was closed or replaced; ";
    }
    return errors;
  });
  EXPECT_EQ(out, "");
}

TEST(ForkConcurrency, AForkWaitsForACallIntoTheCryptoLibraryInProgress) {
  const CConfigFile first;  // the library's fork handlers are in place from the first object
  constexpr auto kInside = std::chrono::milliseconds(300);
  std::atomic<bool> inside{false};
  std::thread caller([&] {
    const cipher::CryptoCall call;
    inside = true;
    std::this_thread::sleep_for(kInside);
  });
  while (!inside) std::this_thread::yield();
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) _exit(0);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_GT(child, 0);
  int status = 0;
  waitpid(child, &status, 0);
  caller.join();
  EXPECT_GE(waited, kInside / 2) << "the fork did not wait for the call in progress";
}

}  // namespace
