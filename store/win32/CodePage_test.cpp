// What passes through the ANSI code page of the Win32 profile functions: a name, value or path
// that would come back as other bytes is refused, never written changed and reported done.
// CTest runs this program under the Western code page and again under two double-byte ones.
#include "store/win32/CodePage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "configfile/ConfigFile.h"
#include "configfile/ConfigFileBatch.h"
#include "tests/support/TestFiles.h"

namespace {

using ::testing::Contains;
using ::testing::Not;

std::string Hex(const std::string& text) {
  std::string hex;
  for (const unsigned char c : text) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02x ", c);
    hex += digits;
  }
  return hex;
}

// "a", each byte outside ASCII, "b"; and UTF-8 texts, one of them cut inside its last
// character.
std::vector<std::string> Texts() {
  std::vector<std::string> texts;
  for (int byte = 0x80; byte <= 0xff; ++byte) {
    texts.push_back(std::string("a") + static_cast<char>(byte) + "b");
  }
  for (const char* utf8 : {"caf\xc3\xa9", "\xe6\x97\xa5\xe6\x9c\xac", "\xe2\x82\xac",
                           "\xc3\xa9\xc3", "\xf0\x9f\x98\x80"}) {
    texts.push_back(utf8);
  }
  return texts;
}

TEST(CodePage, EveryWriteIsRefusedOrReadsBackExactly) {
  test_files::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.Path("cp.ini");
  CConfigFile file(path);
  ASSERT_EQ(file.WriteString("s", "first", "1"), 0);
  const std::vector<std::string> texts = Texts();
  int refused = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string& text = texts[i];
    SCOPED_TRACE(Hex(text));
    const std::string key = "k" + std::to_string(i);
    const std::string section = "s" + std::to_string(i);
    // As a value, a key name and a section name.
    const std::string before = test_files::ReadFile(path);
    const long asValue = file.WriteString("s", key, text);
    const long asKey = file.WriteString("s", key + text, "v");
    const long asSection = file.WriteString(section + text, "k", "v");
    refused += (asValue != 0) + (asKey != 0) + (asSection != 0);
    EXPECT_EQ(asValue, asKey) << "one text, one answer";
    EXPECT_EQ(asValue, asSection) << "one text, one answer";
    if (asValue != 0 && asKey != 0 && asSection != 0) {
      EXPECT_EQ(test_files::ReadFile(path), before) << "refused, and the file untouched";
      continue;
    }
    std::string value;
    file.ReadString("s", key, "\x01missing", value);
    EXPECT_EQ(Hex(value), Hex(text));
    std::vector<std::string> names;
    file.ReadSection("s", names);
    EXPECT_THAT(names, Contains(key + text));
    file.ReadSections(names);
    EXPECT_THAT(names, Contains(section + text));
  }
  std::printf("code page %u: %d of %zu writes refused\n", ::GetACP(), refused, 3 * texts.size());
  if (::GetACP() == 1252) {
    EXPECT_EQ(refused, 0) << "the Western code page carries every byte";
  }
}

// A path that the code page changes would name another file: no call acts on it.
TEST(CodePage, APathThatTheCodePageChangesIsNoFileToTheCalls) {
  test_files::TempDir dir;
  ASSERT_TRUE(dir.ok());
  int changed = 0;
  for (const std::string& text : Texts()) {
    if (store::CarriesExactly(text)) continue;
    SCOPED_TRACE(Hex(text));
    ++changed;
    CConfigFile file(dir.Path(text + ".ini"));
    EXPECT_EQ(file.WriteString("s", "k", "v"), 1);
    EXPECT_EQ(file.ReadInteger("s", "k", 7), 7);
    EXPECT_EQ(dir.OtherEntries(""), std::vector<std::string>{});
  }
  if (changed == 0) GTEST_SKIP() << "code page " << ::GetACP() << " carries every byte";
}

// A bare name is in the working directory, also where a character's trail byte is 0x5C, the
// byte of "\\": it is no separator there.
TEST(CodePage, ABareNameWhoseTrailByteIsABackslashIsInTheWorkingDirectory) {
  test_files::TempDir dir;
  ASSERT_TRUE(dir.ok());
  char before[MAX_PATH];
  ASSERT_NE(::GetCurrentDirectoryA(sizeof before, before), 0u);
  ASSERT_NE(::SetCurrentDirectoryA(dir.path().string().c_str()), 0);
  char windows[MAX_PATH];
  ASSERT_NE(::GetWindowsDirectoryA(windows, sizeof windows), 0u);
  int tried = 0;
  for (int lead = 0x81; lead <= 0xfe; ++lead) {
    const std::string name = std::string{static_cast<char>(lead), '\\'} + ".ini";
    // Only where the two bytes make one character.
    const std::optional<std::wstring> wide = store::Widened(name);
    if (!store::CarriesExactly(name) || wide->find(L'\\') != std::wstring::npos) continue;
    SCOPED_TRACE(Hex(name));
    ++tried;
    CConfigFile file(name);
    EXPECT_EQ(file.WriteString("s", "k", "v"), 0);
    EXPECT_EQ(test_files::ReadFile(dir.Path(name)), "[s]\r\nk=v\r\n");
    const std::string astray = std::string(windows) + "\\" + name;
    EXPECT_EQ(::GetFileAttributesA(astray.c_str()), INVALID_FILE_ATTRIBUTES);
    ::DeleteFileA(astray.c_str());
  }
  ::SetCurrentDirectoryA(before);
  if (tried == 0) GTEST_SKIP() << "code page " << ::GetACP() << " has no such character";
}

// Windows writes every line of a file that it changes through the code page: a write is
// refused where that would change bytes of lines other than its own, and the file is left
// as it was.
TEST(CodePage, NoWriteChangesTheBytesOfOtherLines) {
  test_files::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.Path("other.ini");
  int refused = 0;
  for (const std::string& text : Texts()) {
    SCOPED_TRACE(Hex(text));
    const std::string bytes = "[s]\r\nk=1\r\nraw=" + text + "\r\n[t" + text + "]\r\nm=2\r\n";
    const bool carried = store::CarriesExactly(text);
    refused += !carried;
    for (const auto& call : std::vector<long (*)(CConfigFile&)>{
             [](CConfigFile& f) { return f.WriteString("s", "other", "x"); },
             [](CConfigFile& f) { return f.DeleteKey("s", "k"); },
             [](CConfigFile& f) { return f.EraseSection("s"); },
             [](CConfigFile& f) {
               CConfigFileBatch batch(f);
               batch.DeleteKey("s", "k");
               batch.WriteString("s", "other", "x");
               return batch.Commit();
             }}) {
      ASSERT_TRUE(test_files::WriteFile(path, bytes));
      CConfigFile file(path);
      EXPECT_EQ(call(file), carried ? 0 : 1);
      const std::string after = test_files::ReadFile(path);
      if (carried) {
        EXPECT_NE(after.find("[t" + text + "]"), std::string::npos) << Hex(after);
      } else {
        EXPECT_EQ(Hex(after), Hex(bytes));
      }
    }
  }
  if (refused == 0) GTEST_SKIP() << "code page " << ::GetACP() << " carries every byte";
}

// A file that begins with the UTF-8 byte order mark is read and written as UTF-8 whatever
// the code page: its UTF-8 text stays, and bytes that are no UTF-8 refuse the write.
TEST(CodePage, AFileMarkedAsUtf8CarriesUtf8) {
  test_files::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.Path("utf8.ini");
  const std::string bom = "\xEF\xBB\xBF";
  ASSERT_TRUE(test_files::WriteFile(path, bom + "[s]\r\nf=\xf0\x9f\x98\x80\r\n"));
  CConfigFile file(path);
  EXPECT_EQ(file.WriteString("s", "other", "x"), 0);
  EXPECT_EQ(Hex(test_files::ReadFile(path)), Hex(bom + "[s]\r\nf=\xf0\x9f\x98\x80\r\nother=x\r\n"));
  const std::string broken = bom + "[s]\r\nf=\xf0\x9f\r\n";
  ASSERT_TRUE(test_files::WriteFile(path, broken));
  EXPECT_EQ(file.WriteString("s", "other", "x"), 1);
  EXPECT_EQ(Hex(test_files::ReadFile(path)), Hex(broken));
}

TEST(CodePage, AsciiAlwaysCarries) {
  std::string ascii;
  for (int c = 1; c < 0x80; ++c) ascii += static_cast<char>(c);
  EXPECT_TRUE(store::CarriesExactly(ascii));
  EXPECT_TRUE(store::CarriesExactly(""));
}

}  // namespace
