// What removing a section takes from a file, and what it leaves: the comment block that heads
// the next section stays. That the tool's in-memory editor sets values as these writes do.
// (ProfileIndex_test checks the index after every kind of edit.)
#include "store/linux/ProfileSplice.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>

#include "util/ProfileEditor.h"

namespace {

TEST(ProfileSplice, RemovingASectionKeepsTheCommentsThatHeadTheNextOne) {
  const struct {
    const char* name;
    const char* before;
    const char* section;
    const char* after;
  } cases[] = {
      {"comment right above the next header", "[a]\nx=1\n; about b\n[b]\ny=2\n", "a",
       "; about b\n[b]\ny=2\n"},
      {"a block of comments, CRLF", "[a]\r\nx=1\r\n; b:\r\n  ; more\r\n[b]\r\n", "a",
       "; b:\r\n  ; more\r\n[b]\r\n"},
      {"comments after a blank line", "[a]\nx=1\n; end of a\n\n; about b\n[b]\n", "a",
       "; about b\n[b]\n"},
      {"a blank line before the header: the comment is a's", "[a]\nx=1\n; end of a\n\n[b]\n", "a",
       "[b]\n"},
      {"a key between comment and header", "[a]\n; c\nx=1\n[b]\n", "a", "[b]\n"},
      {"a line without \"=\" between", "[a]\n; c\nbare\n[b]\n", "a", "[b]\n"},
      {"\"#\" is no comment", "[a]\n# c\n[b]\n", "a", "[b]\n"},
      {"a section of comments only", "[a]\n; c\n[b]\n", "a", "; c\n[b]\n"},
      {"the last section takes its comments", "[b]\ny=2\n[a]\nx=1\n; end\n", "a", "[b]\ny=2\n"},
      {"a middle section", "[c]\nz=3\n[a]\nx=1\n; b\n[b]\n", "a", "[c]\nz=3\n; b\n[b]\n"},
      {"section \"\" keeps the comments above the first header", "\xEF\xBB\xBFk=1\n; c\n[a]\n", "",
       "\xEF\xBB\xBF; c\n[a]\n"},
      {"lone CR breaks", "[a]\rx=1\r; b\r[b]\r", "a", "; b\r[b]\r"},
  };
  for (const auto& c : cases) {
    const store::ProfileIndex index(c.before);
    const auto splice = store::PlanRemoveSection(store::IndexedBytes(c.before, index), c.section);
    ASSERT_TRUE(splice) << c.name;
    EXPECT_EQ(store::ApplySplice(c.before, *splice), c.after) << c.name;
  }
}

TEST(ProfileSplice, SectionEmptyOfAllButItsHeadingCommentsIsNoChange) {
  const std::string bytes = "; about a\n[a]\nx=1\n";
  const store::ProfileIndex index(bytes);
  EXPECT_FALSE(store::PlanRemoveSection(store::IndexedBytes(bytes, index), ""));
}

// A document of every kind of line, each line ended by a break of its own (a file's first
// break is the one new lines take, and a lone CR joins an LF after it), or by none at the end.
std::string RandomDocument(std::mt19937& random) {
  static const char* const kLines[] = {"[s]",     "[S]",     "[t]",    "[]",   "[ u ]", "k=1",
                                       " K = 2 ", "j=\"q\"", "bare",   "k",    "; c",   ";k=3",
                                       "",        "  ",      "=empty", "x = y"};
  static const char* const kBreaks[] = {"\n", "\r\n", "\r", "\n", "\n"};
  std::string bytes = random() % 5 == 0 ? "\xEF\xBB\xBF" : "";
  const int lines = static_cast<int>(random() % 14);
  for (int i = 0; i < lines; ++i) {
    bytes += kLines[random() % std::size(kLines)];
    if (i + 1 < lines || random() % 3 != 0) bytes += kBreaks[random() % std::size(kBreaks)];
  }
  return bytes;
}

TEST(ProfileSplice, TheEditorSetsValuesAsTheWritesDo) {
  static const char* const kSections[] = {"", "s", "S", "t", "u", "new", "NEW", "p]q"};
  static const char* const kKeys[] = {"k", "K", "j", "bare", "", "x", "n", "m"};
  static const char* const kValues[] = {"1", "", " spaced ", "\"q\"", "'", "v=w"};
  std::mt19937 random(1717);
  for (int file = 0; file < 2000; ++file) {
    std::string bytes = RandomDocument(random);
    const std::string original = bytes;
    store::ProfileIndex index(bytes);
    util::ProfileEditor editor(bytes);
    std::string sets;
    for (int write = 0; write < 10; ++write) {
      const char* section = kSections[random() % std::size(kSections)];
      const char* key = kKeys[random() % std::size(kKeys)];
      const char* value = kValues[random() % std::size(kValues)];
      sets += std::string(" [") + section + "]" + key + "=" + value;
      if (const auto splice =
              store::PlanSetValue(store::IndexedBytes(bytes, index), section, key, value)) {
        bytes = store::ApplySplice(bytes, *splice);
        index.Apply(index.Prepare(bytes, *splice));
      }
      editor.SetValue(section, key, value);
      ASSERT_EQ(editor.Bytes(), bytes) << "document: " << original << "\nsets:" << sets;
    }
  }
}

}  // namespace
