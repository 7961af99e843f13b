// Where a temporary file stands while it is written: nowhere, until it is put into place,
// so that a writer killed before that leaves nothing behind in the directory; and what
// becomes of what a writer killed at the rename left.
#include "util/linux/TempFile.h"

#include <dlfcn.h>
#include <endian.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/Reliability.h"

namespace {

// Each attribute and mode set on the descriptor `observed`, with the file's mode just before.
int observed = -1;
std::vector<std::pair<std::string, mode_t>> steps;

void Observe(int fd, const char* step) {
  struct stat st {};
  if (fd == observed && ::fstat(fd, &st) == 0) steps.emplace_back(step, st.st_mode & 07777);
}

template <typename Function>
Function* Real(const char* name) {
  return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

// Seen by the code under test in place of the C library's, which they call.
extern "C" int fsetxattr(int fd, const char* name, const void* value, size_t size,
                         int flags) noexcept {
  Observe(fd, name);
  static const auto real = Real<int(int, const char*, const void*, size_t, int)>("fsetxattr");
  return real(fd, name, value, size, flags);
}
extern "C" int fchmod(int fd, mode_t mode) noexcept {
  Observe(fd, "mode");
  static const auto real = Real<int(int, mode_t)>("fchmod");
  return real(fd, mode);
}

namespace {
// Whether a link of a file by its descriptor fails, as older kernels fail it for a caller
// without CAP_DAC_READ_SEARCH: the file is then linked in through its name in /proc.
bool refuseLinksByDescriptor = false;
}  // namespace

extern "C" int linkat(int fromDirectory, const char* from, int toDirectory, const char* to,
                      int flags) noexcept {
  if (refuseLinksByDescriptor && (flags & AT_EMPTY_PATH) != 0) {
    errno = ENOENT;
    return -1;
  }
  static const auto real = Real<int(int, const char*, int, const char*, int)>("linkat");
  return real(fromDirectory, from, toDirectory, to, flags);
}

namespace {

// Linked in by its descriptor, and where the kernel refuses that, through /proc.
TEST(TempFileTest, HasNoNameUntilItIsPutIntoPlace) {
  reliability::TempDir tmp;
  ASSERT_TRUE(tmp.ok());
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "linked through /proc" : "linked by its descriptor");
    refuseLinksByDescriptor = refused;
    ASSERT_TRUE(reliability::WriteFile(tmp.Path("app.ini"), "old"));
    std::remove(tmp.Path("new.ini").c_str());
    for (const char* target : {"app.ini", "new.ini"}) {
      SCOPED_TRACE(target);
      util::FileLocation location;
      ASSERT_TRUE(util::LocateFile(tmp.Path(target), location));
      util::TempFile temp(location, 0600);
      ASSERT_TRUE(temp.valid());
      ASSERT_TRUE(reliability::WriteAll(temp.fd(), "new"));
      EXPECT_EQ(tmp.OtherEntries("app.ini"), std::vector<std::string>{}) << "a name beside it";
      EXPECT_TRUE(location.exists() ? temp.Replace() : temp.PlaceNew());
      EXPECT_EQ(reliability::ReadFile(tmp.Path(target)), "new");
    }
    EXPECT_EQ(tmp.OtherEntries("app.ini"), std::vector<std::string>{"new.ini"});
  }
  refuseLinksByDescriptor = false;

  // Placing a new file where one appeared meanwhile changes nothing.
  util::FileLocation location;
  ASSERT_TRUE(util::LocateFile(tmp.Path("late.ini"), location));
  util::TempFile temp(location, 0600);
  ASSERT_TRUE(temp.valid());
  ASSERT_TRUE(reliability::WriteFile(tmp.Path("late.ini"), "first"));
  errno = 0;
  EXPECT_FALSE(temp.PlaceNew());
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(reliability::ReadFile(tmp.Path("late.ini")), "first");
}

// The hidden name tells which process wrote it, as the sweep reads it back: ".NAME." and
// "%x-%x-%llx" of the writer's process ID, a count and the time; no two are the same.
TEST(TempFileTest, TheHiddenNameTellsItsWriter) {
  reliability::TempDir tmp;
  ASSERT_TRUE(tmp.ok());
  util::FileLocation location;
  ASSERT_TRUE(util::LocateFile(tmp.Path("app.ini"), location));
  const util::TempFile first(location, 0600), second(location, 0600);
  ASSERT_TRUE(first.valid() && second.valid());
  const std::string prefix = tmp.Path(".app.ini.");
  for (const std::string& path : {first.path(), second.path()}) {
    SCOPED_TRACE(path);
    ASSERT_EQ(path.compare(0, prefix.size(), prefix), 0);
    const std::string suffix = path.substr(prefix.size());
    unsigned pid = 0, count = 0;
    unsigned long long time = 0;
    int end = 0;
    ASSERT_EQ(std::sscanf(suffix.c_str(), "%x-%x-%llx%n", &pid, &count, &time, &end), 3);
    EXPECT_EQ(static_cast<std::size_t>(end), suffix.size());
    EXPECT_EQ(suffix.find_first_not_of("0123456789abcdef-"), std::string::npos);
    EXPECT_EQ(pid, static_cast<unsigned>(getpid()));
    EXPECT_GT(time, 1000000000ull * 1000000000ull);  // ns since the epoch, after 2001
  }
  EXPECT_NE(first.path(), second.path());
}

// Writers killed while they write, again and again: none leaves a file behind.
TEST(TempFileTest, AWriterKilledBeforeTheRenameLeavesNothing) {
  reliability::TempDir tmp;
  ASSERT_TRUE(tmp.ok());
  const std::string path = tmp.Path("app.ini");
  ASSERT_TRUE(reliability::WriteFile(path, "[s]\na=0\n"));
  for (int kill = 0; kill < 20; ++kill) {
    reliability::Child writer([&](int fd) {
      util::FileLocation location;
      if (!util::LocateFile(path, location)) return;
      util::TempFile temp(location, 0600);
      if (!temp.valid() || !reliability::WriteAll(temp.fd(), "[s]\na=1\n")) return;
      reliability::WriteAll(fd, "+");
      pause();  // killed here, its file written and not yet put into place
    });
    char written = 0;
    ASSERT_EQ(read(writer.fd(), &written, 1), 1) << "the writer could not write";
    writer.Kill();
  }
  EXPECT_EQ(tmp.OtherEntries("app.ini"), std::vector<std::string>{});
  EXPECT_EQ(reliability::ReadFile(path), "[s]\na=0\n");
}

// The process ID of a process that has ended.
pid_t EndedProcess() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return pid;
}

// What a writer killed between its link and its rename left (or, where the file system has
// no anonymous files, one killed while it wrote): the next write removes it once it is
// plainly a leftover, and nothing else.
TEST(TempFileTest, AWriteRemovesTheLeftoversOfWritersThatAreGone) {
  reliability::TempDir tmp;
  ASSERT_TRUE(tmp.ok());
  ASSERT_TRUE(reliability::WriteFile(tmp.Path("app.ini"), "[s]\na=0\n"));
  char ended[16], running[16];
  std::snprintf(ended, sizeof ended, "%x", static_cast<unsigned>(EndedProcess()));
  std::snprintf(running, sizeof running, "%x", static_cast<unsigned>(getppid()));
  struct Case {
    std::string name;
    bool old;
    bool directory;
    bool removed;
    bool otherUsers = false;  // owned by a user who is neither the writer nor the file's owner
  };
  // Another user's file is made only where the test may give one away (root).
  const bool root = geteuid() == 0;
  const Case cases[] = {
      {std::string(".app.ini.") + ended + "-0-18f4581f560fb92c", true, false, true},
      {std::string(".app.ini.") + ended + "-1a-18f4581f560fb92d", false, false, false},
      {std::string(".app.ini.") + running + "-0-18f4581f560fb92c", true, false, false},
      {std::string(".other.ini.") + ended + "-0-18f4581f560fb92c", true, false, false},
      {std::string(".app.ini.") + ended + "-0-", true, false, false},
      {std::string(".app.ini.") + ended + "-0-18f4581f560fb92c.x", true, false, false},
      {std::string(".app.ini.") + ended + "-2-18f4581f560fb92c", true, true, false},
      {std::string(".app.ini.") + ended + "-3-18f4581f560fb92c", true, false, !root, root},
  };
  const timespec longAgo[2] = {{1000000000, 0}, {1000000000, 0}};
  for (const Case& c : cases) {
    const std::string path = tmp.Path(c.name);
    if (c.directory) {
      ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    } else {
      ASSERT_TRUE(reliability::WriteFile(path, "[s]\na=half\n"));
    }
    if (c.otherUsers) {
      ASSERT_EQ(chown(path.c_str(), reliability::kNobody, reliability::kNobody), 0);
    }
    if (c.old) {
      ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), longAgo, 0), 0);
    }
  }
  for (const char* target : {"app.ini", "new.ini"}) {
    SCOPED_TRACE(target);
    util::FileLocation location;
    ASSERT_TRUE(util::LocateFile(tmp.Path(target), location));
    util::TempFile temp(location, 0600);
    ASSERT_TRUE(temp.valid());
    EXPECT_TRUE(location.exists() ? temp.Replace() : temp.PlaceNew());
    for (const Case& c : cases) {
      EXPECT_EQ(access(tmp.Path(c.name).c_str(), F_OK) != 0, c.removed) << c.name;
    }
  }
}

}  // namespace

// Where /proc is a plain directory (a chroot without it mounted), links planted under
// /proc/self/fd name any file: a write must not link one of them into place, nor report a
// success that left another file in place of its own.
TEST(TempFileTest, APlantedProcLinksNothingIntoPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "a /proc of the test's own needs root";
  reliability::TempDir tmp;
  ASSERT_TRUE(tmp.ok());
  const std::string victim = tmp.Path("victim"), target = tmp.Path("app.ini");
  ASSERT_TRUE(reliability::WriteFile(victim, "root's secret\n"));
  ASSERT_TRUE(reliability::WriteFile(target, "[s]\na=0\n"));
  const std::string out = reliability::RunInChild([&]() -> std::string {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return "no mount namespace of its own";
    }
    // The link goes through /proc, as where the kernel refuses one by the descriptor.
    refuseLinksByDescriptor = true;
    util::FileLocation location;
    if (!util::LocateFile(target, location)) return "not located";
    // Made while /proc is the kernel's, and put into place once it is no longer.
    util::TempFile early(location, 0600);
    if (!early.valid() || ::write(early.fd(), "[s]\na=early\n", 12) != 12) {
      return "no early temporary file";
    }
    if (::mount("tmpfs", "/proc", "tmpfs", 0, nullptr) != 0 || ::mkdir("/proc/self", 0755) != 0 ||
        ::mkdir("/proc/self/fd", 0755) != 0) {
      return "no /proc of its own";
    }
    for (int fd = 0; fd < 256; ++fd) {
      ::symlink(victim.c_str(), ("/proc/self/fd/" + std::to_string(fd)).c_str());
    }
    util::TempFile temp(location, 0600);
    const std::string bytes = "[s]\na=1\n";
    if (!temp.valid() ||
        ::write(temp.fd(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      return "no temporary file";
    }
    if (!temp.Replace()) return std::string("not replaced: ") + std::strerror(errno);
    // The early one finds a planted link where its descriptor's should be.
    return early.Replace() ? "the early file replaced the target through a planted link" : "";
  });
  // Mount namespaces and mounts may be out of reach even of root (a chroot whose root is no
  // mount point, a container).
  if (out == "no mount namespace of its own" || out == "no /proc of its own") GTEST_SKIP() << out;
  EXPECT_EQ(out, "");
  EXPECT_EQ(reliability::ReadFile(victim), "root's secret\n");
  EXPECT_EQ(reliability::ReadFile(target), "[s]\na=1\n");
  struct stat a {};
  struct stat b {};
  ASSERT_EQ(::stat(victim.c_str(), &a), 0);
  ASSERT_EQ(::stat(target.c_str(), &b), 0);
  EXPECT_NE(a.st_ino, b.st_ino);
  EXPECT_EQ(a.st_nlink, 1u);
}

// A file's new content is not open to whom its ACL shuts out: the new file stays private
// until the file's attributes and its ACL are on it, and its mode comes last.
TEST(TempFileTest, StaysPrivateUntilTheFilesAttributesAndAclAreOnIt) {
  reliability::TempDir tmp;
  ASSERT_TRUE(tmp.ok());
  const std::string target = tmp.Path("app.ini");
  ASSERT_TRUE(reliability::WriteFile(target, "[s]\na=secret\n"));
  // Readable by all but one user, whom the ACL names; set-group-id, which no ACL carries.
  std::string acl(sizeof(posix_acl_xattr_header), '\0');
  const posix_acl_xattr_header header{htole32(POSIX_ACL_XATTR_VERSION)};
  std::memcpy(&acl[0], &header, sizeof header);
  const std::uint32_t none = ACL_UNDEFINED_ID;
  for (const posix_acl_xattr_entry e :
       {posix_acl_xattr_entry{htole16(ACL_USER_OBJ), htole16(6), none},
        {htole16(ACL_USER), 0, htole32(reliability::kNobody)},
        {htole16(ACL_GROUP_OBJ), htole16(4), none},
        {htole16(ACL_MASK), htole16(4), none},
        {htole16(ACL_OTHER), htole16(4), none}}) {
    acl.append(reinterpret_cast<const char*>(&e), sizeof e);
  }
  if (::setxattr(target.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "no ACLs here: " << std::strerror(errno);
  }
  const bool attributes = ::setxattr(target.c_str(), "user.origin", "test", 4, 0) == 0;
  ASSERT_EQ(::chmod(target.c_str(), 02644), 0);
  util::FileLocation location;
  ASSERT_TRUE(util::LocateFile(target, location));
  const util::UniqueFd fd(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  struct stat st {};
  ASSERT_EQ(::fstat(fd.get(), &st), 0);

  util::TempFile temp(location, 0600);
  ASSERT_TRUE(temp.valid());
  observed = temp.fd();
  steps.clear();
  const bool taken = temp.TakeAttributesOf(fd.get(), st);
  observed = -1;
  ASSERT_TRUE(taken) << std::strerror(errno);
  std::vector<std::pair<std::string, mode_t>> expected;
  if (attributes) expected.emplace_back("user.origin", 0600);
  expected.emplace_back("system.posix_acl_access", 0600);
  expected.emplace_back("mode", 0644);  // the ACL's bits, without the set-group-id bit
  EXPECT_EQ(steps, expected);
  struct stat mine {};
  ASSERT_EQ(::fstat(temp.fd(), &mine), 0);
  EXPECT_EQ(mine.st_mode & 07777, 02644u);
}

// Each directory is swept at most once an interval, however many writes it sees; every
// directory, also one of many more than the table holds, is swept at its first write.
TEST(SweepClockTest, SweepsEachDirectoryOnceAnInterval) {
  util::SweepClock clock(10);
  const auto directory = [](std::uint64_t inode, std::int64_t born = 0) {
    return util::SweepClock::Directory{1, inode, born};
  };
  EXPECT_TRUE(clock.Due(directory(1), 100));
  EXPECT_FALSE(clock.Due(directory(1), 100));
  EXPECT_FALSE(clock.Due(directory(1), 109));
  EXPECT_TRUE(clock.Due(directory(2), 109));
  EXPECT_TRUE(clock.Due(directory(1), 110));
  EXPECT_FALSE(clock.Due(directory(1), 115));
  EXPECT_TRUE(clock.Due(directory(1, 5), 115));  // a new directory of the same inode number
  for (std::uint64_t inode = 100; inode < 300; ++inode) {
    EXPECT_TRUE(clock.Due(directory(inode), 116)) << inode;
  }
  EXPECT_FALSE(clock.Due(directory(299), 117));  // the latest stay
}

// A directory of many entries is read in several parts: the leftovers in every part go.
TEST(TempFileTest, LeftoversAreFoundAmongManyEntries) {
  reliability::TempDir tmp;
  ASSERT_TRUE(tmp.ok());
  ASSERT_TRUE(reliability::WriteFile(tmp.Path("app.ini"), "[s]\na=0\n"));
  char ended[16];
  std::snprintf(ended, sizeof ended, "%x", static_cast<unsigned>(EndedProcess()));
  const timespec longAgo[2] = {{1000000000, 0}, {1000000000, 0}};
  std::vector<std::string> leftovers;
  for (int i = 0; i < 2000; ++i) {
    const bool leftover = i % 40 == 0;
    const std::string name =
        leftover ? std::string(".app.ini.") + ended + "-" + std::to_string(i) + "-18f4581f560fb92c"
                 : "other-" + std::to_string(i) + ".ini";
    ASSERT_TRUE(reliability::WriteFile(tmp.Path(name), "[s]\na=half\n"));
    if (!leftover) continue;
    ASSERT_EQ(utimensat(AT_FDCWD, tmp.Path(name).c_str(), longAgo, 0), 0);
    leftovers.push_back(name);
  }
  util::FileLocation location;
  ASSERT_TRUE(util::LocateFile(tmp.Path("app.ini"), location));
  util::TempFile temp(location, 0600);
  ASSERT_TRUE(temp.valid());
  ASSERT_TRUE(temp.Replace());
  for (const std::string& name : leftovers) {
    EXPECT_NE(access(tmp.Path(name).c_str(), F_OK), 0) << name;
  }
  EXPECT_EQ(access(tmp.Path("other-1.ini").c_str(), F_OK), 0);
}
