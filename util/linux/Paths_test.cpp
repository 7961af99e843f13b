// Where the store's writes go when the path is a symbolic link (LocateFile, and the store's
// writes through it): only where the kernel's protected_symlinks rule would follow it, never
// through a link to nothing, never into anything but a regular file. The writer is root, whom the
// file permissions do not stop, so only the link rules keep it from writing another user's choice
// of file.
#include "util/linux/Paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>

#include "store/ProfileStore.h"
#include "tests/support/Reliability.h"

namespace {

namespace fs = std::filesystem;
using reliability::kNobody;

constexpr char kBefore[] = "[s]\na=1\n";
constexpr char kAfter[] = "[s]\na=2\n";
constexpr char kReplaced[] = "[s]\na=3\n";

class LinkFollowingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give links and directories to another user";
    ASSERT_TRUE(tmp_.ok());
    ASSERT_EQ(chmod(tmp_.path().c_str(), 0755), 0);
    fs::create_directory(Path("outside"));
    ASSERT_TRUE(reliability::WriteFile(Path("outside/target.ini"), kBefore));
  }

  std::string Path(const std::string& name) const { return tmp_.Path(name); }
  // A new directory `name` with `mode`, belonging to `owner`.
  void MakeDirectory(const std::string& name, mode_t mode, uid_t owner) const {
    ASSERT_TRUE(fs::create_directory(Path(name)));
    ASSERT_EQ(chown(Path(name).c_str(), owner, owner), 0);
    ASSERT_EQ(chmod(Path(name).c_str(), mode), 0);
  }
  // A symbolic link `name` to `target`, belonging to `owner`.
  void Plant(const std::string& name, const std::string& target, uid_t owner) const {
    ASSERT_EQ(symlink(target.c_str(), Path(name).c_str()), 0);
    ASSERT_EQ(lchown(Path(name).c_str(), owner, owner), 0);
  }
  int Write(const std::string& name, const char* value = "2") const {
    return store::WritePrivateProfileStringA("s", "a", value, Path(name).c_str());
  }
  int Flush(const std::string& name) const {
    return store::WritePrivateProfileStringA(nullptr, nullptr, nullptr, Path(name).c_str());
  }
  bool IsLink(const std::string& name) const { return fs::is_symlink(Path(name)); }

  reliability::TempDir tmp_;
};

TEST_F(LinkFollowingTest, ALinkIsFollowedOnlyWhereTheKernelWouldFollowIt) {
  struct Case {
    const char* what;
    mode_t directoryMode;
    uid_t directoryOwner;
    uid_t linkOwner;
    bool followed;
  };
  const Case cases[] = {
      {"another user's link in a sticky directory anyone may write", 01777, 0, kNobody, false},
      {"the writer's own link there", 01777, 0, 0, true},
      {"a link of that directory's owner", 01777, kNobody, kNobody, true},
      {"another user's link in a directory anyone may write, not sticky", 0777, 0, kNobody, true},
      {"another user's link in a sticky directory only its owner may write", 01755, kNobody,
       kNobody, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = "dir" + std::to_string(++n);
    MakeDirectory(dir, c.directoryMode, c.directoryOwner);
    Plant(dir + "/app.ini", "../outside/target.ini", c.linkOwner);
    ASSERT_TRUE(reliability::WriteFile(Path("outside/target.ini"), kBefore));
    util::FileLocation location;
    errno = 0;
    EXPECT_EQ(util::LocateFile(Path(dir + "/app.ini"), location), c.followed);
    if (!c.followed) {
      EXPECT_EQ(errno, EACCES);
    }
    EXPECT_EQ(Write(dir + "/app.ini"), c.followed ? 1 : 0);
    EXPECT_EQ(Flush(dir + "/app.ini"), c.followed ? 1 : 0);
    EXPECT_EQ(reliability::ReadFile(Path("outside/target.ini")), c.followed ? kAfter : kBefore);
    // A whole-file replacement goes the same way.
    EXPECT_EQ(store::ReplaceProfile(Path(dir + "/app.ini").c_str(),
                                    [](const std::string*) { return std::string(kReplaced); }),
              c.followed);
    EXPECT_EQ(reliability::ReadFile(Path("outside/target.ini")), c.followed ? kReplaced : kBefore);
    EXPECT_TRUE(IsLink(dir + "/app.ini"));
    EXPECT_EQ(std::distance(fs::directory_iterator(Path(dir)), fs::directory_iterator()), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(Path("outside")), fs::directory_iterator()), 1);
  }
}

// The same rule holds for a link among the path's directories: another user's link to a
// directory in a shared one would otherwise let them pick where a privileged writer writes
// and creates files.
TEST_F(LinkFollowingTest, ALinkAmongTheDirectoriesIsFollowedOnlyWhereTheKernelWouldFollowIt) {
  struct Case {
    const char* what;
    mode_t directoryMode;
    uid_t directoryOwner;
    uid_t linkOwner;
    bool followed;
  };
  const Case cases[] = {
      {"another user's link in a sticky directory anyone may write", 01777, 0, kNobody, false},
      {"the writer's own link there", 01777, 0, 0, true},
      {"a link of that directory's owner", 01777, kNobody, kNobody, true},
      {"another user's link in a directory anyone may write, not sticky", 0777, 0, kNobody, true},
  };
  MakeDirectory("protected", 0700, 0);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = "dir" + std::to_string(++n);
    MakeDirectory(dir, c.directoryMode, c.directoryOwner);
    Plant(dir + "/d", "../protected", c.linkOwner);
    ASSERT_TRUE(reliability::WriteFile(Path("protected/t.conf"), kBefore));
    util::FileLocation location;
    errno = 0;
    EXPECT_EQ(util::LocateFile(Path(dir + "/d/t.conf"), location), c.followed);
    if (!c.followed) {
      EXPECT_EQ(errno, EACCES);
    }
    EXPECT_EQ(Write(dir + "/d/t.conf"), c.followed ? 1 : 0);
    EXPECT_EQ(reliability::ReadFile(Path("protected/t.conf")), c.followed ? kAfter : kBefore);
    EXPECT_EQ(store::ReplaceProfile(Path(dir + "/d/t.conf").c_str(),
                                    [](const std::string*) { return std::string(kReplaced); }),
              c.followed);
    EXPECT_EQ(reliability::ReadFile(Path("protected/t.conf")), c.followed ? kReplaced : kBefore);
    // Nor is a file created there through it.
    EXPECT_EQ(Write(dir + "/d/new.ini"), c.followed ? 1 : 0);
    EXPECT_EQ(fs::exists(Path("protected/new.ini")), c.followed);
    fs::remove(Path("protected/new.ini"));
    // A link deeper down, or one reached through the writer's own link, is no way around it.
    ASSERT_TRUE(fs::create_directory(Path("protected/sub")));
    ASSERT_TRUE(reliability::WriteFile(Path("protected/sub/t.conf"), kBefore));
    Plant("mine" + std::to_string(n) + ".ini", dir + "/d/sub/t.conf", 0);
    EXPECT_EQ(Write("mine" + std::to_string(n) + ".ini"), c.followed ? 1 : 0);
    EXPECT_EQ(reliability::ReadFile(Path("protected/sub/t.conf")), c.followed ? kAfter : kBefore);
    fs::remove_all(Path("protected/sub"));
  }
}

TEST_F(LinkFollowingTest, EveryLinkOfAChainIsChecked) {
  MakeDirectory("shared", 01777, 0);
  Plant("shared/theirs.ini", "../outside/target.ini", kNobody);
  Plant("shared/mine.ini", "theirs.ini", 0);
  EXPECT_EQ(Write("shared/mine.ini"), 0);
  EXPECT_EQ(reliability::ReadFile(Path("outside/target.ini")), kBefore);
  // The writer's own chain through a directory of its own is followed to the end.
  fs::create_directory(Path("private"));
  Plant("private/first.ini", "second.ini", 0);
  Plant("private/second.ini", "../outside/target.ini", 0);
  EXPECT_EQ(Write("private/first.ini"), 1);
  EXPECT_EQ(reliability::ReadFile(Path("outside/target.ini")), kAfter);
  EXPECT_TRUE(IsLink("private/first.ini") && IsLink("private/second.ini"));
  // A loop ends in failure, not in a hang.
  Plant("private/loop.ini", "loop.ini", 0);
  EXPECT_EQ(Write("private/loop.ini"), 0);
}

TEST_F(LinkFollowingTest, NoFileIsCreatedThroughALinkToNothing) {
  MakeDirectory("shared", 01777, 0);
  Plant("shared/app.ini", "../outside/planted.ini", kNobody);
  fs::create_directory(Path("private"));
  Plant("private/app.ini", "../outside/mine.ini", 0);
  // A removal through the writer's own link has nothing to remove, as in a missing file; the
  // planted link is not followed even for that.
  const std::pair<const char*, int> links[] = {{"shared/app.ini", 0}, {"private/app.ini", 1}};
  for (const auto& [link, removed] : links) {
    SCOPED_TRACE(link);
    EXPECT_EQ(Write(link), 0);
    EXPECT_FALSE(store::ReplaceProfile(Path(link).c_str(),
                                       [](const std::string*) { return std::string(kAfter); }));
    EXPECT_EQ(store::WritePrivateProfileStringA("s", "a", nullptr, Path(link).c_str()), removed);
    EXPECT_EQ(store::WritePrivateProfileStringA("s", nullptr, nullptr, Path(link).c_str()),
              removed);
    EXPECT_TRUE(IsLink(link));
  }
  EXPECT_FALSE(fs::exists(Path("outside/planted.ini")));
  EXPECT_FALSE(fs::exists(Path("outside/mine.ini")));
  // A plain missing name is still created.
  EXPECT_EQ(Write("private/new.ini"), 1);
  EXPECT_EQ(reliability::ReadFile(Path("private/new.ini")), kAfter);
}

TEST_F(LinkFollowingTest, NothingButARegularFileIsOpenedForWriting) {
  ASSERT_EQ(mkfifo(Path("pipe.ini").c_str(), 0666), 0);
  Plant("link.ini", "pipe.ini", 0);
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, Path("pipe.ini").c_str(), IN_CLOSE_WRITE | IN_MODIFY), 0);
  for (const char* name : {"pipe.ini", "link.ini"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Write(name), 0);
    EXPECT_EQ(store::WritePrivateProfileStringA("s", "a", nullptr, Path(name).c_str()), 0);
    EXPECT_EQ(Flush(name), 0);
  }
  char events[4096];
  EXPECT_EQ(read(watch, events, sizeof events), -1) << "the FIFO was opened for writing";
  EXPECT_EQ(errno, EAGAIN);
  close(watch);
}

}  // namespace

// What LocateFile hands back to its callers (the store and the tool) and why it refuses.
TEST(LocateFileTest, FindsTheRealEntryOrSaysWhyNot) {
  reliability::TempDir tmp;
  ASSERT_TRUE(tmp.ok());
  fs::create_directory(tmp.Path("real"));
  ASSERT_TRUE(reliability::WriteFile(tmp.Path("real/app.ini"), kBefore));
  fs::create_symlink("real/app.ini", tmp.Path("relative.ini"));
  fs::create_symlink(tmp.Path("relative.ini"), tmp.Path("absolute.ini"));
  fs::create_symlink("real/missing.ini", tmp.Path("dangling.ini"));
  fs::create_symlink("loop.ini", tmp.Path("loop.ini"));
  fs::create_symlink(tmp.Path("real"), tmp.Path("linked"));
  fs::create_symlink("linked/../real/app.ini", tmp.Path("through.ini"));

  for (const char* name : {"real/app.ini", "relative.ini", "absolute.ini", "linked/app.ini",
                           "linked//../real/./app.ini", "through.ini"}) {
    SCOPED_TRACE(name);
    util::FileLocation location;
    ASSERT_TRUE(util::LocateFile(tmp.Path(name), location));
    EXPECT_TRUE(location.exists());
    EXPECT_EQ(location.name(), "app.ini");
    EXPECT_EQ(fs::canonical(location.path()), fs::canonical(tmp.Path("real/app.ini")));
    EXPECT_TRUE(S_ISREG(location.status().st_mode));
    EXPECT_TRUE(location.OpenRegular(O_RDONLY).valid());
  }
  util::FileLocation missing;
  ASSERT_TRUE(util::LocateFile(tmp.Path("real/new.ini"), missing));
  EXPECT_FALSE(missing.exists());
  EXPECT_FALSE(missing.OpenRegular(O_RDONLY).valid());
  EXPECT_EQ(errno, ENOENT);
  util::FileLocation directory;
  ASSERT_TRUE(util::LocateFile(tmp.Path("real/."), directory));
  EXPECT_FALSE(directory.OpenRegular(O_RDONLY).valid());
  EXPECT_EQ(errno, EINVAL);

  const std::pair<const char*, int> refused[] = {{"dangling.ini", ENOENT},
                                                 {"loop.ini", ELOOP},
                                                 {"real/", EISDIR},
                                                 {"nodir/x.ini", ENOENT},
                                                 {"real/app.ini/x.ini", ENOTDIR},
                                                 {"dangling.ini/x.ini", ENOENT}};
  for (const auto& [name, error] : refused) {
    SCOPED_TRACE(name);
    util::FileLocation location;
    errno = 0;
    EXPECT_FALSE(util::LocateFile(tmp.Path(name), location));
    EXPECT_EQ(errno, error);
  }
}

// A path that holds no link and one that does reach the entry by different routes; both
// name its directory by the components that lead there, empty ones left out, "." and ".."
// kept, so that the names made from it (the temporary file's, in messages) read alike.
TEST(LocateFileTest, NamesTheDirectoryByThePathsComponents) {
  reliability::TempDir tmp;
  ASSERT_TRUE(tmp.ok());
  fs::create_directory(tmp.Path("real"));
  ASSERT_TRUE(reliability::WriteFile(tmp.Path("real/app.ini"), kBefore));
  fs::create_symlink(tmp.Path("real"), tmp.Path("linked"));
  fs::create_symlink("real", tmp.Path("near"));
  const std::string dir = tmp.Path("");
  const fs::path cwd = fs::current_path();
  fs::current_path(dir);
  const struct {
    std::string path, directory;
  } cases[] = {
      {dir + "real/app.ini", dir + "real"},
      {dir + "/real//app.ini", dir + "real"},
      {dir + "real/./app.ini", dir + "real/."},
      {dir + "linked/app.ini", dir + "real"},
      {"real/app.ini", "real"},
      {"./real//app.ini", "./real"},
      {"real/../real/app.ini", "real/../real"},
      {"near/app.ini", "real"},
      {"app.ini", "."},
      {"./app.ini", "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    util::FileLocation location;
    ASSERT_TRUE(util::LocateFile(c.path, location));
    EXPECT_EQ(location.directoryPath(), c.directory);
    EXPECT_EQ(location.name(), "app.ini");
    EXPECT_EQ(location.exists(), c.directory != ".");
  }
  fs::current_path(cwd);
}

// A path through /proc/PID/root leads into that process's mount namespace, where a file may
// stand that the same path names differently here: the store reads and writes that file, and
// refuses a last /proc link whose text would lead to another one.
TEST(LocateFileTest, FollowsProcLinksAsTheKernelDoes) {
  if (geteuid() != 0) GTEST_SKIP() << "a mount namespace needs root";
  reliability::TempDir tmp;
  ASSERT_TRUE(tmp.ok());
  const std::string inner = tmp.Path("ns");
  fs::create_directory(inner);
  ASSERT_TRUE(reliability::WriteFile(inner + "/app.ini", "[s]\na=host\n"));
  reliability::Child child([&](int fd) {
    const bool ready = unshare(CLONE_NEWNS) == 0 &&
                       mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                       mount("tmpfs", inner.c_str(), "tmpfs", 0, nullptr) == 0 &&
                       reliability::WriteFile(inner + "/app.ini", "[s]\na=inner\n");
    reliability::WriteAll(fd, ready ? "ready\n" : "none\n");
    pause();  // until killed
  });
  ASSERT_TRUE(child.started());
  char said[8] = {};
  const ssize_t n = read(child.fd(), said, sizeof said);
  ASSERT_GT(n, 0);
  // Mount namespaces may be out of reach even of root (a chroot, a container).
  if (std::string(said, static_cast<std::size_t>(n)) != "ready\n") {
    GTEST_SKIP() << "no mount namespace of the test's own";
  }
  const std::string path = "/proc/" + std::to_string(child.pid()) + "/root" + inner + "/app.ini";
  const auto read = [](const std::string& file) {
    char value[64] = {};
    store::GetPrivateProfileStringA("s", "a", "", value, sizeof value, file.c_str());
    return std::string(value);
  };
  EXPECT_EQ(read(path), "inner");
  EXPECT_EQ(store::WritePrivateProfileStringA("s", "a", "written", path.c_str()), 1);
  EXPECT_EQ(read(path), "written");
  EXPECT_EQ(reliability::ReadFile(inner + "/app.ini"), "[s]\na=host\n");

  // Its descriptor's link reads as the path of the host's file.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string byDescriptor = "/proc/self/fd/" + std::to_string(fd);
  util::FileLocation location;
  errno = 0;
  EXPECT_FALSE(util::LocateFile(byDescriptor, location));
  EXPECT_EQ(errno, EXDEV);
  EXPECT_EQ(store::WritePrivateProfileStringA("s", "a", "lost", byDescriptor.c_str()), 0);
  EXPECT_EQ(reliability::ReadFile(inner + "/app.ini"), "[s]\na=host\n");
  EXPECT_EQ(read(path), "written");
  close(fd);

  // Where the text leads to the same file, a last /proc link is followed as before.
  const int host = open((inner + "/app.ini").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(host, 0);
  const std::string hostByDescriptor = "/proc/self/fd/" + std::to_string(host);
  ASSERT_TRUE(util::LocateFile(hostByDescriptor, location));
  EXPECT_EQ(location.path(), inner + "/app.ini");
  EXPECT_EQ(read(hostByDescriptor), "host");
  close(host);
}
