// The profile store through its three calls, on real files in a scratch directory.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "store/ProfileStore.h"
#include "store/linux/ProfileIndex.h"
#include "store/linux/ProfileSplice.h"
#include "tests/support/FormatPieces.h"
#include "tests/support/Reliability.h"
#include "tests/support/TestFiles.h"
#include "util/LastError.h"
#include "util/ProfileReader.h"
#include "util/linux/TempFile.h"

namespace {

// Called, if set, right after the code under test gives a file a name (a link or a rename
// into place), with the directory and the name, to act as another program then, until it
// returns true.
std::function<bool(int directory, const char* name)> afterNaming;

void AfterNaming(int result, int directory, const char* name) {
  if (result == 0 && afterNaming && afterNaming(directory, name)) afterNaming = nullptr;
}

// Called, if set, right before the code under test opens a name in a directory.
std::function<void(int directory, const char* name, int flags)> beforeOpening;

template <typename Function>
Function* Real(const char* name) {
  return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

// Seen by the code under test in place of the C library's, which they call.
extern "C" int linkat(int fromDirectory, const char* from, int toDirectory, const char* to,
                      int flags) noexcept {
  static const auto real = Real<int(int, const char*, int, const char*, int)>("linkat");
  const int result = real(fromDirectory, from, toDirectory, to, flags);
  AfterNaming(result, toDirectory, to);
  return result;
}
extern "C" int openat(int directory, const char* name, int flags, ...) {
  mode_t mode = 0;
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, unsigned));
    va_end(arguments);
  }
  if (beforeOpening) beforeOpening(directory, name, flags);
  static const auto real = Real<int(int, const char*, int, ...)>("openat");
  return real(directory, name, flags, mode);
}
// What openat is made of where its flags are not known when compiled (_FORTIFY_SOURCE).
extern "C" int __openat_2(int directory, const char* name, int flags) {
  if (beforeOpening) beforeOpening(directory, name, flags);
  static const auto real = Real<int(int, const char*, int)>("__openat_2");
  return real(directory, name, flags);
}
extern "C" int renameat(int fromDirectory, const char* from, int toDirectory,
                        const char* to) noexcept {
  static const auto real = Real<int(int, const char*, int, const char*)>("renameat");
  const int result = real(fromDirectory, from, toDirectory, to);
  AfterNaming(result, toDirectory, to);
  return result;
}

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.ok());
    dir_ = tmp_.path();
  }
  // Tests take permissions away; give them back so that the directory can go.
  void TearDown() override { fs::permissions(dir_, fs::perms::owner_all); }

  std::string Path(const std::string& name = "test.ini") const { return tmp_.Path(name); }
  void Put(const std::string& bytes, const std::string& name = "test.ini") const {
    ASSERT_TRUE(test_files::WriteFile(Path(name), bytes));
  }
  std::string Get(const std::string& name = "test.ini") const {
    return test_files::ReadFile(Path(name));
  }
  // Names in the directory, so that a temporary file left behind shows.
  std::vector<std::string> DirectoryNames() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string Read(const char* section, const char* key, const char* def = "<d>",
                   const std::string& name = "test.ini", unsigned long size = 2048) const {
    std::vector<char> buffer(size + 1, '\x7f');
    const unsigned long n =
        store::GetPrivateProfileStringA(section, key, def, buffer.data(), size, Path(name).c_str());
    EXPECT_EQ(buffer[n], '\0');
    EXPECT_EQ(buffer[size], '\x7f') << "wrote past the buffer";
    return std::string(buffer.data(), n);
  }
  // The names a listing gives, walked as a caller walks them, and its count.
  std::vector<std::string> List(const char* section, unsigned long size = 16384,
                                unsigned long* count = nullptr,
                                const std::string& name = "test.ini") const {
    std::vector<char> buffer(size + 1, '\x7f');
    const unsigned long n = store::GetPrivateProfileStringA(
        section, nullptr, nullptr, buffer.data(), size, Path(name).c_str());
    if (count != nullptr) *count = n;
    EXPECT_LE(n + 1, size);
    EXPECT_EQ(buffer[n], '\0');
    EXPECT_EQ(buffer[size], '\x7f') << "wrote past the buffer";
    std::vector<std::string> names;
    for (const char* p = buffer.data(); *p != '\0'; p += names.back().size() + 1)
      names.emplace_back(p);
    return names;
  }
  int Write(const char* section, const char* key, const char* value,
            const std::string& name = "test.ini") const {
    return store::WritePrivateProfileStringA(section, key, value, Path(name).c_str());
  }

  test_files::TempDir tmp_;
  fs::path dir_;
};

// Runs `body` in a child process as the unprivileged user 65534 (the tests run as root, for
// whom permission bits do not apply) and returns the child's exit status.
template <typename Body>
int AsNobody(Body body) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(StoreTest, ReadsValuesAsFilesWrittenByHandAndByWindowsHaveThem) {
  Put("\xEF\xBB\xBFtop=t\r\n"
      "[ Padded ]\r\n"
      "  key  =  value  \r\n"
      "\tk2\t=\tv2\t\r\n"
      "Mixed=Case\r\n"
      "empty=\r\n"
      "dq=\"  x  \"\r\n"
      "sq='y'\r\n"
      "open=\"z\r\n"
      "semi=1 ; 2\r\n"
      "; c=comment\r\n"
      "bare\r\n"
      "bare=later\r\n"
      "dup=first\r\n"
      "DUP=second\r\n"
      "=nameless\r"
      "[s2]\n"
      "lf=1\r"
      "cr=2\n\r\n"
      "[a]junk\r\n"
      "j=3\r\n"
      "[b\r\n"
      "after=4\r\n"
      "[PADDED]\r\n"
      "second=copy\r\n"
      "last=no break");
  const struct {
    const char* section;
    const char* key;
    std::string expected;
  } cases[] = {
      {"", "top", "t"},                // before the first header, past the BOM
      {"Padded", "key", "value"},      // blanks around names, "=" and value
      {" padded ", " KEY ", "value"},  // the caller's blanks and case do not count
      {"Padded", "k2", "v2"},
      {"padded", "mixed", "Case"},
      {"Padded", "empty", ""},
      {"Padded", "dq", "  x  "},  // one pair of quotes off, blanks inside kept
      {"Padded", "sq", "y"},
      {"Padded", "open", "\"z"},
      {"Padded", "semi", "1 ; 2"},
      {"Padded", "; c", "comment"},  // found by reads, never listed
      {"Padded", "bare", "<d>"},     // the line without "=" hides the later one
      {"Padded", "dup", "first"},
      {"Padded", "", "nameless"},
      {"s2", "lf", "1"},  // lone CR and LF breaks
      {"s2", "cr", "2"},
      {"a", "j", "3"},
      {"a", "after", "4"},          // "[b" is no header
      {"Padded", "second", "<d>"},  // only the first copy of a section counts
      {"PADDED", "last", "<d>"},
      {"missing", "key", "<d>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Read(c.section, c.key), c.expected) << "[" << c.section << "] " << c.key;
  }
  EXPECT_THAT(List(nullptr), ElementsAre("Padded", "s2", "a", "PADDED"));
  EXPECT_THAT(List("padded"), ElementsAre("key", "k2", "Mixed", "empty", "dq", "sq", "open", "semi",
                                          "bare", "dup", "DUP"));
  EXPECT_THAT(List(""), ElementsAre("top"));
  EXPECT_THAT(List("a"), ElementsAre("j", "after"));
}

// A read takes its value from where the index puts the entry's name and the next line:
// documents of random lines, of every kind of break, blank and quote, read as the document
// reader, which parses each line, finds their values; a name found without one reads as the
// default.
TEST_F(StoreTest, ReadsEveryValueAsTheDocumentReaderFindsIt) {
  std::vector<std::string> pieces =
      test_pieces::FormatPieces({"k", "K", "v", "s", "\r\n", "\n\n", " \r\n \t\n"});
  // Not the zero byte: the names read back go through C strings.
  pieces.erase(std::find(pieces.begin(), pieces.end(), std::string(1, '\0')));
  std::mt19937 random(17);
  for (int doc = 0; doc < 1500; ++doc) {
    std::string bytes;
    const int lines = 1 + static_cast<int>(random() % 12);
    for (int line = 0; line < lines; ++line) {
      if (random() % 4 == 0) bytes += random() % 2 == 0 ? "[s]\n" : "[S2]\r\n";
      const int count = 1 + static_cast<int>(random() % 7);
      for (int i = 0; i < count; ++i) bytes += pieces[random() % pieces.size()];
      bytes += random() % 3 == 0 ? "\r\n" : "\n";
    }
    const std::string name = "doc" + std::to_string(doc) + ".ini";
    Put(bytes, name);
    SCOPED_TRACE(::testing::PrintToString(bytes));
    for (const util::DocumentEntry& entry : util::DocumentEntries(bytes)) {
      EXPECT_EQ(
          Read(std::string(entry.section).c_str(), std::string(entry.key).c_str(), "<d>", name),
          entry.value)
          << "[" << entry.section << "] " << entry.key;
    }
    util::ReadDocument(bytes, [&](const util::ReadLine& line) {
      if (line.role != util::LineRole::kNoValue) return;
      EXPECT_EQ(Read(std::string(line.section).c_str(), std::string(line.line.info.name).c_str(),
                     "<d>", name),
                "<d>")
          << "[" << line.section << "] " << line.line.info.name;
    });
  }
}

TEST_F(StoreTest, DefaultsAndMissingFilesAnswerWithTheDefault) {
  Put("[s]\nk=v\n");
  EXPECT_EQ(Read("s", "missing", "dflt  "), "dflt");  // trailing spaces off
  EXPECT_EQ(Read("s", "missing", "\"q\""), "q");
  EXPECT_EQ(Read("s", "missing", nullptr), "");
  EXPECT_EQ(Read("s", "k", "d", "absent.ini"), "d");
  EXPECT_THAT(List(nullptr, 16384, nullptr, "absent.ini"), IsEmpty());
  for (const std::string& path : {std::string(), dir_.string()}) {  // empty path, directory
    char buffer[8] = "xxxxxxx";
    EXPECT_EQ(store::GetPrivateProfileStringA("s", "k", "d", buffer, 8, path.c_str()), 1u);
    EXPECT_STREQ(buffer, "d");
    EXPECT_EQ(store::GetPrivateProfileIntA("s", "k", 7, path.c_str()), 7u);
    EXPECT_EQ(store::WritePrivateProfileStringA("s", "k", "v", path.c_str()), 0);
    EXPECT_EQ(store::WritePrivateProfileStringA(nullptr, nullptr, nullptr, path.c_str()), 0);
  }
}

TEST_F(StoreTest, CutsValuesAndListingsToTheBuffer) {
  Put("[s]\nlong=" + std::string(40, 'x') + "\nabc=1\ndefgh=2\nij=3\n");
  EXPECT_EQ(Read("s", "long", "", "test.ini", 11), std::string(10, 'x'));
  EXPECT_EQ(Read("s", "missing", "0123456789ab", "test.ini", 5), "0123");
  EXPECT_EQ(Read("s", "long", "", "test.ini", 1), "");
  unsigned long count = 0;
  // "long\0abc\0" fills 9 bytes; of "defgh" only what leaves room for two closing zeros.
  EXPECT_THAT(List("s", 13, &count), ElementsAre("long", "abc", "de"));
  EXPECT_EQ(count, 11u);
  // Names that end one byte before the buffer's end, with more to come: nothing more fits.
  EXPECT_THAT(List("s", 16, &count), ElementsAre("long", "abc", "defgh"));
  EXPECT_EQ(count, 14u);
  EXPECT_THAT(List("s", 32, &count), ElementsAre("long", "abc", "defgh", "ij"));
  EXPECT_EQ(count, 18u);
}

TEST_F(StoreTest, ReadsIntegersAsWindowsDoes) {
  const struct {
    const char* value;
    unsigned int expected;
  } cases[] = {
      {"12", 12},
      {"  -5", static_cast<unsigned>(-5)},
      {"+7", 7},
      {"12abc", 12},
      {"0x1F", 31},
      {"0X1f", 0},
      {"0o17", 15},
      {"0b101", 5},
      {"-0x10", static_cast<unsigned>(-16)},
      {"010", 10},
      {"abc", 0},
      {"+ 5", 0},
      {"\" 42\"", 42},
      {"99999999999", 1215752191u},
      {"0xffffffffff", 0xffffffffu},
      {"000000000000000000000000000000012", 0},  // only 29 characters count
  };
  std::string file = "[i]\n";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    file += "k" + std::to_string(i) + "=" + cases[i].value + "\n";
  }
  Put(file + "empty=\nquoted=\"\"\nbare\n");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(
        store::GetPrivateProfileIntA("i", ("k" + std::to_string(i)).c_str(), 111, Path().c_str()),
        cases[i].expected)
        << cases[i].value;
  }
  for (const char* key : {"empty", "quoted", "bare", "missing"}) {
    EXPECT_EQ(store::GetPrivateProfileIntA("i", key, -3, Path().c_str()), static_cast<unsigned>(-3))
        << key;
  }
}

struct WriteCase {
  const char* name;
  std::string before;
  const char* section;
  const char* key;
  const char* value;
  std::string after;
};

TEST_F(StoreTest, WritesChangeOnlyTheLinesTheyMust) {
  const WriteCase cases[] = {
      {"update keeps spelling, spacing and break", "; c\n[S]\n  Key = old  \r\nz=1\n", "s", "key",
       "new", "; c\n[S]\n  Key = new  \r\nz=1\n"},
      {"update of an empty value", "[s]\nk=   \n", "s", "k", "v", "[s]\nk=v   \n"},
      {"update of a line without =", "[s]\n  bare  \n", "s", "bare", "v", "[s]\n  bare=v  \n"},
      {"new key after the last key, before comments", "[a]\nx=1\n; about b\n\n[b]\n", "a", "y", "2",
       "[a]\nx=1\ny=2\n; about b\n\n[b]\n"},
      {"new key right after a header without keys", "[a]\n; c\n[b]\n", "a", "y", "2",
       "[a]\ny=2\n; c\n[b]\n"},
      {"new section at the end, CRLF kept", "[a]\r\nx=1\r\n", "b", "y", "2",
       "[a]\r\nx=1\r\n[b]\r\ny=2\r\n"},
      {"lone CR kept", "[a]\rx=1\r", "a", "y", "2", "[a]\rx=1\ry=2\r"},
      {"a last line without break gets one", "[a]\nx=1", "a", "y", "2", "[a]\nx=1\ny=2\n"},
      {"new section after a last line without break", "[a]\r\nx=1", "b", "y", "2",
       "[a]\r\nx=1\r\n[b]\r\ny=2\r\n"},
      {"section \"\" before the first header", "; top\n[a]\n", "", "k", "v", "; top\nk=v\n[a]\n"},
      {"section \"\" after its last key", "\xEF\xBB\xBFk=1\n; c\n[a]\n", "", "j", "2",
       "\xEF\xBB\xBFk=1\nj=2\n; c\n[a]\n"},
      {"BOM kept", "\xEF\xBB\xBF[a]\n", "a", "k", "v", "\xEF\xBB\xBF[a]\nk=v\n"},
      {"first copy of a duplicated section", "[a]\nx=1\n[A]\ny=2\n", "a", "y", "3",
       "[a]\nx=1\ny=3\n[A]\ny=2\n"},
      {"values that need quotes", "[a]\n", "a", "k", " padded\t", "[a]\nk=\" padded\t\"\n"},
      {"a quoted value keeps its quotes", "[a]\n", "a", "k", "'q'", "[a]\nk=\"'q'\"\n"},
      {"remove key: its line only", "[a]\nx=1\n; keep\ny=2\n", "a", "x", nullptr,
       "[a]\n; keep\ny=2\n"},
      {"remove the first of duplicate keys", "[a]\nk=1\nK=2\n", "a", "k", nullptr, "[a]\nK=2\n"},
      {"remove section up to the comments that head the next", "[a]\nx=1\n; about b\n[b]\ny=2\n",
       "a", nullptr, nullptr, "; about b\n[b]\ny=2\n"},
      {"remove section \"\"", "\xEF\xBB\xBFk=1\n; c\n\n[a]\n", "", nullptr, nullptr,
       "\xEF\xBB\xBF[a]\n"},
      {"caller's blanks do not count for removals", "[a]\nx=1\n[b]\n", " a ", " x ", nullptr,
       "[a]\n[b]\n"},
      // A key that starts with the bytes of a byte order mark, put first in a file or left
      // first by a removal, gets a byte order mark before it, and so reads as written.
      {"a key of a byte order mark's bytes first", "[a]\n", "", "\xEF\xBB\xBFk", "v",
       "\xEF\xBB\xBF\xEF\xBB\xBFk=v\n[a]\n"},
      {"the line before such a key removed", "a=1\n\xEF\xBB\xBFk=2\n", "", "a", nullptr,
       "\xEF\xBB\xBF\xEF\xBB\xBFk=2\n"},
  };
  for (const WriteCase& c : cases) {
    Put(c.before);
    EXPECT_EQ(Write(c.section, c.key, c.value), 1) << c.name;
    EXPECT_EQ(Get(), c.after) << c.name;
    if (c.key != nullptr && c.value != nullptr) {
      EXPECT_EQ(Read(c.section, c.key), c.value) << c.name;
    }
  }
  EXPECT_EQ(Read("", "\xEF\xBB\xBFk"), "2") << "the key after the removed line";
}

TEST_F(StoreTest, WritesThatChangeNothingLeaveTheFileAlone) {
  const std::string layout = "  ; hand-made\n[s]\n  a = 1\n\nq=\"x\"\n[t]\nb=2";
  const struct {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"s", "a", "1"},           {"S", " A ", "1"},           {"s", "q", "x"},
      {"s", "missing", nullptr}, {"nosection", "a", nullptr}, {"nosection", nullptr, nullptr},
      {"", "a", nullptr},
  };
  for (const auto& c : cases) {
    Put(layout);
    const struct stat before = [&] {
      struct stat st {};
      stat(Path().c_str(), &st);
      return st;
    }();
    EXPECT_EQ(Write(c.section, c.key, c.value), 1);
    struct stat after {};
    stat(Path().c_str(), &after);
    EXPECT_EQ(Get(), layout);
    EXPECT_EQ(after.st_ino, before.st_ino)
        << "rewritten: " << c.section << " " << (c.key ? c.key : "");
  }
  EXPECT_EQ(Write("s", "k", nullptr, "absent.ini"), 1);
  EXPECT_EQ(Write("s", nullptr, nullptr, "absent.ini"), 1);
  EXPECT_THAT(DirectoryNames(), ElementsAre("test.ini"));  // removals created nothing
}

TEST_F(StoreTest, RefusesWritesThatWouldNotReadBackAndLeavesTheFile) {
  const std::string layout = "[s]\r\na=1\r\n";
  const struct {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"s", "v", "x\r\ny=2"}, {"s", "v", "x\ry"}, {"s", "v", "x\n"}, {"s\n[t", "k", "1"},
      {"s", "k\r", "1"},      {"s", "k=x", "4"},  {"s", ";c", "1"},  {"s", " ;c", "1"},
      {"s", "[h]", "5"},      {"s", "[h", "5"},
  };
  for (const auto& c : cases) {
    Put(layout);
    EXPECT_EQ(Write(c.section, c.key, c.value), 0) << c.section << " " << c.key << " " << c.value;
    EXPECT_EQ(Get(), layout);
  }
  EXPECT_EQ(Write("s", "k=x", "1", "absent.ini"), 0);
  EXPECT_THAT(DirectoryNames(), ElementsAre("test.ini"));
}

TEST_F(StoreTest, ANewFileIsCreatedWholeWithTheUmaskApplied) {
  const mode_t old = umask(027);
  EXPECT_EQ(Write("first", "a", "1", "new.ini"), 1);
  umask(old);
  EXPECT_EQ(Write("first", "b", "2", "new.ini"), 1);
  EXPECT_EQ(Write("", "top", "0", "new.ini"), 1);
  EXPECT_EQ(Get("new.ini"), "top=0\n[first]\na=1\nb=2\n");
  struct stat st {};
  ASSERT_EQ(stat(Path("new.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(Write("s", "k", "v", "nodir/x.ini"), 0);
  EXPECT_THAT(DirectoryNames(), ElementsAre("new.ini"));
}

TEST_F(StoreTest, ReplacingKeepsModeAndSymbolicLinks) {
  Put("[s]\na=1\n", "target.ini");
  ASSERT_EQ(chmod(Path("target.ini").c_str(), 0640), 0);
  fs::create_symlink("target.ini", Path("link.ini"));
  EXPECT_EQ(Write("s", "a", "2", "link.ini"), 1);
  EXPECT_TRUE(fs::is_symlink(Path("link.ini")));
  EXPECT_EQ(Get("target.ini"), "[s]\na=2\n");
  struct stat st {};
  ASSERT_EQ(stat(Path("target.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Read("s", "a", "d", "link.ini"), "2");
  EXPECT_THAT(DirectoryNames(), ElementsAre("link.ini", "target.ini"));
}

// The temporary file beside a file is named after it, within the 255 bytes of one name
// however long the file's own name is.
TEST_F(StoreTest, FilesWithTheLongestNamesAreCreatedAndReplaced) {
  const std::string accents = [] {
    std::string name;
    while (name.size() < 250) name += "\xc3\xa9";  // two bytes each
    return name + ".ini";
  }();
  {
    // Its name cut short where it must be, but never inside a character.
    util::FileLocation location;
    ASSERT_TRUE(util::LocateFile(Path(accents), location));
    const util::TempFile temp(location, 0600);
    ASSERT_TRUE(temp.valid());
    const std::string name = fs::path(temp.path()).filename();
    EXPECT_LE(name.size(), 255u);
    const std::size_t kept = name.find('.', 1) - 1;
    EXPECT_EQ(name.substr(1, kept), accents.substr(0, kept));
    EXPECT_EQ(kept % 2, 0u);
  }
  for (const std::string& name :
       {std::string(226, 'n') + ".ini", std::string(251, 'n') + ".ini", accents}) {
    SCOPED_TRACE(name.size());
    EXPECT_EQ(Write("s", "a", "1", name), 1);
    EXPECT_EQ(Write("s", "a", "2", name), 1);
    EXPECT_EQ(Get(name), "[s]\na=2\n");
    EXPECT_THAT(DirectoryNames(), ElementsAre(name));
    fs::remove(Path(name));
  }
}

// A file as large as reads take is read; a write that would take it past that is refused,
// and the file stays as it was (a sparse file: no disk space goes to it).
TEST_F(StoreTest, AWriteThatWouldMakeTheFileTooBigToReadIsRefused) {
  const std::string head = "[s]\nk=v\n;";
  {
    const int fd = open(Path().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, head.data(), head.size()), ssize_t(head.size()));
    ASSERT_EQ(pwrite(fd, "\n", 1, off_t{store::kMaxIndexedSize} - 1), 1);
    close(fd);
  }
  struct stat before {};
  ASSERT_EQ(stat(Path().c_str(), &before), 0);
  ASSERT_EQ(std::uint64_t(before.st_size), store::kMaxIndexedSize);
  EXPECT_EQ(Read("s", "k"), "v");
  EXPECT_EQ(Write("s", "added", "value"), 0);
  EXPECT_EQ(Write("s", "k", "longer"), 0);
  struct stat after {};
  ASSERT_EQ(stat(Path().c_str(), &after), 0);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(Read("s", "k"), "v");
  EXPECT_THAT(DirectoryNames(), ElementsAre("test.ini"));
}

TEST_F(StoreTest, AFailedWriteRemovesItsTemporaryFile) {
  Put("[s]\na=1\n");
  const pid_t pid = fork();
  if (pid == 0) {
    // The file size limit makes the temporary file's write fail half way.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64, 64};
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(Write("s", "a", std::string(200, 'x').c_str()));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Get(), "[s]\na=1\n");
  EXPECT_THAT(DirectoryNames(), ElementsAre("test.ini"));
}

TEST_F(StoreTest, PermissionsDecideAsForAnyProgram) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another user";
  fs::permissions(dir_, fs::perms::all);  // let the unprivileged child in
  Put("[s]\na=1\n", "mine.ini");
  Put("[s]\na=1\n", "theirs.ini");
  Put("[s]\na=1\n", "secret.ini");
  ASSERT_EQ(chown(Path("mine.ini").c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(Path("secret.ini").c_str(), 0600), 0);
  // A writable file in a directory that is not: rewritten in place, same inode.
  fs::create_directory(dir_ / "locked");
  fs::rename(Path("mine.ini"), dir_ / "locked" / "mine.ini");
  fs::permissions(dir_ / "locked", fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
  struct stat before {};
  ASSERT_EQ(stat(Path("locked/mine.ini").c_str(), &before), 0);
  EXPECT_EQ(AsNobody([&] { return Write("s", "b", "2", "locked/mine.ini"); }), 1);
  EXPECT_EQ(Get("locked/mine.ini"), "[s]\na=1\nb=2\n");
  struct stat after {};
  ASSERT_EQ(stat(Path("locked/mine.ini").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  // Another user's file that anyone may write, in a sticky directory: not replaceable by
  // rename, so rewritten in place.
  fs::create_directory(dir_ / "sticky");
  fs::permissions(dir_ / "sticky", fs::perms::all | fs::perms::sticky_bit);
  Put("[s]\na=1\n", "sticky/shared.ini");
  ASSERT_EQ(chmod(Path("sticky/shared.ini").c_str(), 0666), 0);
  EXPECT_EQ(AsNobody([&] { return Write("s", "a", "2", "sticky/shared.ini"); }), 1);
  EXPECT_EQ(Get("sticky/shared.ini"), "[s]\na=2\n");
  EXPECT_EQ(fs::directory_iterator(dir_ / "sticky")->path().filename(), "shared.ini");
  // A file that is not ours to write, in a directory anyone may write: refused, untouched.
  EXPECT_EQ(AsNobody([&] { return Write("s", "a", "2", "theirs.ini"); }), 0);
  EXPECT_EQ(Get("theirs.ini"), "[s]\na=1\n");
  // A file we may not read: the default, and no flush.
  EXPECT_EQ(AsNobody([&] {
              return Read("s", "a", "d", "secret.ini") == "d" &&
                     store::WritePrivateProfileStringA(nullptr, nullptr, nullptr,
                                                       Path("secret.ini").c_str()) == 0;
            }),
            1);
}

// Edits of "[s]\na=1\n" on a file that may be read but not written, and whether they change
// it.
struct Edit {
  const char* section;
  const char* key;
  const char* value;
  bool changes;
};
constexpr Edit kEditsOfAFileThatMayNotBeWritten[] = {
    {"s", "a", "1", false},          // the value it has
    {" S ", "A", "1", false},        // the same names as the store compares them
    {"s", "b", nullptr, false},      // a missing key
    {"t", "a", nullptr, false},      // a key of a missing section
    {"t", nullptr, nullptr, false},  // a missing section
    {"s", "a", "2", true},          {"s", "b", "1", true},
    {"s", "a", nullptr, true},      {"s", nullptr, nullptr, true},
};

// The 1-based index of the first edit of `path` whose result is not success exactly when it
// changes nothing; 0 when every one is.
int FirstWrongResult(const std::string& path) {
  for (std::size_t i = 0; i < std::size(kEditsOfAFileThatMayNotBeWritten); ++i) {
    const Edit& e = kEditsOfAFileThatMayNotBeWritten[i];
    const int expected = e.changes ? 0 : 1;
    if (store::WritePrivateProfileStringA(e.section, e.key, e.value, path.c_str()) != expected) {
      return static_cast<int>(i) + 1;
    }
  }
  return 0;
}

TEST_F(StoreTest, AnEditThatChangesNothingNeedsNoWrite) {
  const std::string text = "[s]\na=1\n";
  {
    // A read-only file system: not even root may write there.
    reliability::ScratchMount mount((dir_ / "ro").string(), "tmpfs", nullptr);
    if (mount.error().empty()) {
      const std::string path = mount.Path("test.ini");
      ASSERT_TRUE(test_files::WriteFile(path, text));
      ASSERT_EQ(::mount(nullptr, (dir_ / "ro").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr),
                0);
      EXPECT_EQ(FirstWrongResult(path), 0);
      // One that would change it fails, and says why.
      EXPECT_EQ(store::WritePrivateProfileStringA("s", "a", "2", path.c_str()), 0);
      EXPECT_EQ(util::LastErrorCode(), CONFIGFILE_READ_ONLY) << util::LastErrorText();
      EXPECT_EQ(test_files::ReadFile(path), text);
    } else {
      std::cerr << "no read-only file system: " << mount.error() << "\n";
    }
  }
  // A file that its reader may not write.
  Put(text);
  ASSERT_EQ(chmod(Path().c_str(), 0444), 0);
  if (geteuid() == 0) {
    fs::permissions(dir_, fs::perms::all);  // let the unprivileged child in
    EXPECT_EQ(AsNobody([&] { return FirstWrongResult(Path()); }), 0);
  } else {
    EXPECT_EQ(FirstWrongResult(Path()), 0);
  }
  EXPECT_EQ(Get(), text);
}

TEST_F(StoreTest, FlushSaysWhetherTheFileIsOnDisk) {
  Put("[s]\na=1\n");
  EXPECT_EQ(Write(nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(Write(nullptr, nullptr, nullptr, "absent.ini"), 0);
  EXPECT_EQ(Write(nullptr, nullptr, nullptr, "."), 0);
  EXPECT_THAT(DirectoryNames(), ElementsAre("test.ini"));
}

TEST_F(StoreTest, SeesEveryChangeMadeBehindItsBack) {
  Put("[s]\na=1\n");
  EXPECT_EQ(Read("s", "a"), "1");
  Put("[s]\na=22\n");  // another size
  EXPECT_EQ(Read("s", "a"), "22");
  Put("[s]\na=33\n");  // the same size at once: within one tick of the file system's clock
  EXPECT_EQ(Read("s", "a"), "33");
  fs::remove(Path());
  EXPECT_EQ(Read("s", "a"), "<d>");
  Put("[t]\nb=4\n");
  EXPECT_THAT(List(nullptr), ElementsAre("t"));
  // A write re-reads first: the edit lands on the file as it is now.
  Put("[t]\nb=5\nc=6\n");
  EXPECT_EQ(Write("t", "d", "7"), 1);
  EXPECT_EQ(Get(), "[t]\nb=5\nc=6\nd=7\n");
}

TEST_F(StoreTest, AFileTrustedByItsStampIsStillSeenToChange) {
  Put("[s]\na=1\n");
  const timespec old[2] = {{1000000, 0}, {1000000, 0}};  // long before it is read
  ASSERT_EQ(utimensat(AT_FDCWD, Path().c_str(), old, 0), 0);
  EXPECT_EQ(Read("s", "a"), "1");
  Put("[s]\na=2\n");
  EXPECT_EQ(Read("s", "a"), "2");
}

TEST_F(StoreTest, AKilledWriterLeavesAFileHoldingEveryReturnedWrite) {
  std::mt19937 random(12345);
  for (int round = 0; round < 5; ++round) {
    Put("[s]\nkeep=1\n");
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(pipeFds[0]);
      for (int i = 0;; ++i) {
        if (Write("s", ("k" + std::to_string(i)).c_str(), std::string(i % 50, 'v').c_str()) != 1)
          _exit(1);
        if (write(pipeFds[1], &i, sizeof i) != sizeof i) _exit(1);
      }
    }
    close(pipeFds[1]);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    int last = -1, i = 0;
    while (read(pipeFds[0], &i, sizeof i) == sizeof i) last = i;
    close(pipeFds[0]);
    EXPECT_EQ(Read("s", "keep"), "1");
    for (int k = 0; k <= last; ++k) {
      ASSERT_EQ(Read("s", ("k" + std::to_string(k)).c_str()), std::string(k % 50, 'v')) << k;
    }
    for (const auto& name : DirectoryNames()) {
      if (name != "test.ini") fs::remove(dir_ / name);  // a killed writer's temporary file
    }
  }
}

constexpr int kWriters = 6;
constexpr int kKeysPerWriter = 15;

void WriteKeys(const std::string& path, int writer) {
  for (int k = 0; k < kKeysPerWriter; ++k) {
    const std::string key = "w" + std::to_string(writer) + "k" + std::to_string(k);
    EXPECT_EQ(store::WritePrivateProfileStringA(writer % 2 ? "odd" : "even", key.c_str(),
                                                key.c_str(), path.c_str()),
              1);
  }
}

std::vector<std::string> ExpectedKeys(int writer) {
  std::vector<std::string> keys;
  for (int k = 0; k < kKeysPerWriter; ++k)
    keys.push_back("w" + std::to_string(writer) + "k" + std::to_string(k));
  return keys;
}

void ExpectAllKeys(const std::string& path) {
  for (int w = 0; w < kWriters; ++w) {
    for (const std::string& key : ExpectedKeys(w)) {
      char buffer[64];
      store::GetPrivateProfileStringA(w % 2 ? "odd" : "even", key.c_str(), "", buffer,
                                      sizeof buffer, path.c_str());
      EXPECT_EQ(std::string(buffer), key);
    }
  }
}

class StoreConcurrencyTest : public StoreTest {};

TEST_F(StoreConcurrencyTest, ThreadsWritingDistinctKeysLoseNone) {
  Put("; shared\n");
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) threads.emplace_back(WriteKeys, Path(), w);
  for (auto& t : threads) t.join();
  ExpectAllKeys(Path());
  EXPECT_THAT(DirectoryNames(), ElementsAre("test.ini"));
}

TEST_F(StoreConcurrencyTest, ProcessesWritingDistinctKeysLoseNone) {
  // The file does not exist yet: the first writers race to create it.
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    if (pid == 0) {
      WriteKeys(Path(), w);
      _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ExpectAllKeys(Path());
  std::vector<std::string> even;
  for (int w = 0; w < kWriters; w += 2) {
    for (const auto& k : ExpectedKeys(w)) even.push_back(k);
  }
  EXPECT_THAT(List("even"), ::testing::UnorderedElementsAreArray(even));
  EXPECT_THAT(DirectoryNames(), ElementsAre("test.ini"));
}

// A program that changes the file through a shared mapping changes its bytes without its
// stamps once the page is dirty: a write must start from the bytes as they are, not from
// what the stamps vouched for, or it writes the old value back.
TEST_F(StoreTest, AWriteKeepsAChangeMadeThroughASharedMapping) {
  Put("[s]\nk=AAAA\n");
  const util::UniqueFd fd(::open(Path().c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  void* const mapped = ::mmap(nullptr, 11, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  ASSERT_NE(mapped, MAP_FAILED);
  char* const value = static_cast<char*>(mapped) + 6;
  std::memcpy(value, "BBBB", 4);  // the first store into the page moves the stamps
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the stamps grow old
  EXPECT_EQ(Read("s", "k"), "BBBB");
  std::memcpy(value, "CCCC", 4);  // the page is dirty already: the stamps stay
  ASSERT_EQ(::msync(mapped, 11, MS_SYNC), 0);
  EXPECT_EQ(store::WritePrivateProfileStringA("s", "other", "1", Path().c_str()), 1);
  ::munmap(mapped, 11);
  EXPECT_EQ(Get(), "[s]\nk=CCCC\nother=1\n");
}

// Another program that writes the process's new file in the moment it gets a name, before
// its rename, or right after the rename, before the write has taken its stamp: its bytes, of
// the same size, are what the next read finds, not the ones the process wrote.
TEST_F(StoreTest, AWriteOnTheNewFileBeforeItsStampIsTakenIsSeen) {
  const struct {
    const char* moment;
    bool exists;      // the write replaces a file, else creates it
    bool hiddenName;  // acts on the file under its hidden name, before its rename
  } cases[] = {
      {"linked in under its hidden name", true, true},
      {"renamed over the old file", true, false},
      {"linked in as the new file", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.moment);
    fs::remove(Path());
    if (c.exists) Put("[s]\na=1\n");
    bool wrote = false;
    afterNaming = [&](int directory, const char* name) {
      if ((name[0] == '.') != c.hiddenName) return false;
      const util::UniqueFd fd(::openat(directory, name, O_WRONLY | O_CLOEXEC));
      wrote = fd.valid() && ::pwrite(fd.get(), "9", 1, 6) == 1;
      return true;
    };
    EXPECT_EQ(Write("s", "a", "2"), 1);
    afterNaming = nullptr;
    ASSERT_TRUE(wrote);
    ASSERT_EQ(Get(), "[s]\na=9\n");
    EXPECT_EQ(Read("s", "a"), "9");
  }
}

// A file that takes the place of the one a write found, between the moment it was found and
// its opening: the write starts over from what stands there now, and a FIFO there fails it as
// one found there at once does, untouched.
TEST_F(StoreTest, AFileThatTookThePlaceOfTheOneFoundIsFoundAgain) {
  for (const bool regular : {true, false}) {
    SCOPED_TRACE(regular ? "a regular file" : "a FIFO");
    fs::remove(Path());
    Put("[s]\na=1\n");
    const std::string other = Path("other");
    if (regular) {
      Put("[s]\nb=2\n", "other");
    } else {
      ASSERT_EQ(::mkfifo(other.c_str(), 0600), 0);
    }
    beforeOpening = [&](int, const char* name, int flags) {
      if ((flags & O_ACCMODE) != O_RDWR || std::string_view(name) != "test.ini") return;
      beforeOpening = nullptr;
      ASSERT_EQ(::rename(other.c_str(), Path().c_str()), 0);
    };
    const int result = Write("s", "a", "2");
    beforeOpening = nullptr;
    if (regular) {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(Get(), "[s]\nb=2\na=2\n");
      continue;
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(util::LastErrorCode(), CONFIGFILE_SYSTEM);
    EXPECT_EQ(util::LastErrorText(), "the file is no regular file");
    struct stat st {};
    ASSERT_EQ(::lstat(Path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
  }
}

// A batch of edits against the store's planning of each edit in turn, in memory: runs of
// set-values long enough to be made in one pass, between removals and short runs.
TEST_F(StoreTest, ABatchLeavesTheBytesOfItsEditsOneByOne) {
  std::mt19937 random(2929);
  const char* sections[] = {"s", "t", "u", ""};
  std::string bytes = "; head\n[s]\nk1=1\n\n[t]\r\nk2 = 2\n; tail\n";
  Put(bytes);
  store::ProfileIndex index(bytes);
  std::vector<store::EntryEdit> edits;
  const auto plan = [&](const store::EntryEdit& edit) {
    std::optional<store::Splice> splice;
    if (!edit.key) {
      splice = store::PlanRemoveSection({bytes, index}, edit.section);
    } else if (!edit.value) {
      splice = store::PlanRemoveKey({bytes, index}, edit.section, *edit.key);
    } else {
      splice = store::PlanSetValue({bytes, index}, edit.section, *edit.key, *edit.value);
    }
    if (splice) {
      bytes = store::ApplySplice(bytes, *splice);
      index.Apply(index.Prepare(bytes, *splice));
    }
    edits.push_back(edit);
  };
  for (int run : {5000, 3, 4500, 1}) {
    for (int i = 0; i < run; ++i) {
      plan({sections[random() % 4], "k" + std::to_string(random() % 3000),
            std::to_string(random() % 5)});
    }
    plan({"s", "k" + std::to_string(random() % 3000), std::nullopt});
    plan({sections[random() % 4], std::nullopt, std::nullopt});
  }
  ASSERT_NE(store::WriteEntryEdits(edits, Path().c_str()), 0);
  EXPECT_EQ(Get(), bytes);
}

}  // namespace
