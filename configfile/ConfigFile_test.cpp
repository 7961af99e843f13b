// CConfigFile on real files: what each operation hands back, and what the file holds after.
#include "configfile/ConfigFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using test_files::AsWritten;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_dir.ok()); }

  std::string Path(const std::string& name = "test.ini") const { return m_dir.Path(name); }
  void Put(const std::string& text, const std::string& name = "test.ini") const {
    ASSERT_TRUE(test_files::WriteFile(Path(name), text));
  }
  std::string Get(const std::string& name = "test.ini") const {
    return test_files::ReadFile(Path(name));
  }

  test_files::TempDir m_dir;
};

struct ReadCase {
  const char* section;
  const char* key;
  const char* defaultText;
  long result;
  std::string text;
};

TEST_F(ConfigFileTest, ReadStringHandsBackTheValueOrTheDefault) {
  Put("[s]\nset=value\nempty=\nlong=" + std::string(3000, 'x') + "\n[t]\n=keyless\n");
  CConfigFile f(Path());
  const std::string longDefault(5000, 'd');
  const ReadCase cases[] = {
      {"s", "set", "d", 0, "value"},
      {"s", "missing", "d", 0, "d"},  // a missing key under a default: 0 and the default
      {"s", "missing", "", 1, ""},    // ... under an empty default: 1 and nothing
      {"s", "empty", "d", 1, ""},     // an empty value wins over the default
      {"nosection", "set", "d", 0, "d"},
      {"s", "long", "", 0, std::string(3000, 'x')},  // longer than the first buffer: whole
      {"s", "missing", longDefault.c_str(), 0, longDefault},
      {"t", "", "d", 0, "keyless"},   // an empty key name is a name
      {"s", "", "d", 0, "d"},         // ... and never lists the section's keys
      {"S", "SET", "d", 0, "value"},  // names match whatever the case of letters
  };
  for (const ReadCase& c : cases) {
    std::string out = "stale";
    EXPECT_EQ(f.ReadString(c.section, c.key, c.defaultText, out), c.result)
        << c.section << "/" << c.key;
    EXPECT_EQ(out, c.text) << c.section << "/" << c.key;
  }
}

TEST_F(ConfigFileTest, AMissingFileReadsAsDefaultsAndEmptyLists) {
  CConfigFile f(Path("absent.ini"));
  std::string out;
  EXPECT_EQ(f.ReadString("s", "k", "d", out), 0);
  EXPECT_EQ(out, "d");
  EXPECT_EQ(f.ReadInteger("s", "k", -5), -5);
  EXPECT_EQ(f.ReadInteger("s", "k", INT_MIN), INT_MIN);
  std::vector<std::string> list = {"stale"};
  EXPECT_EQ(f.ReadSection("s", list), 0);
  EXPECT_THAT(list, IsEmpty());
  list = {"stale"};
  EXPECT_EQ(f.ReadSections(list), 1);
  EXPECT_THAT(list, IsEmpty());
  list = {"stale"};
  EXPECT_EQ(f.ReadSectionValues("s", list), 0);
  EXPECT_THAT(list, IsEmpty());
  EXPECT_FALSE(f.ValueExists("s", "k"));
  EXPECT_FALSE(f.SectionExists("s"));
  EXPECT_EQ(f.DeleteKey("s", "k"), 0);
  EXPECT_EQ(f.EraseSection("s"), 0);
  EXPECT_EQ(f.UpdateFile(), 1) << "nothing to flush: no file";
  EXPECT_FALSE(fs::exists(Path("absent.ini"))) << "removals create nothing";
}

TEST_F(ConfigFileTest, IntegersRoundTripAsDecimalText) {
  CConfigFile f(Path());
  for (int n : {0, -1, 42, INT_MAX, INT_MIN}) {
    const std::string key = "n" + std::to_string(n);
    ASSERT_EQ(f.WriteInteger("i", key, n), 0);
    EXPECT_EQ(f.ReadInteger("i", key, 7), n);
    std::string text;
    EXPECT_EQ(f.ReadString("i", key, "", text), 0);
    EXPECT_EQ(text, std::to_string(n));
  }
  EXPECT_THAT(Get(), ::testing::HasSubstr(AsWritten("n-2147483648=-2147483648\n")));
}

TEST_F(ConfigFileTest, WritesCreateFileSectionAndKeyAndReadBack) {
  CConfigFile f(Path("new.ini"));
  EXPECT_EQ(f.WriteString("first", "a", "1"), 0);
  EXPECT_EQ(f.WriteString("first", "b", "x = y"), 0);
  EXPECT_EQ(f.WriteString("second", "c", ""), 0);
  EXPECT_EQ(f.WriteString("first", "a", "updated"), 0);
  EXPECT_EQ(Get("new.ini"), AsWritten("[first]\na=updated\nb=x = y\n[second]\nc=\n"));
  EXPECT_EQ(f.UpdateFile(), 0);
}

TEST_F(ConfigFileTest, EmptyNamesNeverStandForTheWholeSectionOrFile) {
  const std::string text = "[s]\na=1\n=keyless\nb=2\n[t]\nc=3\n";
  Put(text);
  CConfigFile f(Path());
  EXPECT_EQ(f.EraseSection(""), 0);
  EXPECT_EQ(Get(), AsWritten(text)) << "no section \"\": nothing removed";
  EXPECT_EQ(f.DeleteKey("s", ""), 0);
  EXPECT_EQ(Get(), AsWritten("[s]\na=1\nb=2\n[t]\nc=3\n")) << "only the key \"\" goes";
  std::vector<std::string> keys;
  f.ReadSection("s", keys);
  EXPECT_THAT(keys, ElementsAre("a", "b"));
  Put("top=1\n[s]\n");
  f.ReadSection("", keys);
  EXPECT_THAT(keys, ElementsAre("top"));
  Put("[s]\nk=1\n");
  f.ReadSection("", keys);
  EXPECT_THAT(keys, IsEmpty()) << "an empty section name never lists the sections";
}

TEST_F(ConfigFileTest, ListingsAndQueriesFollowTheFile) {
  Put("[Colors]\nBackground=blue\nexpr=a=b\n[empty]\n[blank]\nk=\n");
  CConfigFile f(Path());
  std::vector<std::string> list = {"stale"};
  EXPECT_EQ(f.ReadSections(list), 0);
  EXPECT_THAT(list, ElementsAre("Colors", "empty", "blank"));
  EXPECT_EQ(f.ReadSection("colors", list), 0);  // the section is found in any case
  EXPECT_THAT(list, ElementsAre("Background", "expr"));
  EXPECT_EQ(f.ReadSectionValues("COLORS", list), 0);
  EXPECT_THAT(list, ElementsAre("Background=blue", "expr=a=b"));  // one "=" more than the value
  EXPECT_EQ(f.ReadSectionValues("blank", list), 0);
  EXPECT_THAT(list, ElementsAre("k="));

  EXPECT_TRUE(f.ValueExists("colors", "Background"));
  EXPECT_FALSE(f.ValueExists("colors", "background")) << "the key name compares exactly";
  EXPECT_TRUE(f.SectionExists("colors"));
  EXPECT_FALSE(f.SectionExists("empty")) << "a section without keys counts as missing";
  EXPECT_TRUE(f.SectionExists("blank"));
  EXPECT_TRUE(f.ValueExists("blank", "k"));
}

TEST_F(ConfigFileTest, LongListingsAndValuesComeBackWhole) {
  std::string text = "[s]\n";
  std::vector<std::string> names;
  for (int i = 0; i < 5; ++i) {
    names.push_back("k" + std::to_string(i) + std::string(4000, 'x'));
    text += names.back() + "=" + std::string(3000 + i, 'v') + "\n";
  }
  names.push_back("last");
  text += "last=1\n";
  std::vector<std::string> sections;
  for (int i = 0; i < 2000; ++i) {
    sections.push_back("section number " + std::to_string(i));
    text += "[" + sections.back() + "]\nk=1\n";
  }
  Put(text);
  CConfigFile f(Path());
  std::vector<std::string> list;
  EXPECT_EQ(f.ReadSection("s", list), 0);
  EXPECT_EQ(list, names);
  EXPECT_TRUE(f.ValueExists("s", "last"));
  EXPECT_EQ(f.ReadSectionValues("s", list), 0);
  ASSERT_EQ(list.size(), names.size());
  EXPECT_EQ(list[4], names[4] + "=" + std::string(3004, 'v'));
  EXPECT_EQ(list[5], "last=1");
  EXPECT_EQ(f.ReadSections(list), 0);
  sections.insert(sections.begin(), "s");
  EXPECT_EQ(list, sections);
  EXPECT_TRUE(f.SectionExists("section number 1999"));
}

// Composed through the virtual table (ReadSection, then ReadString per key): what the
// class's own composites answer in one store call each must not differ from it.
class ThroughTheTable : public CConfigFile {
 public:
  using CConfigFile::CConfigFile;
};

// A section of `n` keys, enough for the store to look its names up in a table, each line as
// `line` makes it from the key's number.
std::string ManyKeys(int n, const std::function<std::string(int)>& line) {
  std::string text = "[s]\n";
  for (int i = 0; i < n; ++i) text += line(i);
  return text;
}

TEST_F(ConfigFileTest, OnePassCompositesAnswerAsTheComposedOnesDo) {
  const struct {
    std::string text;
    std::vector<std::string> keys;  // asked of ValueExists in section "s"
  } cases[] = {
      // Names that differ only in case: each listed, each value read by its name.
      {"[s]\nkey=1\nKEY=2\n", {"key", "KEY", "Key", "key "}},
      // Quotes and blanks come off as a read takes them; comments and lines without "="
      // are not listed, but a line without "=" still stands for its name in a read.
      {"[s]\n  k  =  \"quoted\"  \n;c=1\nbare\nbare=2\nk2=' x '\n", {"k", "bare", "c", " k"}},
      // Only the first section of a name counts; a value is read up to a zero byte.
      {std::string("[S]\na=1\n[s]\nb=2\n[s2]\nz=a\0b\n", 27), {"a", "b"}},
      {"[other]\nk=1\n", {"k", ""}},
      {"", {"k"}},
      // Every kind of line break, blank lines with blanks between entries, a last line
      // without a break, values of "=" and of blanks.
      {"[s]\r\nk = v \r\n  \r\n\t\r\nk2=w\r\n", {"k", "k2"}},
      {"[s]\rk=v\r\rk2 = 'q'\r", {"k2"}},
      {"[s]\nk==x\nj= \t\nlast=v   ", {"k", "j", "last"}},
      // Sections of many names: all different, or one repeated in other case after a line
      // without "=" that stands for it.
      {ManyKeys(
           40,
           [](int i) { return "key" + std::to_string(i) + " = v" + std::to_string(i) + "\n \n"; }),
       {"key0", "key39", "KEY7"}},
      {ManyKeys(40,
                [](int i) {
                  return i == 3    ? std::string("dup\n")
                         : i == 30 ? "DUP=late\n"
                                   : "k" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
                }),
       {"dup", "DUP", "k4"}},
      // A name that holds a zero byte is listed, and reads, as what stands before it, in a
      // small section and in a large one.
      {std::string("[s]\nk\0x=1\nj=2\nk=3\nq\0=4\n", 23), {"k", "j", "q", ""}},
      // A zero byte at every place of a value, of a name, and past the line's end.
      {ManyKeys(40,
                [](int i) {
                  std::string line = "k" + std::to_string(i) + "=" + std::string(30, 'v') + "\n";
                  line[static_cast<std::size_t>(i) % line.size()] = '\0';
                  return line;
                }),
       {"k0", "k9", "k39", "k", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Put(c.text);
    CConfigFile plain(Path());
    ThroughTheTable composed(Path());
    for (const char* section : {"s", "S", "s2", " s ", "missing"}) {
      std::vector<std::string> onePass = {"stale"}, expected;
      EXPECT_EQ(plain.ReadSectionValues(section, onePass), 0);
      EXPECT_EQ(composed.ReadSectionValues(section, expected), 0);
      EXPECT_EQ(onePass, expected) << section;
    }
    for (const std::string& key : c.keys) {
      EXPECT_EQ(plain.ValueExists("s", key), composed.ValueExists("s", key)) << key;
    }
  }
}

// Windows lists nothing of a section whose first key name is empty (it counts the listing
// as empty), so there neither that key nor the keys after it are listed.
#if !defined(_WIN32)
TEST_F(ConfigFileTest, AnEmptyKeyNameIsListedAndSoAreTheKeysAfterIt) {
  CConfigFile f(Path());
  ASSERT_EQ(f.WriteString("s", "", "v"), 0);
  ASSERT_EQ(f.WriteString("s", "a", "1"), 0);
  std::vector<std::string> list;
  EXPECT_EQ(f.ReadSection("s", list), 0);
  EXPECT_THAT(list, ElementsAre("", "a"));
  EXPECT_TRUE(f.SectionExists("s"));
  EXPECT_TRUE(f.ValueExists("s", "a"));
  EXPECT_TRUE(f.ValueExists("s", ""));
  EXPECT_EQ(f.ReadSectionValues("s", list), 0);
  EXPECT_THAT(list, ElementsAre("=v", "a=1"));

  Put("[t]\n=x\n");  // a section whose only key is "" exists
  EXPECT_TRUE(f.SectionExists("t"));
  EXPECT_EQ(f.ReadSection("t", list), 0);
  EXPECT_THAT(list, ElementsAre(""));
}
#endif

TEST_F(ConfigFileTest, RemovalsTakeTheKeyOrTheWholeSection) {
  Put("[a]\nx=1\ny=2\n[b]\nz=3\n");
  CConfigFile f(Path());
  EXPECT_EQ(f.DeleteKey("A", "X"), 0);
  EXPECT_EQ(Get(), AsWritten("[a]\ny=2\n[b]\nz=3\n"));
  EXPECT_EQ(f.EraseSection("a"), 0);
  EXPECT_EQ(Get(), AsWritten("[b]\nz=3\n"));
  EXPECT_FALSE(f.SectionExists("a"));
}

TEST_F(ConfigFileTest, InitializeAndAssignmentMovePathsWithoutFlushing) {
  Put("[s]\nk=first\n", "first.ini");
  Put("[s]\nk=second\n", "second.ini");
  CConfigFile f(Path("first.ini"));
  f.Initialize(Path("second.ini"));
  std::string value;
  f.ReadString("s", "k", "", value);
  EXPECT_EQ(value, "second");
  CConfigFile g(Path("first.ini"));
  g = f;
  g.ReadString("s", "k", "", value);
  EXPECT_EQ(value, "second");
  CConfigFile copy(g);
  copy.ReadString("s", "k", "", value);
  EXPECT_EQ(value, "second");
}

TEST_F(ConfigFileTest, AFileChangedBehindTheObjectsBackIsSeenAtTheNextCall) {
  Put("[s]\nk=1\n");
  CConfigFile f(Path());
  EXPECT_EQ(f.ReadInteger("s", "k", 0), 1);
  Put("[s]\nk=2\n");  // same size, within the same clock tick
  EXPECT_EQ(f.ReadInteger("s", "k", 0), 2);
  Put("[s]\nk=333\n[t]\n");
  EXPECT_EQ(f.ReadInteger("s", "k", 0), 333);
}

TEST_F(ConfigFileTest, UnstorableWritesFailAndLeaveTheFileAlone) {
  const std::string text = "[s]\na=1\n";
  Put(text);
  CConfigFile f(Path());
  EXPECT_EQ(f.WriteString("s", "v", "x\ny=2"), 1);
  EXPECT_EQ(f.WriteString("s", "k=x", "4"), 1);
  EXPECT_EQ(f.WriteString("s\n[t", "k", "1"), 1);
  EXPECT_EQ(Get(), text);
  CConfigFile nowhere(Path("nodir/x.ini"));
  EXPECT_EQ(nowhere.WriteString("s", "k", "v"), 1);
  EXPECT_EQ(nowhere.UpdateFile(), 1);
}

TEST_F(ConfigFileTest, SectionNamesHoldingABracketAreWrittenAndReadBack) {
  CConfigFile f(Path());
  EXPECT_EQ(f.WriteString("p]q", "k", "1"), 0);
  EXPECT_EQ(f.WriteString("t]", "k", "2"), 0);
  EXPECT_EQ(f.WriteString("t]", "j", "3"), 0);
  EXPECT_EQ(Get(), AsWritten("[p]q]\nk=1\n[t]]\nk=2\nj=3\n"));
  std::vector<std::string> list;
  EXPECT_EQ(f.ReadSections(list), 0);
  EXPECT_THAT(list, ElementsAre("p]q", "t]"));
  std::string value;
  EXPECT_EQ(f.ReadString("P]Q", "k", "", value), 0);
  EXPECT_EQ(value, "1");
  EXPECT_TRUE(f.SectionExists("t]"));
  EXPECT_FALSE(f.SectionExists("t")) << "the header reads to its last \"]\"";
  EXPECT_EQ(f.EraseSection("p]q"), 0);
  EXPECT_EQ(Get(), AsWritten("[t]]\nk=2\nj=3\n"));
}

TEST_F(ConfigFileTest, DestroyingAnObjectLeavesItsWritesInTheFile) {
  {
    CConfigFile f(Path());
    f.WriteString("s", "k", "v");
  }
  EXPECT_EQ(Get(), AsWritten("[s]\nk=v\n"));
  CConfigFile reader(Path());
  std::string value;
  EXPECT_EQ(reader.ReadString("s", "k", "", value), 0);
  EXPECT_EQ(value, "v");
}

}  // namespace
