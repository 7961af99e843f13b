// Change notices on a file's inode: what makes a ticket noisy, what does not, and that a
// forked child neither uses nor disturbs its parent's queue.
#include "store/linux/FileWatch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/TestFiles.h"

namespace {

using store::FileWatch;

class FileWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.ok());
    path_ = tmp_.Path("watched.ini");
    ASSERT_TRUE(test_files::WriteFile(path_, "[s]\nk=1\n"));
    fd_ = util::UniqueFd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd_.valid());
    if (!FileWatch().Arm(fd_.get()).armed()) {
      GTEST_SKIP() << "the scratch directory's file system gives no notices to trust";
    }
  }

  test_files::TempDir tmp_;
  std::string path_;
  util::UniqueFd fd_;
};

// Only a change of the bytes ends the quiet; one of times, mode or names leaves the bytes as
// they were (and shows in the file's stamp).
TEST_F(FileWatchTest, EveryChangeOfTheBytesEndsTheQuiet) {
  const struct {
    const char* what;
    std::function<void(const std::string&)> change;
    bool changesBytes;
  } changes[] = {
      {"write", [](const std::string& p) { test_files::WriteFile(p, "[s]\nk=2\n"); }, true},
      {"truncate", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 2), 0); }, true},
      {"in place, times set back",
       [](const std::string& p) {
         struct stat st {};
         ASSERT_EQ(::stat(p.c_str(), &st), 0);
         const util::UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CLOEXEC));
         ASSERT_EQ(::pwrite(fd.get(), "[t]", 3, 0), 3);
         const timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(::futimens(fd.get(), times), 0);
       },
       true},
      {"times set back",
       [](const std::string& p) {
         const timespec times[2] = {{1000000, 0}, {1000000, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
       },
       false},
      {"mode", [](const std::string& p) { ASSERT_EQ(::chmod(p.c_str(), 0600), 0); }, false},
      {"another name",
       [](const std::string& p) { ASSERT_EQ(::link(p.c_str(), (p + ".2").c_str()), 0); }, false},
  };
  FileWatch watch;
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    std::remove((path_ + ".2").c_str());
    ASSERT_TRUE(test_files::WriteFile(path_, "[s]\nk=1\n"));
    const util::UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    const FileWatch::Ticket ticket = watch.Arm(fd.get());
    ASSERT_TRUE(ticket.armed());
    EXPECT_TRUE(watch.Quiet(ticket));
    c.change(path_);
    EXPECT_EQ(watch.Quiet(ticket), !c.changesBytes);
  }
}

// Nor does closing a descriptor open for writing: the process's own new file is closed only
// after it took the old one's place, with the watch already on it.
TEST_F(FileWatchTest, ReadingClosingAndRenamingTheFileKeepItQuiet) {
  FileWatch watch;
  util::UniqueFd writer(::open(path_.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(writer.valid());
  const FileWatch::Ticket ticket = watch.Arm(fd_.get());
  ASSERT_TRUE(ticket.armed());
  EXPECT_EQ(test_files::ReadFile(path_), "[s]\nk=1\n");
  writer = util::UniqueFd();
  ASSERT_EQ(std::rename(path_.c_str(), tmp_.Path("moved.ini").c_str()), 0);
  EXPECT_TRUE(watch.Quiet(ticket));
  // The watch is on the inode, not the name: a new file at the old name is not its business.
  ASSERT_TRUE(test_files::WriteFile(path_, "[s]\nk=2\n"));
  EXPECT_TRUE(watch.Quiet(ticket));
}

TEST_F(FileWatchTest, TwoTicketsOnOneInodeOutliveEachOther) {
  FileWatch watch;
  FileWatch::Ticket first = watch.Arm(fd_.get());
  const FileWatch::Ticket second = watch.Arm(fd_.get());
  ASSERT_TRUE(first.armed() && second.armed());
  first.Reset();
  EXPECT_FALSE(watch.Quiet(first));
  EXPECT_TRUE(watch.Quiet(second));
  ASSERT_TRUE(test_files::WriteFile(path_, "[s]\nk=2\n"));
  EXPECT_FALSE(watch.Quiet(second));
}

// More notices than one read of the queue takes: the one for a watched inode behind them
// still counts, and the inodes they were for still are not quiet.
TEST_F(FileWatchTest, ANoticeBehindManyOthersEndsTheQuiet) {
  FileWatch watch;
  std::vector<util::UniqueFd> others;
  std::vector<FileWatch::Ticket> tickets;
  for (int i = 0; i < 600; ++i) {
    const std::string path = tmp_.Path("other" + std::to_string(i) + ".ini");
    ASSERT_TRUE(test_files::WriteFile(path, "[s]\nk=1\n"));
    others.emplace_back(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(others.back().valid());
    tickets.push_back(watch.Arm(others.back().get()));
    ASSERT_TRUE(tickets.back().armed());
  }
  const FileWatch::Ticket ticket = watch.Arm(fd_.get());
  ASSERT_TRUE(ticket.armed());
  for (const util::UniqueFd& other : others) ASSERT_EQ(::pwrite(other.get(), "[t]", 3, 0), 3);
  ASSERT_TRUE(test_files::WriteFile(path_, "[s]\nk=2\n"));
  EXPECT_FALSE(watch.Quiet(ticket));
  EXPECT_FALSE(watch.Quiet(tickets.back()));
}

// A queue that overflowed dropped notices, perhaps the one of a watched inode: no ticket
// armed before the overflow is quiet after it.
TEST_F(FileWatchTest, AnOverflowOfTheQueueEndsEveryTicketsQuiet) {
  long limit = 0;
  if (std::FILE* f = std::fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
    if (std::fscanf(f, "%ld", &limit) != 1) limit = 0;
    std::fclose(f);
  }
  if (limit <= 0 || limit > (1L << 20)) GTEST_SKIP() << "no queue limit to overflow quickly";
  FileWatch watch;
  const FileWatch::Ticket ticket = watch.Arm(fd_.get());
  ASSERT_TRUE(ticket.armed());
  // Notices for two other files, in turn, so that the kernel merges none of them.
  std::vector<util::UniqueFd> others;
  std::vector<FileWatch::Ticket> tickets;
  for (const char* name : {"a.ini", "b.ini"}) {
    ASSERT_TRUE(test_files::WriteFile(tmp_.Path(name), "[s]\n"));
    others.emplace_back(::open(tmp_.Path(name).c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(others.back().valid());
    tickets.push_back(watch.Arm(others.back().get()));
  }
  for (long i = 0; i <= limit; ++i) ASSERT_EQ(::pwrite(others[i % 2].get(), "x", 1, 0), 1);
  // Its notice finds the queue full.
  ASSERT_TRUE(test_files::WriteFile(path_, "[s]\nk=2\n"));
  EXPECT_FALSE(watch.Quiet(ticket));
}

// The descriptors of the process's notice queues.
int NoticeQueues() {
  int queues = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    queues += std::filesystem::read_symlink(entry.path(), ec).string() == "anon_inode:inotify";
  }
  return queues;
}

// A queue counts against a per-user limit that the user's other programs need too: it is
// closed once no watch is left, and opened again for the next.
TEST_F(FileWatchTest, AQueueWithNoWatchLeftIsClosed) {
  FileWatch watch;
  const int before = NoticeQueues();
  FileWatch::Ticket first = watch.Arm(fd_.get());
  FileWatch::Ticket second = watch.Arm(fd_.get());
  ASSERT_TRUE(first.armed() && second.armed());
  EXPECT_EQ(NoticeQueues(), before + 1);
  first.Reset();
  EXPECT_EQ(NoticeQueues(), before + 1);
  second.Reset();
  EXPECT_EQ(NoticeQueues(), before);
  const FileWatch::Ticket again = watch.Arm(fd_.get());
  ASSERT_TRUE(again.armed());
  EXPECT_TRUE(watch.Quiet(again));
  ASSERT_TRUE(test_files::WriteFile(path_, "[s]\nk=2\n"));
  EXPECT_FALSE(watch.Quiet(again));
}

TEST_F(FileWatchTest, AnUnarmedTicketIsNeverQuiet) {
  FileWatch watch;
  EXPECT_FALSE(watch.Quiet(FileWatch::Ticket()));
  const util::UniqueFd pipeEnd = [] {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    ::close(fds[1]);
    return util::UniqueFd(fds[0]);
  }();
  EXPECT_FALSE(watch.Arm(pipeEnd.get()).armed());  // no local file system behind a pipe
}

// The child shares its parent's queue: it must not read the parent's notices away, remove
// its watches, or trust them.
TEST_F(FileWatchTest, AForkedChildStartsItsOwnQueue) {
  FileWatch& watch = FileWatch::Shared();
  FileWatch::Ticket ticket = watch.Arm(fd_.get());
  ASSERT_TRUE(ticket.armed());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int status = 0;
    if (watch.Quiet(ticket)) status |= 1;  // the parent's ticket counts for nothing here
    FileWatch::Ticket own = watch.Arm(fd_.get());
    if (!own.armed() || !watch.Quiet(own)) status |= 2;
    ticket.Reset();  // must not remove the parent's watch
    own.Reset();
    if (!test_files::WriteFile(path_, "[s]\nk=child\n")) status |= 4;
    ::_exit(status);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The child's write reached the parent's queue, which the child did not drain.
  EXPECT_FALSE(watch.Quiet(ticket));
  const FileWatch::Ticket again = watch.Arm(fd_.get());
  EXPECT_TRUE(watch.Quiet(again));
  ASSERT_TRUE(test_files::WriteFile(path_, "[s]\nk=3\n"));
  EXPECT_FALSE(watch.Quiet(again));
}

// A child made without the fork handlers (_Fork(), a raw clone) shares the queue too: told
// by its process id, it reads none of its parent's notices away.
TEST_F(FileWatchTest, AChildMadeWithoutTheForkHandlersLeavesItsParentsQueueAlone) {
  FileWatch watch;
  const FileWatch::Ticket ticket = watch.Arm(fd_.get());
  ASSERT_TRUE(ticket.armed());
  const pid_t child = ::_Fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int status = 0;
    if (!test_files::WriteFile(path_, "[s]\nk=child\n")) status |= 1;
    if (watch.Quiet(ticket)) status |= 2;
    ::_exit(status);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(watch.Quiet(ticket));  // the child's write, whose notice is still queued here
}

// Where /proc is a plain directory, "/proc/self/fd/N" may lead to any file: no watch is set
// through it, since it would watch another inode than the one read.
TEST_F(FileWatchTest, NoWatchIsSetThroughAProcThatIsNotTheKernels) {
  if (::geteuid() != 0) GTEST_SKIP() << "a /proc of the test's own needs root";
  const std::string other = tmp_.Path("other.ini");
  ASSERT_TRUE(test_files::WriteFile(other, "[s]\n"));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/proc", "tmpfs", 0, nullptr) != 0 || ::mkdir("/proc/self", 0755) != 0 ||
        ::mkdir("/proc/self/fd", 0755) != 0) {
      ::_exit(3);
    }
    for (int fd = 0; fd < 256; ++fd) {
      ::symlink(other.c_str(), ("/proc/self/fd/" + std::to_string(fd)).c_str());
    }
    FileWatch watch;
    ::_exit(watch.Arm(fd_.get()).armed() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Mount namespaces and mounts may be out of reach even of root (a chroot whose root is no
  // mount point, a container).
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "no /proc of the test's own here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A queue that could not be had once (no descriptor free at that moment) is asked for again.
TEST_F(FileWatchTest, AQueueThatCouldNotBeHadIsAskedForAgain) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FileWatch watch;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(1);
    const struct rlimit none = {static_cast<rlim_t>(fd_.get()) + 1, limit.rlim_max};
    // Descriptors up to fd_'s taken, and no more allowed: no queue can be opened.
    std::vector<util::UniqueFd> filler;
    for (int fd = ::dup(fd_.get()); fd >= 0 && fd < fd_.get(); fd = ::dup(fd_.get())) {
      filler.emplace_back(fd);
    }
    int status = 0;
    if (::setrlimit(RLIMIT_NOFILE, &none) != 0) ::_exit(1);
    if (watch.Arm(fd_.get()).armed()) status |= 2;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(1);
    if (!watch.Arm(fd_.get()).armed()) status |= 4;
    ::_exit(status);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
