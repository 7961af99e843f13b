// The rules of the store's front, through its three calls on real files: the same answers on
// every system, natively and in the Windows build over the operating system's own functions.
#include "store/ProfileStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using ::testing::IsEmpty;

// What a call handed back: the bytes before the count, and the count.
struct Answer {
  std::string text;
  unsigned long count;
};

class ProfileStoreFront : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tmp_.ok()); }

  std::string Path(const std::string& name = "test.ini") const { return tmp_.Path(name); }
  void Put(const std::string& bytes) const { ASSERT_TRUE(test_files::WriteFile(Path(), bytes)); }

  // Reads into `size` bytes, checking that the answer is closed inside them.
  static Answer Read(const char* section, const char* key, const char* def, const char* path,
                     unsigned long size = 2048) {
    std::vector<char> buffer(size + 1, '\x7f');
    const unsigned long n =
        store::GetPrivateProfileStringA(section, key, def, buffer.data(), size, path);
    EXPECT_LT(n, size);
    EXPECT_EQ(buffer[n], '\0');
    // A list ends in two zero bytes: its last name's and its own, or two after a cut.
    if (key == nullptr && n > 0) {
      EXPECT_TRUE(buffer[n - 1] == '\0' || buffer[n + 1] == '\0');
    }
    EXPECT_EQ(buffer[size], '\x7f') << "wrote past the buffer";
    return {std::string(buffer.data(), n), n};
  }
  static Answer List(const char* section, const char* path, unsigned long size = 16384) {
    return Read(section, nullptr, nullptr, path, size);
  }

  test_files::TempDir tmp_;
};

TEST_F(ProfileStoreFront, ANullOrEmptyPathNamesNoFile) {
  const std::string longDefault(40000, 'D');
  for (const char* path : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(path == nullptr ? "null" : "empty");
    EXPECT_EQ(Read("s", "k", "dflt  ", path).text, "dflt");
    EXPECT_EQ(Read("s", "k", longDefault.c_str(), path, 50000).text, longDefault);
    EXPECT_EQ(List(nullptr, path).count, 0u);
    EXPECT_EQ(List("s", path).count, 0u);
    EXPECT_EQ(store::GetPrivateProfileIntA("s", "k", -7, path), static_cast<unsigned int>(-7));
    EXPECT_EQ(store::WritePrivateProfileStringA("s", "k", "v", path), 0);
    EXPECT_EQ(store::WritePrivateProfileStringA("s", "k", nullptr, path), 0);
    EXPECT_EQ(store::WritePrivateProfileStringA("s", nullptr, nullptr, path), 0);
    EXPECT_EQ(store::WritePrivateProfileStringA(nullptr, nullptr, nullptr, path), 0);
  }
}

TEST_F(ProfileStoreFront, WhereThereIsNoFileRemovalsHaveNothingToDo) {
  for (const char* name : {"absent.ini", "missing/test.ini"}) {
    SCOPED_TRACE(name);
    const std::string path = Path(name);
    EXPECT_EQ(store::WritePrivateProfileStringA("s", "k", nullptr, path.c_str()), 1);
    EXPECT_EQ(store::WritePrivateProfileStringA("s", nullptr, nullptr, path.c_str()), 1);
    EXPECT_EQ(store::WritePrivateProfileStringA(nullptr, nullptr, nullptr, path.c_str()), 0);
    EXPECT_EQ(Read("s", "k", "d", path.c_str()).text, "d");
    EXPECT_EQ(List(nullptr, path.c_str()).count, 0u);
  }
  EXPECT_EQ(store::WritePrivateProfileStringA("s", "k", "v", Path("missing/test.ini").c_str()), 0)
      << "a write makes no directory";
  EXPECT_THAT(tmp_.OtherEntries(""), IsEmpty()) << "a removal creates nothing";
}

// Only all three null flush the file; a key or a value without a section fails, as on
// Windows, and changes nothing.
TEST_F(ProfileStoreFront, AKeyOrValueWithoutASectionFailsAndAFlushNeedsNeither) {
  Put("[s]\nk=v\n");
  const std::string path = Path();
  EXPECT_EQ(store::WritePrivateProfileStringA(nullptr, nullptr, nullptr, path.c_str()), 1);
  EXPECT_EQ(store::WritePrivateProfileStringA(nullptr, "k", "string", path.c_str()), 0);
  EXPECT_EQ(store::WritePrivateProfileStringA(nullptr, "k", nullptr, path.c_str()), 0);
  EXPECT_EQ(store::WritePrivateProfileStringA(nullptr, nullptr, "string", path.c_str()), 0);
  EXPECT_EQ(Read("s", "k", "d", path.c_str()).text, "v");
}

TEST_F(ProfileStoreFront, TheDefaultComesBackWholeAtAnyLength) {
  // Longer than the Win32 calls carry in one string.
  const std::string text(40000, 'D');
  Put("[s]\nk=v\n");
  for (const std::string& path : {Path(), Path("absent.ini")}) {
    SCOPED_TRACE(path);
    const Answer whole = Read("s", "missing", text.c_str(), path.c_str(), 40001);
    EXPECT_EQ(whole.count, text.size());
    EXPECT_EQ(whole.text, text);
    EXPECT_EQ(Read("s", "missing", ("\"" + text + "\"  ").c_str(), path.c_str(), 50000).text, text)
        << "quotes and trailing spaces off";
    EXPECT_EQ(Read("s", "missing", text.c_str(), path.c_str()).text, text.substr(0, 2047));
  }
  EXPECT_EQ(Read("s", "k", text.c_str(), Path().c_str()).text, "v");
}

TEST_F(ProfileStoreFront, AValueLikeADefaultIsNoMissingKey) {
  Put("[s]\nempty=\ndash=-\n");
  const std::string path = Path();
  EXPECT_EQ(Read("s", "empty", "d", path.c_str()).text, "");
  EXPECT_EQ(Read("s", "dash", "d", path.c_str()).text, "-");
  EXPECT_EQ(Read("s", "missing", "-", path.c_str()).text, "-");
  EXPECT_EQ(Read("s", "missing", "", path.c_str()).text, "");
  EXPECT_EQ(store::GetPrivateProfileIntA("s", "empty", 5, path.c_str()), 5u);
  EXPECT_EQ(store::GetPrivateProfileIntA("s", "dash", 5, path.c_str()), 0u) << "no digits";
  EXPECT_EQ(store::GetPrivateProfileIntA("s", "missing", 5, path.c_str()), 5u);
}

TEST_F(ProfileStoreFront, AListingThatDoesNotFitIsCutInsideTheBuffer) {
  Put("[a]\nx=1\nyy=2\nz=3\n[bb]\n[c]\n");
  const std::string path = Path();
  EXPECT_EQ(List(nullptr, path.c_str()).text, std::string("a\0bb\0c\0", 7));
  EXPECT_EQ(List("a", path.c_str()).text, std::string("x\0yy\0z\0", 7));
  struct Cut {
    const char* section;
    unsigned long size;
    std::string bytes;  // before the two closing zero bytes
  };
  const Cut cases[] = {
      {nullptr, 4, std::string("a\0", 2)},   // nothing of "bb" fits
      {nullptr, 5, std::string("a\0b", 3)},  // "bb" cut short
      {"a", 6, std::string("x\0yy", 4)},     // the last name just fits, but not its zero byte
      {"a", 2, ""},
      // A list that fills the buffer exactly, its closing zero byte in the last byte, counts
      // as cut, as on Windows: its last name ends at the cut.
      {nullptr, 8, std::string("a\0bb\0c", 6)},
  };
  for (const Cut& c : cases) {
    SCOPED_TRACE(c.size);
    const Answer cut = List(c.section, path.c_str(), c.size);
    EXPECT_EQ(cut.count, c.size - 2);
    EXPECT_EQ(cut.text, c.bytes);
  }
  std::vector<char> one(1, '\x7f');
  EXPECT_EQ(store::GetPrivateProfileStringA(nullptr, nullptr, nullptr, one.data(), 1, path.c_str()),
            0u);
  EXPECT_EQ(one[0], '\0');
}

}  // namespace
