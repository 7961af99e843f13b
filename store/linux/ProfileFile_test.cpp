// What a write keeps of the file besides its bytes: owner, group, permission bits, ACL,
// extended attributes and hard links, whoever writes. A new file replaces the old one only
// when it can carry all of that; otherwise the file is rewritten in place. The writers run
// as other users in forked children.
#include "store/linux/ProfileFile.h"

#include <endian.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "configfile/ConfigFile.h"
#include "store/ProfileStore.h"
#include "tests/support/Reliability.h"

namespace {

namespace fs = std::filesystem;

constexpr char kBefore[] = "[s]\na=1\n";
constexpr char kAfter[] = "[s]\na=2\n";
constexpr uid_t kOwner = 4242, kWriter = 4243, kOther = 4244;
constexpr gid_t kGroup = 5000;

struct User {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;
};
const User kRoot{0, 0, {}};

int Write(const std::string& path) {
  return store::WritePrivateProfileStringA("s", "a", "2", path.c_str());
}

// "" when `user` could set the value in `path`, else why not.
std::string WriteAs(const User& user, const std::string& path) {
  return reliability::RunInChild([&]() -> std::string {
    if (!reliability::BecomeUser(user.uid, user.gid, user.groups)) return "setuid failed";
    return Write(path) == 1 ? "" : "write failed";
  });
}

// Whether `user` may open `path` for writing.
bool MayWrite(const User& user, const std::string& path) {
  const auto tryOpening = [&]() -> std::string {
    if (!reliability::BecomeUser(user.uid, user.gid, user.groups)) return "setuid failed";
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return "no";
    close(fd);
    return "yes";
  };
  return reliability::RunInChild(tryOpening) == "yes";
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

struct AclEntry {
  std::uint16_t tag, perm;
  std::uint32_t id;
};

// An access ACL as the kernel stores it in its extended attribute; the entries go in the
// kernel's order (by tag, then id), so that reading the attribute back gives these bytes.
std::string Acl(std::initializer_list<AclEntry> entries) {
  std::string bytes(sizeof(posix_acl_xattr_header), '\0');
  const posix_acl_xattr_header header{htole32(POSIX_ACL_XATTR_VERSION)};
  std::memcpy(&bytes[0], &header, sizeof header);
  for (const AclEntry& e : entries) {
    const posix_acl_xattr_entry entry{htole16(e.tag), htole16(e.perm), htole32(e.id)};
    bytes.append(reinterpret_cast<const char*>(&entry), sizeof entry);
  }
  return bytes;
}
constexpr std::uint32_t kNoId = ACL_UNDEFINED_ID;
constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr char kDefaultAcl[] = "system.posix_acl_default";
constexpr std::uint16_t kRead = 4, kReadWrite = 6, kAll = 7;

// The value of the attribute `name` of `path`; "<none>" when it has none.
std::string Attribute(const std::string& path, const char* name) {
  std::string value(65536, '\0');
  const ssize_t n = lgetxattr(path.c_str(), name, &value[0], value.size());
  if (n < 0) return errno == ENODATA ? "<none>" : std::string("<error ") + strerror(errno) + ">";
  value.resize(static_cast<std::size_t>(n));
  return value;
}

class AttributesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give files to other users";
    ASSERT_TRUE(tmp_.ok());
    // Anyone may create files here, so that every writer could replace the file.
    ASSERT_EQ(chmod(tmp_.path().c_str(), 0777), 0);
  }
  std::string Path(const std::string& name) const { return tmp_.Path(name); }
  void Put(const std::string& name, uid_t uid, gid_t gid, mode_t mode) const {
    ASSERT_TRUE(reliability::WriteFile(Path(name), kBefore));
    ASSERT_EQ(chown(Path(name).c_str(), uid, gid), 0);
    ASSERT_EQ(chmod(Path(name).c_str(), mode), 0);
  }
  // Sets an extended attribute; false when the file system does not keep that kind of
  // attribute, or (a failure of the test) when setting it failed otherwise.
  bool SetAttribute(const std::string& name, const char* attribute, const std::string& value) {
    if (lsetxattr(Path(name).c_str(), attribute, value.data(), value.size(), 0) == 0) return true;
    if (errno != ENOTSUP) ADD_FAILURE() << attribute << ": " << strerror(errno);
    return false;
  }
  // The names in the directory besides those given: temporary files left behind.
  std::vector<std::string> Strays(std::initializer_list<std::string> expected) const {
    std::vector<std::string> strays;
    for (const auto& e : fs::directory_iterator(tmp_.path())) {
      const std::string name = e.path().filename();
      if (std::find(expected.begin(), expected.end(), name) == expected.end()) {
        strays.push_back(name);
      }
    }
    return strays;
  }

  reliability::TempDir tmp_;
};

TEST_F(AttributesTest, OwnerGroupAndModeStayWhoeverWrites) {
  struct Case {
    const char* what;
    uid_t uid;
    gid_t gid;
    mode_t mode;
    User writer;
    bool replaced;  // a new file could carry it all, so it took the old one's place whole
  };
  const User outsider{kWriter, kWriter, {}};      // neither the owner nor in the group
  const User member{kWriter, kWriter, {kGroup}};  // in the group
  const Case cases[] = {
      {"root writes another user's file", kOwner, kOwner, 0640, kRoot, true},
      {"a user writes another user's file that anyone may write", kOwner, kOwner, 0666, outsider,
       false},
      {"a member of the file's group writes a 0660 file", kOwner, kGroup, 0660, member, false},
      {"the owner writes a file of one of its groups", kWriter, kGroup, 0640, member, true},
      {"the owner writes a set-group-id file of its group", kWriter, kGroup, 02664, member, true},
      {"the owner writes a file of a group it is not in", kWriter, kGroup, 0644, outsider, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("app.ini", c.uid, c.gid, c.mode);
    const struct stat before = StatOf(Path("app.ini"));
    EXPECT_EQ(WriteAs(c.writer, Path("app.ini")), "");
    EXPECT_EQ(reliability::ReadFile(Path("app.ini")), kAfter);
    const struct stat after = StatOf(Path("app.ini"));
    EXPECT_EQ(after.st_uid, c.uid);
    EXPECT_EQ(after.st_gid, c.gid);
    EXPECT_EQ(after.st_mode & 07777, c.mode);
    EXPECT_EQ(after.st_ino != before.st_ino, c.replaced);
    EXPECT_EQ(Strays({"app.ini"}), std::vector<std::string>{});
    fs::remove(Path("app.ini"));
  }
}

TEST_F(AttributesTest, AnAclStaysAsItWasAndAWriteNeverWidensAccess) {
  // 0640 with read and write for one more user: the mask shows as the group's bits, 0660,
  // yet the group may only read.
  Put("app.ini", 0, kGroup, 0640);
  const std::string acl = Acl({{ACL_USER_OBJ, kReadWrite, kNoId},
                               {ACL_USER, kReadWrite, kWriter},
                               {ACL_GROUP_OBJ, kRead, kNoId},
                               {ACL_MASK, kReadWrite, kNoId},
                               {ACL_OTHER, 0, kNoId}});
  if (!SetAttribute("app.ini", kAccessAcl, acl)) GTEST_SKIP() << "the file system has no ACLs";
  const User named{kWriter, kWriter, {}};
  const User groupMember{kOther, kOther, {kGroup}};
  ASSERT_TRUE(MayWrite(named, Path("app.ini")));
  ASSERT_FALSE(MayWrite(groupMember, Path("app.ini")));
  for (const User& writer : {kRoot, named}) {
    SCOPED_TRACE(writer.uid);
    EXPECT_EQ(WriteAs(writer, Path("app.ini")), "");
    EXPECT_EQ(reliability::ReadFile(Path("app.ini")), kAfter);
    EXPECT_EQ(Attribute(Path("app.ini"), kAccessAcl), acl);
    EXPECT_EQ(StatOf(Path("app.ini")).st_mode & 07777, 0660u);
    EXPECT_TRUE(MayWrite(named, Path("app.ini")));
    EXPECT_FALSE(MayWrite(groupMember, Path("app.ini")));
    ASSERT_TRUE(reliability::WriteFile(Path("app.ini"), kBefore));
  }
  EXPECT_EQ(Strays({"app.ini"}), std::vector<std::string>{});
}

TEST_F(AttributesTest, AFileWithoutAnAclGainsNoneFromItsDirectory) {
  ASSERT_TRUE(fs::create_directory(Path("shared")));
  Put("shared/app.ini", 0, 0, 0660);
  // Every new file in the directory gives one more user read and write, as far as its mode
  // lets the mask: the new file must not bring that to a file that had no such entry.
  const std::string inherited = Acl({{ACL_USER_OBJ, kAll, kNoId},
                                     {ACL_USER, kReadWrite, kWriter},
                                     {ACL_GROUP_OBJ, kAll, kNoId},
                                     {ACL_MASK, kAll, kNoId},
                                     {ACL_OTHER, kRead, kNoId}});
  if (!SetAttribute("shared", kDefaultAcl, inherited))
    GTEST_SKIP() << "the file system has no ACLs";
  ASSERT_EQ(Attribute(Path("shared/app.ini"), kAccessAcl), "<none>");
  EXPECT_EQ(Write(Path("shared/app.ini")), 1);
  EXPECT_EQ(reliability::ReadFile(Path("shared/app.ini")), kAfter);
  EXPECT_EQ(Attribute(Path("shared/app.ini"), kAccessAcl), "<none>");
  EXPECT_EQ(StatOf(Path("shared/app.ini")).st_mode & 07777, 0660u);
  EXPECT_FALSE(MayWrite({kWriter, kWriter, {}}, Path("shared/app.ini")));
}

TEST_F(AttributesTest, ExtendedAttributesStay) {
  Put("app.ini", kOwner, kOwner, 0644);
  if (!SetAttribute("app.ini", "user.origin", "deployment 7") ||
      !SetAttribute("app.ini", "user.empty", "")) {
    GTEST_SKIP() << "the file system keeps no user attributes";
  }
  EXPECT_EQ(Write(Path("app.ini")), 1);
  EXPECT_EQ(reliability::ReadFile(Path("app.ini")), kAfter);
  EXPECT_EQ(Attribute(Path("app.ini"), "user.origin"), "deployment 7");
  EXPECT_EQ(Attribute(Path("app.ini"), "user.empty"), "");
  EXPECT_EQ(StatOf(Path("app.ini")).st_uid, kOwner);
}

TEST(HardLinksTest, EveryNameOfTheFileSeesTheWrite) {
  reliability::TempDir tmp;
  ASSERT_TRUE(tmp.ok());
  ASSERT_TRUE(reliability::WriteFile(tmp.Path("a.ini"), kBefore));
  ASSERT_EQ(link(tmp.Path("a.ini").c_str(), tmp.Path("b.ini").c_str()), 0);
  EXPECT_EQ(Write(tmp.Path("a.ini")), 1);
  EXPECT_EQ(reliability::ReadFile(tmp.Path("a.ini")), kAfter);
  EXPECT_EQ(reliability::ReadFile(tmp.Path("b.ini")), kAfter);
  const struct stat a = StatOf(tmp.Path("a.ini"));
  EXPECT_EQ(a.st_ino, StatOf(tmp.Path("b.ini")).st_ino);
  EXPECT_EQ(a.st_nlink, 2u);
  EXPECT_EQ(tmp.OtherEntries("a.ini"), std::vector<std::string>{"b.ini"});
}

// A program that locks the file with fcntl (or lockf, the same locks), reads it, and writes
// it back in place: the usual way of tools that edit INI files. It checks after the lock
// that the path still names the file it locked, since a writer of the library may have
// put a new file in its place meanwhile. "" when all its writes were made.
std::string RecordLockingWriter(const std::string& path, int id, int keys) {
  for (int k = 0; k < keys; ++k) {
    for (;;) {
      const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) return "cannot open";
      struct flock range {};
      range.l_type = F_WRLCK;
      range.l_whence = SEEK_SET;
      if (fcntl(fd, F_SETLKW, &range) != 0) return "cannot lock";
      struct stat locked {};
      struct stat now {};
      if (fstat(fd, &locked) != 0 || stat(path.c_str(), &now) != 0) return "cannot stat";
      if (locked.st_ino != now.st_ino) {  // replaced meanwhile: lock the file there now
        close(fd);
        continue;
      }
      std::string bytes(static_cast<std::size_t>(locked.st_size), '\0');
      if (pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
        return "cannot read";
      }
      bytes += "f" + std::to_string(id) + "_" + std::to_string(k) + "=1\n";
      usleep(500);  // the edit takes its time
      if (pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
        return "cannot write";
      }
      close(fd);  // drops the lock
      break;
    }
  }
  return "";
}

// Writers of the library and writers that take fcntl locks, all at once on one file: each
// waits for the others' locks, and every key of every writer is kept.
TEST(RecordLocksTest, WritersThatLockWithFcntlAndWritersOfTheLibraryLoseNothing) {
  reliability::TempDir tmp;
  ASSERT_TRUE(tmp.ok());
  const std::string path = tmp.Path("shared.ini");
  ASSERT_TRUE(reliability::WriteFile(path, "[s]\n"));
  constexpr int kWriters = 3, kKeys = 40;
  std::vector<std::unique_ptr<reliability::Child>> children;
  for (int id = 0; id < kWriters; ++id) {
    children.push_back(std::make_unique<reliability::Child>(
        [&, id](int fd) { reliability::WriteAll(fd, RecordLockingWriter(path, id, kKeys)); }));
    children.push_back(std::make_unique<reliability::Child>([&, id](int fd) {
      std::string failed;
      for (int k = 0; k < kKeys; ++k) {
        const std::string key = "l" + std::to_string(id) + "_" + std::to_string(k);
        if (store::WritePrivateProfileStringA("s", key.c_str(), "1", path.c_str()) != 1) {
          failed += key + " ";
        }
      }
      reliability::WriteAll(fd, failed.empty() ? "" : "not written: " + failed);
    }));
  }
  for (auto& child : children) {
    ASSERT_TRUE(child->started());
    EXPECT_EQ(child->Finish(), "");
    EXPECT_EQ(child->Ending(), "");
  }
  const std::string bytes = reliability::ReadFile(path);
  int kept = 0;
  for (int id = 0; id < kWriters; ++id) {
    for (int k = 0; k < kKeys; ++k) {
      for (const char* kind : {"f", "l"}) {
        const std::string line = kind + std::to_string(id) + "_" + std::to_string(k) + "=1\n";
        kept += bytes.find(line) != std::string::npos;
      }
    }
  }
  EXPECT_EQ(kept, 2 * kWriters * kKeys) << bytes;
}

// The check of a cached file against the file: equal bytes, and every way of differing,
// also past the piece that is read at a time.
// The application's own classic record lock on the file (fcntl F_SETLK, lockf), held on a
// descriptor of its own: the library's lock is taken beside it at once, as the classic lock
// alone would let it be, instead of waiting for the application to let go.
TEST(RecordLocksTest, TheProcesssOwnClassicLockDoesNotKeepItsCallsOut) {
  test_files::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.Path("own.ini");
  ASSERT_TRUE(test_files::WriteFile(path, "[s]\nk=1\n"));
  struct Own {
    const char* name;
    short type;
    bool lockf;
  };
  for (const Own& own : {Own{"F_WRLCK", F_WRLCK, false}, Own{"F_RDLCK", F_RDLCK, false},
                         Own{"lockf", F_WRLCK, true}}) {
    SCOPED_TRACE(own.name);
    const util::UniqueFd mine(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(mine.valid());
    struct flock range {};
    range.l_type = own.type;
    range.l_whence = SEEK_SET;
    ASSERT_EQ(own.lockf ? ::lockf(mine.get(), F_LOCK, 0) : ::fcntl(mine.get(), F_SETLK, &range), 0);
    const util::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    for (const bool exclusive : {false, true}) {
      const store::FileLock lock(fd.get(), exclusive,
                                 std::chrono::steady_clock::now() + std::chrono::seconds(1));
      EXPECT_TRUE(lock.held()) << (exclusive ? "exclusive" : "shared");
    }
  }
}

// A file system without modes, owners, hard links or exclusive renames (FAT through FUSE):
// files are created and rewritten whole all the same, without what it cannot keep.
TEST(FileSystemsTest, AFileSystemWithoutModesOrLinksIsWrittenWithoutThem) {
  reliability::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const reliability::FatMount fat(dir.Path("fat"));
  if (!fat.error().empty()) GTEST_SKIP() << fat.error();
  const std::string path = fat.Path("app.ini");
  CConfigFile file(path);
  EXPECT_EQ(file.WriteString("s", "k", "created"), 0);
  EXPECT_EQ(file.WriteString("s", "k", "rewritten"), 0);
  EXPECT_EQ(file.WriteString("s", "j", "added"), 0);
  EXPECT_EQ(file.DeleteKey("s", "j"), 0);
  EXPECT_EQ(reliability::ReadFile(path), "[s]\nk=rewritten\n");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(fat.Path(""))) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"app.ini"});  // no temporary left behind
}

// A file mounted on its own over the entry (a container's file volume) cannot be replaced
// by a rename: it is rewritten in place, as a file of several names is.
TEST(FileSystemsTest, AFileMountedOverTheEntryIsRewrittenInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  reliability::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string source = dir.Path("volume.ini"), target = dir.Path("app.ini");
  ASSERT_TRUE(reliability::WriteFile(source, "[s]\nk=1\n"));
  ASSERT_TRUE(reliability::WriteFile(target, ""));
  if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "no bind mount here: " << std::strerror(errno);
  }
  CConfigFile file(target);
  EXPECT_EQ(file.WriteString("s", "k", "2"), 0);
  EXPECT_EQ(file.WriteString("s", "added", "3"), 0);
  ::umount2(target.c_str(), MNT_DETACH);
  EXPECT_EQ(reliability::ReadFile(source), "[s]\nk=2\nadded=3\n");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"app.ini", "volume.ini"}));
}

TEST(FileHoldsTest, TellsExactlyWhetherTheFileHoldsTheBytes) {
  reliability::TempDir tmp;
  ASSERT_TRUE(tmp.ok());
  const std::string big(600 * 1024, 'x');
  std::string bigChanged = big;
  bigChanged[400 * 1024] = 'y';
  const struct {
    std::string file, bytes;
    bool holds;
  } cases[] = {
      {"", "", true},
      {"[s]\nk=1\n", "[s]\nk=1\n", true},
      {"[s]\nk=1\n", "[s]\nk=2\n", false},
      {"[s]\nk=1\n", "[s]\nk=1", false},
      {"[s]\nk=1", "[s]\nk=1\n", false},
      {"", "a", false},
      {big, big, true},
      {big, bigChanged, false},
      {big + "z", big, false},
      {big, big + "z", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = tmp.Path("holds" + std::to_string(n++));
    ASSERT_TRUE(reliability::WriteFile(path, c.file));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(store::FileHolds(fd, c.bytes), c.holds) << n << ": " << c.file.size() << " bytes";
    ::close(fd);
  }
}

}  // namespace
