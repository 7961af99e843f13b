// The cache of parsed files: when one stat may vouch for the cached bytes, and its bounds.
#include "store/linux/ProfileCache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "tests/support/TestFiles.h"
#include "util/ProfileReader.h"
#include "util/ProfileText.h"

namespace {

namespace fs = std::filesystem;
using store::CachedProfile;
using store::ProfileCache;

class ProfileCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.ok());
    dir_ = tmp_.path();
  }

  // Writes the file; `old` sets its modification time long back, as `cp -p` may.
  std::string Put(const std::string& name, const std::string& bytes, bool old = false) const {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    if (old) {
      const timespec times[2] = {{1000000, 0}, {1000000, 0}};
      EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    return path;
  }

  // The entry that `cache` reads for `path` where a watch was armed for it; null where none
  // could be (a failure where there is no entry at all).
  static CachedProfile* ReadWatched(ProfileCache& cache, const std::string& path) {
    auto* cached = const_cast<CachedProfile*>(cache.Read(path));
    EXPECT_NE(cached, nullptr);
    return cached != nullptr && cached->watch.armed() ? cached : nullptr;
  }

  // Lets the change times of the files written so far grow older than the clock tick of any
  // file system with sub-second times: no call can set a change time back.
  static void LetChangesAge() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

  test_files::TempDir tmp_;
  fs::path dir_;
};

// A change within one clock tick of the file system can leave every field of the stat as it
// was; no file system call can make one on purpose, so the tests change the cached bytes
// instead and look at which source a read takes.
TEST_F(ProfileCacheTest, AFreshlyModifiedFileIsReadAgainEvenWithAnUnchangedStat) {
  ProfileCache cache(8, 1 << 20);
  const std::string path = Put("fresh.ini", "[s]\na=1\n");
  const CachedProfile* first = cache.Read(path);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(first->trusted);
  const_cast<CachedProfile*>(first)->bytes = "[s]\na=2\n";  // what a same-tick rewrite hides
  const CachedProfile* second = cache.Read(path);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->bytes, "[s]\na=1\n");
}

// A writer can set the modification time back; the change time it cannot, so a file whose
// modification time is old but whose change time is fresh is still read again.
TEST_F(ProfileCacheTest, AFileWhoseModificationTimeWasSetBackIsReadAgain) {
  ProfileCache cache(8, 1 << 20);
  const std::string path = Put("copied.ini", "[s]\na=1\n", true);
  const CachedProfile* first = cache.Read(path);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(first->trusted);
  const_cast<CachedProfile*>(first)->bytes = "[s]\na=2\n";
  EXPECT_EQ(cache.Read(path)->bytes, "[s]\na=1\n");
}

// A write through a shared mapping or by asynchronous I/O makes no change notice, and within
// one tick of a coarse clock no new stamp (the cached entry is given the new one to show
// that): the bytes of a file read moments ago are compared at each read, whatever its watch.
TEST_F(ProfileCacheTest, AChangeThatMakesNoNoticeIsSeenInAYoungFile) {
  store::FileWatch watch;
  ProfileCache cache(8, 1 << 20, &watch);
  const std::string path = Put("young.ini", "[s]\na=1\n");
  CachedProfile* const cached = ReadWatched(cache, path);
  if (cached == nullptr) GTEST_SKIP() << "no notices on this file system";
  cached->trusted = false;  // young, however long the test took
  {
    const util::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    void* mapped = ::mmap(nullptr, 8, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    ASSERT_NE(mapped, MAP_FAILED);
    static_cast<char*>(mapped)[6] = '9';
    ASSERT_EQ(::msync(mapped, 8, MS_SYNC), 0);
    ::munmap(mapped, 8);
  }
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  cached->stamp = store::FileStamp::Of(st);
  EXPECT_EQ(cache.WithFile(path.c_str(), [](const CachedProfile* file) { return file->bytes; }),
            "[s]\na=9\n");
}

// A write sets the file's times before it copies its bytes, and one whose source faults
// slowly lands them long after: bytes that the stamp vouches for are given up when the
// notice of such a write comes, as long as one may still be landing.
TEST_F(ProfileCacheTest, ANoticeEndsTheTrustOfAStampWhileAWriteMayBeLanding) {
  store::FileWatch watch;
  ProfileCache cache(8, 1 << 20, &watch);
  const std::string path = Put("landing.ini", "[s]\na=1\n");
  CachedProfile* const cached = ReadWatched(cache, path);
  if (cached == nullptr) GTEST_SKIP() << "no notices on this file system";
  cached->trusted = true;  // read a margin after the stamp: the bytes seemed whole
  cached->settled = false;
  Put("landing.ini", "[s]\na=3\n");  // in place: its notice comes
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  cached->stamp = store::FileStamp::Of(st);  // the stamp the bytes were read under
  EXPECT_EQ(cache.WithFile(path.c_str(), [](const CachedProfile* file) { return file->bytes; }),
            "[s]\na=3\n");
}

// The child of fork() has none of its parent's other threads: the fork step waits for the
// file work in progress, so that the child inherits no gate held by a thread it lacks (nor
// a descriptor of a file that such a thread holds locked).
TEST_F(ProfileCacheTest, TheForkStepWaitsForTheFileWorkInProgress) {
  ProfileCache cache(8, 1 << 20);
  const std::string path = Put("worked.ini", "[s]\na=1\n");
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false, forkLocked = false, released = false;
  std::thread worker([&] {
    ProfileCache::Work work(cache, path,
                            std::chrono::steady_clock::now() + std::chrono::seconds(5));
    std::unique_lock<std::mutex> lock(mutex);
    held = work.held();
    changed.notify_all();
    // Until the fork step has its locks, or long enough to show that it waits for this.
    changed.wait_for(lock, std::chrono::seconds(2), [&] { return forkLocked; });
    released = true;
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return held; });
  }
  cache.LockForFork();
  {
    const std::lock_guard<std::mutex> lock(mutex);
    EXPECT_TRUE(released);
    forkLocked = true;
  }
  changed.notify_all();
  cache.UnlockInParent();
  worker.join();
}

// The kernel's own files keep one stamp whatever they hold: a change of the domain name,
// in a namespace of the test's own, shows at the next read.
TEST_F(ProfileCacheTest, AFileOfTheKernelsOwnIsReadEveryTime) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWUTS) != 0) ::_exit(77);  // not root
    ProfileCache cache(8, 1 << 20);
    const std::string path = "/proc/sys/kernel/domainname";
    int status = 0;
    for (const char* value : {"one", "two", "333"}) {
      const std::string name = std::string("v=") + value;
      if (::setdomainname(name.data(), name.size()) != 0) ::_exit(3);
      const CachedProfile* read = cache.Read(path);
      if (read == nullptr || std::string_view(read->bytes) != name + "\n") status |= 1;
    }
    ::_exit(status);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "needs root for a namespace of its own";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ProfileCacheTest, AnOldUnchangedFileIsServedByOneStat) {
  ProfileCache cache(8, 1 << 20);
  const std::string path = Put("old.ini", "[s]\na=1\n", true);
  LetChangesAge();
  const CachedProfile* first = cache.Read(path);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->trusted);
  const_cast<CachedProfile*>(first)->bytes = "[s]\na=2\n";
  EXPECT_EQ(cache.Read(path)->bytes, "[s]\na=2\n");  // not read again
  Put("old.ini", "[s]\na=3\n", true);                // same size and mtime, but ctime moves
  EXPECT_EQ(cache.Read(path)->bytes, "[s]\na=3\n");
  EXPECT_FALSE(cache.Read(path)->trusted);
}

// Changed files read into the room that earlier bytes left hold their own bytes only, as
// they shrink and grow, with an index of them, in storage that starts on an aligned boundary
// (which the kernel copies into fastest), whether fresh or left by earlier bytes.
TEST_F(ProfileCacheTest, AChangedFileReadIntoEarlierRoomHoldsOnlyItsOwnBytes) {
  ProfileCache cache(8, 64 << 20);
  const auto file = [](int keys, char value) {
    std::string bytes = "[s]\n";
    for (int i = 0; i < keys; ++i) bytes += "key" + std::to_string(i) + "=" + value + "\n";
    return bytes;
  };
  const std::string path = Put("changing.ini", file(1000, 'a'));
  ASSERT_NE(cache.Read(path), nullptr);
  const std::pair<int, char> versions[] = {{1000, 'b'}, {700, 'c'}, {1000, 'd'}, {990, 'e'},
                                           {5, 'f'},    {700, 'g'}, {1200, 'h'}};
  for (const auto& [keys, value] : versions) {
    SCOPED_TRACE(testing::Message() << keys << " keys of " << value);
    const std::string bytes = file(keys, value);
    Put("changing.ini", bytes);
    const CachedProfile* cached = cache.Read(path);
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(std::string_view(cached->bytes), bytes);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(cached->bytes.data()) % util::kByteAlignment, 0u);
    const auto section = cached->Indexed().FindSection("s");
    ASSERT_TRUE(section);
    EXPECT_EQ(cached->Indexed().Entries(*section).size(), static_cast<std::size_t>(keys));
  }
}

// Another program's rewrites of a file whose names repeat (sections and keys, in other
// case), each read while only some sections of the bytes before it were used: every value
// that a reader of the document finds is found, by the first of its section's blocks and
// the first of its key's lines, in sections used before the change and in sections not.
TEST_F(ProfileCacheTest, RepeatedNamesReadAsAReaderReadsThemAfterEachRewrite) {
  ProfileCache cache(8, 64 << 20);
  const std::string versions[] = {
      "top=0\n[s]\nk=1\nK=2\n[t]\na=1\n[S]\nk=3\nj=4\n[u]\nx=1\nx=2\n",
      "top=9\n[s]\nk=10\nK=20\n[t]\na=10\n[S]\nk=30\nj=40\n[u]\nx=10\nx=20\n",
      "top=9\n[q]\nk=10\nK=20\n[t]\na=10\n[S]\nk=30\nj=40\n[u]\nx=10\nx=20\n",
      "top=8\n[q]\nk=11\n[T]\na=11\n[t]\na=12\n[S]\nk=31\nj=41\n[u]\nX=11\nx=21\n",
      "[]\ntop=7\n[s]\nk=12\n[T]\na=12\n[S]\nk=32\n[u]\nx=12\nx=22\ny=1\n",
  };
  const std::string path = Put("repeated.ini", "");
  for (std::size_t v = 0; v < std::size(versions); ++v) {
    const std::string& bytes = versions[v];
    Put("repeated.ini", bytes);
    const CachedProfile* cached = cache.Read(path);
    ASSERT_NE(cached, nullptr);
    ASSERT_EQ(std::string_view(cached->bytes), bytes);
    const store::IndexedBytes file = cached->Indexed();
    const bool last = v + 1 == std::size(versions);
    for (const util::DocumentEntry& entry : util::DocumentEntries(bytes)) {
      const auto section = file.FindSection(entry.section);
      ASSERT_TRUE(section) << v << " " << entry.section;
      // Before the last version, every other section only: the rest stay unread.
      if (!last && (*section + v) % 2 != 0) continue;
      const auto line = file.FindEntry(*section, entry.key);
      ASSERT_TRUE(line) << v << " " << entry.section << " " << entry.key;
      EXPECT_EQ(util::Unquote(util::ParseLineAt(bytes, *line).value), entry.value)
          << v << " [" << entry.section << "] " << entry.key;
    }
  }
}

TEST_F(ProfileCacheTest, MissingAndNonRegularFilesHaveNoContent) {
  ProfileCache cache(8, 1 << 20);
  const std::string path = Put("gone.ini", "[s]\n");
  ASSERT_NE(cache.Read(path), nullptr);
  fs::remove(path);
  EXPECT_EQ(cache.Read(path), nullptr);
  EXPECT_EQ(cache.Read(dir_.string()), nullptr);
  EXPECT_EQ(cache.MemoryUsed(), 0u);
}

TEST_F(ProfileCacheTest, KeepsTheMostRecentlyUsedFilesWithinItsBounds) {
  ProfileCache cache(2, 1 << 20);
  const std::string a = Put("a.ini", "[a]\n", true), b = Put("b.ini", "[b]\n", true),
                    c = Put("c.ini", "[c]\n", true);
  LetChangesAge();
  cache.Read(a);
  cache.Read(b);
  const_cast<CachedProfile*>(cache.Read(a))->bytes = "kept";  // a used last: b goes first
  cache.Read(c);
  EXPECT_EQ(cache.Read(a)->bytes, "kept");
  const std::size_t two = cache.MemoryUsed();

  ProfileCache small(8, 1);  // a byte cap below any file: only the latest stays
  small.Read(a);
  small.Read(b);
  EXPECT_LT(small.MemoryUsed(), two);
  EXPECT_EQ(small.Read(b)->bytes, "[b]\n");
}

TEST_F(ProfileCacheTest, CountsWhatAnEntryHolds) {
  ProfileCache cache(8, 64 << 20);
  std::string bytes;
  for (int s = 0; s < 10; ++s) {
    bytes += "[section" + std::to_string(s) + "]\n";
    for (int k = 0; k < 100; ++k)
      bytes += "key" + std::to_string(k) + "=" + std::string(20, 'v') + "\n";
  }
  const std::string path = Put("big.ini", bytes);
  ASSERT_NE(cache.Read(path), nullptr);
  EXPECT_GT(cache.MemoryUsed(), bytes.size());
  EXPECT_LT(cache.MemoryUsed(), 3 * bytes.size());
}

}  // namespace
