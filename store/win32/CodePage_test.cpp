// What passes through the ANSI code page of the Win32 profile functions: a name, value or path
// that would come back as other bytes is refused, never written changed and reported done.
// CTest runs this program under the Western code page and again under two double-byte ones.
#include "store/win32/CodePage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "configfile/ConfigFile.h"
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

TEST(CodePage, AsciiAlwaysCarries) {
  std::string ascii;
  for (int c = 1; c < 0x80; ++c) ascii += static_cast<char>(c);
  EXPECT_TRUE(store::CarriesExactly(ascii));
  EXPECT_TRUE(store::CarriesExactly(""));
}

}  // namespace
