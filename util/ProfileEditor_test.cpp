// The editor against the library's own writes: each document of the table is written to a
// file and given the same set-values through CConfigFile, one write each; the editor's bytes
// must equal the file's, byte for byte. (ProfileSplice_test checks it against the store's
// planning on random documents.)
#include "util/ProfileEditor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "configfile/ConfigFile.h"
#include "tests/support/TestFiles.h"

namespace util {
namespace {

// One write, its fields passed in this order both to CConfigFile::WriteString and to SetValue. An
// empty section means the section "", not a missing argument.
struct Set {
  std::string section, key, value;
};

// The sets of a case run in order on one file and one editor, so each one meets what the earlier
// ones left; reordering them tests something else.
struct Case {
  const char* name;
  std::string document;
  std::vector<Set> sets;
};

TEST(ProfileEditor, LeavesTheBytesThatOneWriteEachLeaves) {
  // A std::string rather than a literal, so that + joins it to the literals in the table.
  const std::string bom = "\xEF\xBB\xBF";
  // In "no line break at the end, new section first" the order of writes is not the order of
  // lines. The new c=3 of [s] and the appended [t] both stand at offset 7, the end of the
  // document, and Bytes sorts added lines before appended ones, then by group. The result is [s],
  // k=1, c=3, [t], b=2, d=4, f=6, [u], e=5, with a line break put after k=1 first.
  const Case cases[] = {
      {"update, add after the last listed entry, new section",
       "[s]\nk=old\nj=1\n; tail\n\n[t]\n",
       {{"s", "k", "new"}, {"s", "n", "1"}, {"u", "x", "y"}, {"t", "a", "b"}, {"s", "m", "2"}}},
      {"CRLF", "[s]\r\nk=1\r\n[t]\r\nx=1\r\n", {{"s", "k", "2"}, {"s", "a", "1"}, {"n", "q", "v"}}},
      {"lone CR", "[s]\rk=1\r", {{"s", "a", " spaced "}, {"n", "b", ""}}},
      {"BOM, keys before any header",
       bom + "top=1\n[s]\nk=1\n",
       {{"", "top", "2"}, {"", "new", "3"}, {"s", "k", "\"q\""}}},
      {"section \"\" without entries: before the first header",
       bom + "; c\n\n[s]\nk=1\n",
       {{"", "a", "1"}, {"", "b", "2"}, {"s", "k", "1"}}},
      {"the first header at the top", "[s]\nk=1\n", {{"", "a", "1"}, {"", "b", "2"}}},
      {"repeated sections and \"[]\"",
       "a=1\n[s]\nk=1\n[]\nb=2\n[S]\nk=2\nz=3\n",
       {{"", "b", "9"}, {"S", "z", "9"}, {"s", "K", "x"}, {"", "c", "1"}}},
      {"repeated keys, comments and lines without \"=\"",
       "[s]\nk=1\nk=2\n;k=3\nbare\n; c\n",
       {{"s", "k", "x"}, {"s", "n", "1"}, {"s", "bare", "v"}, {"s", "m", "2"}}},
      {"a line without \"=\" listed by its write, in section \"\"",
       "x\n\n[s]\n",
       {{"", "x", "1"}, {"", "y", "2"}}},
      {"a line without \"=\" after added ones",
       "[s]\na=1\n\nbare  \n",
       {{"s", "n", "1"}, {"s", "bare", "v"}, {"s", "m", "2"}}},
      {"values changed again and again",
       "[s]\nk =  old  \nj=\n",
       {{"s", "k", ""}, {"s", "k", "x"}, {"s", "j", " a "}, {"s", "j", "b"}, {"s", "k", "x"}}},
      {"no line break at the end", "[s]\nk=1", {{"s", "a", "1"}, {"t", "b", "2"}, {"s", "c", "3"}}},
      {"no line break at the end, new section first",
       "[s]\nk=1",
       {{"t", "b", "2"}, {"s", "c", "3"}, {"t", "d", "4"}, {"u", "e", "5"}, {"t", "f", "6"}}},
      {"a header without a line break", "top=1\n[s]", {{"s", "a", "1"}, {"s", "b", "2"}}},
      {"an empty file", "", {{"", "a", "1"}, {"s", "k", "v"}, {"", "b", "2"}, {"S", "j", "w"}}},
      {"only a byte order mark", bom, {{"", "a", "1"}, {"s", "k", "v"}}},
      {"lone CR breaks, blank LF lines after the last entry",
       "[s]\rk=1\r\n\n\n[t]\rx=1\r\n\n",
       {{"s", "a", "1"},
        {"s", "b", "2"},
        {"s", "c", "3"},
        {"s", "d", "4"},
        {"t", "y", "2"},
        {"t", "z", "3"},
        {"t", "w", "4"},
        {"u", "q", "5"},
        {"t", "v", "6"}}},
      // Such a key first in the file gets a byte order mark before it, and reads as written.
      {"a key that starts with a byte order mark, first in the file",
       "[s]\nk=1\n",
       {{"", bom + "k", "1"}, {"", "k", "2"}, {"", bom + "k", "3"}}},
      {"a key that starts with a byte order mark, after another",
       "[s]\nk=1\n",
       {{"", "a", "1"}, {"", bom + "k", "2"}, {"", bom + "k", "3"}}},
      {"names in another case, \"]\" in a section name",
       "[Sec]\nKey=1\n",
       {{"sec", "key", "2"}, {"SEC", "new", "3"}, {"p]q", "k", "1"}, {"P]Q", "j", "2"}}},
      {"a value read as given already",
       "[s]\nk=\"v\"\nj='  '\n",
       {{"s", "k", "v"}, {"s", "j", "  "}}},
  };
  test_files::TempDir dir;
  ASSERT_TRUE(dir.ok());
  int n = 0;
  for (const Case& c : cases) {
    // A path of its own for each case, so that none starts from the bytes another left.
    const std::string path = dir.Path("case" + std::to_string(n++) + ".ini");
    ASSERT_TRUE(test_files::WriteFile(path, c.document));
    CConfigFile file(path);
    ProfileEditor editor(c.document);
    for (const Set& set : c.sets) {
      // Stops the whole test on a failed write: the file would lack a set that the editor has, and
      // the comparison below would mean nothing.
      ASSERT_EQ(file.WriteString(set.section, set.key, set.value), 0) << c.name;
      // A key set twice is changed in the text its earlier edit holds, not in the document's line
      // again.
      editor.SetValue(set.section, set.key, set.value);
    }
    // Compared once, after the last set, so a mismatch names the case but not the set that caused
    // it; the cases after it still run.
    EXPECT_EQ(editor.Bytes(), test_files::ReadFile(path)) << c.name;
  }
}

// With no edits the loop in Bytes has nothing to place, and its last append copies the document
// whole. Line breaks are put in only around added lines, so a missing one at the end stays missing
// and mixed ones stay mixed.
TEST(ProfileEditor, WithoutWritesGivesTheDocumentBack) {
  for (const std::string document : {"", "\xEF\xBB\xBF", "[s]\r\nk=1", "a\rb\n\nc"}) {
    EXPECT_EQ(ProfileEditor(document).Bytes(), document);
  }
}

}  // namespace
}  // namespace util
