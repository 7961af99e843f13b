// The rules that the library keeps over the profile store on every system, seen through
// CConfigFile on real files: on Windows they are laid over the operating system's own profile
// functions, which do not keep them by themselves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "configfile/ConfigFile.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using test_files::AsWritten;
using ::testing::ElementsAre;

class StoreRules : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_dir.ok()); }

  std::string Path(const std::string& name = "test.ini") const { return m_dir.Path(name); }
  void Put(const std::string& text) const { ASSERT_TRUE(test_files::WriteFile(Path(), text)); }
  std::string Get() const { return test_files::ReadFile(Path()); }

  test_files::TempDir m_dir;
};

TEST_F(StoreRules, BlanksAroundCallerNamesCountInNoOperation) {
  Put("[s]\na=1\nb=2\n[t]\nc=3\n");
  CConfigFile f(Path());
  std::string value;
  EXPECT_EQ(f.ReadString(" s ", "\ta ", "d", value), 0);
  EXPECT_EQ(value, "1");
  EXPECT_EQ(f.ReadInteger(" s", "b\t", 0), 2);
  std::vector<std::string> list;
  f.ReadSection(" s ", list);
  EXPECT_THAT(list, ElementsAre("a", "b"));
  f.ReadSectionValues("\ts\t", list);
  EXPECT_THAT(list, ElementsAre("a=1", "b=2"));
  EXPECT_TRUE(f.SectionExists(" s"));
  EXPECT_TRUE(f.ValueExists(" s ", "a"));

  EXPECT_EQ(f.WriteString(" s ", " b ", "20"), 0);
  EXPECT_EQ(f.DeleteKey(" s ", " a "), 0);
  EXPECT_EQ(f.EraseSection(" t "), 0);
  EXPECT_EQ(Get(), AsWritten("[s]\nb=20\n"));
}

// Ctrl-Z is a blank as a space is, in the file and around a caller's names, on both systems:
// Windows takes it for one.
TEST_F(StoreRules, CtrlZIsABlank) {
  Put("\x1a[\x1as\x1a]\x1a\n\x1ak\x1a=\x1av\x1a\nin=a\x1az\n[t]\nc=3\n");
  CConfigFile f(Path());
  std::string value;
  EXPECT_EQ(f.ReadString("s", "k", "d", value), 0);
  EXPECT_EQ(value, "v");
  EXPECT_EQ(f.ReadString("\x1as", "in\x1a", "d", value), 0);
  EXPECT_EQ(value, "a\x1az");
  std::vector<std::string> list;
  f.ReadSections(list);
  EXPECT_THAT(list, ElementsAre("s", "t"));
  f.ReadSection("s\x1a", list);
  EXPECT_THAT(list, ElementsAre("k", "in"));
  EXPECT_TRUE(f.ValueExists("\x1as", "k"));

  EXPECT_EQ(f.DeleteKey("s", "\x1ak"), 0);
  EXPECT_EQ(f.EraseSection("\x1at"), 0);
  EXPECT_EQ(f.WriteString("s", "w", "\x1ax"), 0);
  f.ReadSectionValues("s", list);
  EXPECT_THAT(list, ElementsAre("in=a\x1az", "w=\x1ax"));
  f.ReadSections(list);
  EXPECT_THAT(list, ElementsAre("s"));
}

TEST_F(StoreRules, EveryStorableValueReadsBackAsWritten) {
  // Blanks at either end and enclosing quotes would be lost on reading unless quoted.
  const std::vector<std::string> values = {
      "plain", "",        "  lead", "trail  ", "\tx",   " ",   "\"q\"", "'x'",   "''",  "\"",
      "a'b'",  "\"a\" b", "=x=",    ";x",      "x ; y", "[h]", "\x1ax", "x\x1a", "\x1a"};
  CConfigFile f(Path());
  for (std::size_t i = 0; i < values.size(); ++i) {
    ASSERT_EQ(f.WriteString("s", "k" + std::to_string(i), values[i]), 0) << values[i];
  }
  std::vector<std::string> entries;
  f.ReadSectionValues("s", entries);
  ASSERT_EQ(entries.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::string value = "stale";
    f.ReadString("s", "k" + std::to_string(i), "d", value);
    EXPECT_EQ(value, values[i]);
    EXPECT_EQ(entries[i], "k" + std::to_string(i) + "=" + values[i]);
  }
}

struct Refused {
  const char* section;
  const char* key;
  const char* value;
};

TEST_F(StoreRules, WritesThatWouldNotReadBackAreRefusedWithTheFileUntouched) {
  const std::string text = "[s]\na=1\n";
  Put(text);
  CConfigFile f(Path());
  const Refused cases[] = {
      {"s", ";c", "1"},    // would read as a comment
      {"s", "  ;c", "1"},  // ... also behind blanks
      {"s", "[b", "1"},    // would read as a header
      {"s", "k=x", "1"},   // "=" would end the key name
      {"s", "v", "x\ry"},  // a line break, lone CR or LF, in any name or value
      {"s", "v", "x\ny"}, {"s\n", "v", "1"}, {"s", "k\r", "1"},
  };
  for (const Refused& c : cases) {
    EXPECT_EQ(f.WriteString(c.section, c.key, c.value), 1) << c.section << "/" << c.key;
  }
  EXPECT_EQ(Get(), text);
}

TEST_F(StoreRules, LongNamesAndValuesReadBackWholeOrAreRefused) {
  // Windows takes at most 32766 characters in one string: past that it writes broken text,
  // or fails in the call, so there such writes are refused.
  const std::string text = "[s]\na=1\n";
  const std::string longName(40000, 'n');
  for (const std::size_t length : {32766u, 32767u, 100000u}) {
    SCOPED_TRACE(length);
    Put(text);
    CConfigFile f(Path());
    const std::string value(length, 'v');
    std::string read;
    if (f.WriteString("s", "k", value) == 0) {
      f.ReadString("s", "k", "", read);
      EXPECT_EQ(read, value);
    } else {
      EXPECT_EQ(Get(), text);
    }
  }
  Put(text);
  CConfigFile f(Path());
  for (const auto& [section, key] :
       {std::pair(longName, std::string("k")), std::pair(std::string("s"), longName)}) {
    std::string read;
    if (f.WriteString(section, key, "v") == 0) {
      EXPECT_EQ(f.ReadString(section, key, "", read), 0);
      EXPECT_EQ(read, "v");
      EXPECT_EQ(f.DeleteKey(section, key), 0);
    } else {
      EXPECT_EQ(Get(), text);
    }
    EXPECT_EQ(f.ReadString(section, key, "d", read), 0);
    EXPECT_EQ(read, "d") << "a name that the file does not hold";
    EXPECT_EQ(f.ReadInteger(section, key, -3), -3);
  }
  std::vector<std::string> keys = {"stale"};
  EXPECT_EQ(f.ReadSection(longName, keys), 0);
  EXPECT_TRUE(keys.empty());
  EXPECT_EQ(f.EraseSection(longName), 0);
  EXPECT_EQ(Get(), text);
}

TEST_F(StoreRules, ARelativePathIsTakenFromTheWorkingDirectory) {
  std::error_code ec;
  const fs::path before = fs::current_path(ec);
  ASSERT_FALSE(ec);
  fs::current_path(m_dir.path(), ec);
  ASSERT_FALSE(ec);
  long written, flushed;
  std::string value;
  {
    CConfigFile f("relative.ini");
    written = f.WriteString("s", "k", "v");
    flushed = f.UpdateFile();
    f.ReadString("s", "k", "", value);
  }
  fs::current_path(before, ec);
  EXPECT_EQ(written, 0);
  EXPECT_EQ(flushed, 0);
  EXPECT_EQ(value, "v");
  EXPECT_EQ(test_files::ReadFile(Path("relative.ini")), AsWritten("[s]\nk=v\n"));
}

TEST_F(StoreRules, TheFlushSaysWhetherTheFileIsOnDisk) {
  Put("[s]\na=1\n");
  EXPECT_EQ(CConfigFile(Path()).UpdateFile(), 0);
  EXPECT_EQ(CConfigFile(Path("absent.ini")).UpdateFile(), 1);
  EXPECT_FALSE(fs::exists(Path("absent.ini"))) << "the flush creates nothing";
  EXPECT_EQ(CConfigFile(m_dir.path().string()).UpdateFile(), 1) << "a directory is no file";
  EXPECT_EQ(CConfigFile("").UpdateFile(), 1);
}

}  // namespace
