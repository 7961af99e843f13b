// Other programs at work on a file that the library uses:
// - one that rewrites it in place and puts its old times back (as `cp -p` does), on RAM file
//   systems, on the ordinary one and on one whose times have whole seconds only: whatever a
//   read caught in the middle of such a copy, the next call sees the whole copy, and the
//   next write starts from it;
// - one that holds the file's lock, with flock or with fcntl (any program that can read a file
//   can lock it): a call that needs the lock waits a bounded time and then fails as for a
//   file it cannot use, and the calls of other threads on other files wait no longer than
//   that;
// - one that keeps replacing it, as a writer does that locks it: a write that finds it
//   replaced starts over, for a bounded time only;
// - one that appends to it without pause: a call on it ends within the bound, and the reads
//   of other files on other threads are not held up by it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "configfile/ConfigFile.h"
#include "configfile/ConfigFileError.h"
#include "store/ProfileStore.h"
#include "tests/support/Reliability.h"

namespace {

using reliability::Child;
using reliability::ReadFile;
using reliability::TempDir;

constexpr char kMissing[] = "\x01missing";

struct FileSystem {
  const char* name;
  const char* mountType;  // null: the ordinary file system of the temporary directory
  bool wholeSeconds;      // an ext4 image whose times have whole seconds only
};

void PrintTo(const FileSystem& fs, std::ostream* out) { *out << fs.name; }

// Two versions of one file of about a megabyte: the same keys, the same size, values that
// tell the versions apart. The last section comes last, so that a cut-short copy lacks it.
constexpr int kSections = 64;
constexpr int kKeysEach = 256;
std::string Value(int version, int s, int k) {
  return "v" + std::to_string(version) + "-" + std::to_string(s * kKeysEach + k) + "-" +
         std::string(40, 'x');
}
std::string Version(int version) {
  std::string text;
  for (int s = 0; s < kSections; ++s) {
    text += "[s" + std::to_string(s) + "]\n";
    for (int k = 0; k < kKeysEach; ++k) {
      text += "k" + std::to_string(k) + "=" + Value(version, s, k) + "\n";
    }
  }
  return text;
}
const std::string kLastSection = "s" + std::to_string(kSections - 1);
const std::string kLastKey = "k" + std::to_string(kKeysEach - 1);

// What `cp -p` does to a file that exists: truncates it, writes the new bytes into it piece
// by piece, and then puts the source's times back, which sets the modification time back.
bool CopyPreservingTimes(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  constexpr size_t kPiece = 64 << 10;
  bool ok = true;
  for (size_t at = 0; ok && at < bytes.size(); at += kPiece) {
    ok = reliability::WriteAll(fd, std::string_view(bytes).substr(at, kPiece));
    usleep(100);  // a copy takes its time: readers catch it half done
  }
  const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};  // the source's, long ago
  ok = ok && futimens(fd, times) == 0;
  return close(fd) == 0 && ok;
}

class ForeignCopyConcurrency : public ::testing::TestWithParam<FileSystem> {};

TEST_P(ForeignCopyConcurrency,
       TheCallAfterAnInPlaceCopyWithItsTimesSetBackSeesAndKeepsTheWholeCopy) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::optional<reliability::ScratchMount> mount;
  std::optional<reliability::WholeSecondMount> image;
  std::string path = dir.Path("copied.ini");
  if (GetParam().mountType != nullptr) {
    mount.emplace(dir.Path("mnt"), GetParam().mountType, "mode=0755");
    if (!mount->error().empty()) GTEST_SKIP() << mount->error();
    path = mount->Path("copied.ini");
  } else if (GetParam().wholeSeconds) {
    image.emplace(dir.Path("mnt"));
    if (!image->error().empty()) GTEST_SKIP() << image->error();
    path = image->Path("copied.ini");
  }
  const std::string versions[2] = {Version(0), Version(1)};
  ASSERT_TRUE(reliability::WriteFile(path, ""));
  ASSERT_TRUE(CopyPreservingTimes(path, versions[0]));

  // The copier: told which version to copy, says when the copy is complete.
  int orders[2];
  ASSERT_EQ(pipe2(orders, O_CLOEXEC), 0);
  Child copier([&](int done) {
    close(orders[1]);
    for (char version; read(orders[0], &version, 1) == 1;) {
      if (!CopyPreservingTimes(path, versions[version - '0'])) return;
      reliability::WriteAll(done, "+");
    }
  });
  close(orders[0]);
  ASSERT_TRUE(copier.started());

  // A reader that reads all the while, so that reads overlap the copies.
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    CConfigFile file(path);
    while (!stop) {
      std::string value;
      file.ReadString(kLastSection, kLastKey, kMissing, value);
    }
  });

  CConfigFile file(path);
  constexpr int kCopies = 40;
  std::string errors;
  for (int i = 1; i <= kCopies && errors.size() < 2000; ++i) {
    const int version = i % 2;
    const char order = static_cast<char>('0' + version);
    ASSERT_EQ(write(orders[1], &order, 1), 1);
    char done = 0;
    ASSERT_EQ(read(copier.fd(), &done, 1), 1) << "the copier failed";
    const std::string copy = "copy " + std::to_string(i) + ": ";

    std::string value;
    file.ReadString(kLastSection, kLastKey, kMissing, value);
    if (value != Value(version, kSections - 1, kKeysEach - 1)) {
      errors += copy + "the last key reads as \"" + value + "\"; ";
    }
    std::vector<std::string> sections;
    file.ReadSections(sections);
    if (sections.size() != kSections) {
      errors += copy + std::to_string(sections.size()) + " sections listed; ";
    }
    // A write of another key starts from the whole copy: nothing of it may go missing.
    const std::string counter = std::to_string(i);
    if (file.WriteString("app", "n", counter) != 0) errors += copy + "the write failed; ";
    const std::string bytes = ReadFile(path);
    if (bytes != versions[version] + "[app]\nn=" + counter + "\n") {
      errors += copy + "after the write the file holds " + std::to_string(bytes.size()) +
                " bytes, not the copy and the new key; ";
    }
  }
  stop = true;
  reader.join();
  close(orders[1]);
  copier.Finish();
  EXPECT_EQ(errors, "");
  EXPECT_EQ(copier.Ending(), "");
}

struct Holding {
  const char* name;
  bool exclusive;
  bool record;  // an fcntl record lock of the whole file (as lockf takes), else flock(2)
};

void PrintTo(const Holding& holding, std::ostream* out) { *out << holding.name; }

class ForeignLockConcurrency : public ::testing::TestWithParam<Holding> {};

// Runs `call` on a thread and waits for it long enough for any bounded wait of the store;
// nullopt when it did not return by then (it then returns once `release` frees the lock).
template <typename Result>
std::optional<Result> WithinTheBound(const std::function<Result()>& call,
                                     const std::function<void()>& release) {
  std::packaged_task<Result()> task(call);
  std::future<Result> result = task.get_future();
  std::thread thread(std::move(task));
  const bool returned =
      result.wait_for(store::kFileLockWait + std::chrono::seconds(10)) == std::future_status::ready;
  if (!returned) release();
  thread.join();
  return returned ? std::optional<Result>(result.get()) : std::nullopt;
}

TEST_P(ForeignLockConcurrency,
       ACallThatNeedsTheLockFailsAfterABoundedWaitAndOthersAreHeldUpNoLonger) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string locked = dir.Path("locked.ini"), other = dir.Path("other.ini");
  ASSERT_TRUE(reliability::WriteFile(locked, "[s]\nk=old\n"));
  ASSERT_TRUE(reliability::WriteFile(other, "[s]\nk=other\n"));
  const bool exclusive = GetParam().exclusive;

  Child holder([&](int fd) {
    const int file = open(locked.c_str(), (exclusive ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    struct flock range {};
    range.l_type = exclusive ? F_WRLCK : F_RDLCK;
    range.l_whence = SEEK_SET;
    if (file < 0 || (GetParam().record ? fcntl(file, F_SETLK, &range)
                                       : flock(file, exclusive ? LOCK_EX : LOCK_SH)) != 0) {
      return;
    }
    reliability::WriteAll(fd, "+");
    pause();  // until killed
  });
  char held = 0;
  ASSERT_EQ(read(holder.fd(), &held, 1), 1) << "the holder could not lock the file";
  const auto release = [&] { holder.Kill(); };

  // All the while a write waits for the lock, another thread reads another file: no read
  // of it waits for the write.
  std::atomic<bool> writing{false}, written{false};
  std::chrono::steady_clock::duration otherWaited{};
  int otherReads = 0;
  bool otherRight = true;
  std::thread reader([&] {
    while (!writing) std::this_thread::yield();
    while (!written) {
      const auto start = std::chrono::steady_clock::now();
      std::string value;
      CConfigFile(other).ReadString("s", "k", kMissing, value);
      otherWaited = std::max(otherWaited, std::chrono::steady_clock::now() - start);
      otherRight = otherRight && value == "other";
      ++otherReads;
    }
  });
  ConfigFileError writeError = CONFIGFILE_OK, readError = CONFIGFILE_SYSTEM;
  const std::optional<long> result = WithinTheBound<long>(
      [&] {
        writing = true;
        const long done = CConfigFile(locked).WriteString("s", "k", "new");
        writeError = ConfigFileLastError();
        written = true;
        return done;
      },
      release);
  written = true;
  reader.join();
  ASSERT_TRUE(result.has_value()) << "the write waited for the lock without end";
  EXPECT_EQ(*result, 1);
  EXPECT_EQ(writeError, CONFIGFILE_LOCKED);
  EXPECT_EQ(ReadFile(locked), "[s]\nk=old\n");
  EXPECT_TRUE(otherRight);
  EXPECT_GT(otherReads, 1);
  // The write waits the whole bound; a read held up by it would wait about as long.
  EXPECT_LT(otherWaited, std::chrono::seconds(1));

  // A shared lock lets readers through; an exclusive one keeps them out for the bound too.
  const std::optional<std::string> read = WithinTheBound<std::string>(
      [&] {
        std::string value;
        CConfigFile(locked).ReadString("s", "k", kMissing, value);
        readError = ConfigFileLastError();
        return value;
      },
      release);
  ASSERT_TRUE(read.has_value()) << "the read waited for the lock without end";
  EXPECT_EQ(*read, exclusive ? kMissing : "old");
  EXPECT_EQ(readError, exclusive ? CONFIGFILE_LOCKED : CONFIGFILE_OK);

  release();
  EXPECT_EQ(CConfigFile(locked).WriteString("s", "k", "new"), 0);
  EXPECT_EQ(ReadFile(locked), "[s]\nk=new\n");
}

TEST(ForeignReplaceConcurrency, AWriteThatTheFileKeepsChangingUnderEndsWithinTheBound) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string busy = dir.Path("busy.ini"), other = dir.Path("other.ini");
  ASSERT_TRUE(reliability::WriteFile(busy, "[s]\nk=old\n"));
  ASSERT_TRUE(reliability::WriteFile(other, "[s]\nk=other\n"));
  // Another program that writes the file without pause as writers do who lock it: each new
  // version locked for a while, then renamed over the old one. A write that waited for the
  // lock finds the file replaced, and starts over.
  constexpr auto kHold = std::chrono::seconds(2);
  // Each new version is locked before it takes the old one's place, so that no write can
  // slip in between.
  Child replacer([&](int fd) {
    const std::string next = dir.Path("busy.next");
    int file = open(busy.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0 || flock(file, LOCK_EX) != 0) return;
    reliability::WriteAll(fd, "+");
    for (;;) {
      std::this_thread::sleep_for(kHold);
      if (!reliability::WriteFile(next, "[s]\nk=theirs\n")) return;
      const int locked = open(next.c_str(), O_RDONLY | O_CLOEXEC);
      if (locked < 0 || flock(locked, LOCK_EX) != 0 || rename(next.c_str(), busy.c_str()) != 0) {
        return;
      }
      close(file);
      file = locked;
    }
  });
  char started = 0;
  ASSERT_EQ(read(replacer.fd(), &started, 1), 1) << "the replacer could not lock the file";
  const auto release = [&] { replacer.Kill(); };

  // While the write starts over and over, another thread reads another file.
  std::optional<std::chrono::steady_clock::duration> otherWaited;
  std::atomic<bool> writing{false};
  std::thread reader([&] {
    while (!writing) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the write is waiting now
    const auto start = std::chrono::steady_clock::now();
    std::string value;
    CConfigFile(other).ReadString("s", "k", kMissing, value);
    if (value == "other") otherWaited = std::chrono::steady_clock::now() - start;
  });
  const auto start = std::chrono::steady_clock::now();
  ConfigFileError writeError = CONFIGFILE_OK;
  const std::optional<long> written = WithinTheBound<long>(
      [&] {
        writing = true;
        const long result = CConfigFile(busy).WriteString("s", "k", "new");
        writeError = ConfigFileLastError();
        return result;
      },
      release);
  const auto took = std::chrono::steady_clock::now() - start;
  reader.join();
  ASSERT_TRUE(written.has_value()) << "the write started over without end";
  EXPECT_EQ(*written, 1);
  EXPECT_EQ(writeError, CONFIGFILE_LOCKED);
  // The bound holds for the whole call, its last wait for the lock included. The slack is for a
  // loaded machine (ThreadSanitizer beside parallel tests took 6.7 s); a call that waited the
  // bound twice (10 s) still exceeds it.
  constexpr auto kSlack = std::chrono::seconds(3);
  EXPECT_LT(took, store::kFileLockWait + kSlack);
  ASSERT_TRUE(otherWaited.has_value()) << "the other file did not read back";
  EXPECT_LT(*otherWaited, store::kFileLockWait + kSlack);
}

INSTANTIATE_TEST_SUITE_P(, ForeignLockConcurrency,
                         ::testing::Values(Holding{"Shared", false, false},
                                           Holding{"Exclusive", true, false},
                                           Holding{"SharedRecord", false, true},
                                           Holding{"ExclusiveRecord", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(, ForeignCopyConcurrency,
                         ::testing::Values(FileSystem{"Ordinary", nullptr, false},
                                           FileSystem{"Ramfs", "ramfs", false},
                                           FileSystem{"Tmpfs", "tmpfs", false},
                                           FileSystem{"WholeSecondTimes", nullptr, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A program that appends to a file without pause (a log, say), taking no lock: every call
// on that file ends within the bound, whatever it then gives, and the reads of another file
// on another thread are held up by none of its work.
TEST(ForeignAppendConcurrency, ACallOnAFileThatNeverStopsGrowingEndsWithinTheBound) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string growing = dir.Path("growing.ini"), other = dir.Path("other.ini");
  std::string start = "[s]\n";
  for (int i = 0; i < 2000; ++i)
    start += "k" + std::to_string(i) + "=value " + std::to_string(i) + "\n";
  ASSERT_TRUE(reliability::WriteFile(growing, start));
  ASSERT_TRUE(reliability::WriteFile(other, "[s]\nk=other\n"));
  Child appender([&](int fd) {
    const int file = open(growing.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (file < 0) return;
    reliability::WriteAll(fd, "+");
    for (long n = 0;;) {
      std::string lines;
      for (int i = 0; i < 64; ++i, ++n)
        lines += "log" + std::to_string(n) + "=line " + std::to_string(n) + "\n";
      if (write(file, lines.data(), lines.size()) < 0) return;
      usleep(100);  // about 10 MB a second
    }
  });
  char started = 0;
  ASSERT_EQ(read(appender.fd(), &started, 1), 1) << "the appender could not open the file";

  std::atomic<bool> done{false};
  std::chrono::steady_clock::duration otherWaited{};
  bool otherRight = true;
  std::thread reader([&] {
    while (!done) {
      const auto start = std::chrono::steady_clock::now();
      std::string value;
      CConfigFile(other).ReadString("s", "k", kMissing, value);
      otherWaited = std::max(otherWaited, std::chrono::steady_clock::now() - start);
      otherRight = otherRight && value == "other";
    }
  });
  std::chrono::steady_clock::duration longest{};
  const auto end =
      std::chrono::steady_clock::now() + store::kFileLockWait + std::chrono::seconds(1);
  for (int calls = 0; calls < 3 || std::chrono::steady_clock::now() < end; ++calls) {
    const auto start = std::chrono::steady_clock::now();
    std::string value;
    CConfigFile(growing).ReadString("s", "k1", kMissing, value);
    longest = std::max(longest, std::chrono::steady_clock::now() - start);
    // The file as it stood at some moment, or nothing when it never stood still.
    EXPECT_TRUE(value == "value 1" || value == kMissing) << value;
  }
  done = true;
  reader.join();
  appender.Kill();
  EXPECT_LT(longest, store::kFileLockWait + std::chrono::seconds(2));
  EXPECT_TRUE(otherRight);
  EXPECT_LT(otherWaited, std::chrono::seconds(1));
}

}  // namespace
