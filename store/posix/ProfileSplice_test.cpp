// What removing a section takes from a file, and what it leaves: the comment block that heads
// the next section stays. (ProfileIndex_test checks the index after every kind of edit.)
#include "store/posix/ProfileSplice.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each case indexes a text, plans the removal of one section, applies the plan and compares every
// byte left, line breaks included. Comments directly above a header go with that header; a blank
// line, a key or any other line in between leaves them to the section before.
TEST(ProfileSplice, RemovingASectionKeepsTheCommentsThatHeadTheNextOne) {
  const struct {
    const char* name;
    const char* before;
    // The name "" stands for the lines above the first header: removing it takes "k=1" but leaves
    // the byte order mark and "; c".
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
    const auto splice = store::PlanRemoveSection(c.before, index, c.section);
    // A missing plan ends the whole test here, since the next line dereferences it; a wrong result
    // lets the later cases run.
    ASSERT_TRUE(splice) << c.name;
    EXPECT_EQ(store::ApplySplice(c.before, *splice), c.after) << c.name;
  }
}

// The only line above "[a]" heads that section, so nothing is left to remove; RewriteLocked takes
// such an empty plan as done and does not write.
TEST(ProfileSplice, SectionEmptyOfAllButItsHeadingCommentsIsNoChange) {
  const std::string bytes = "; about a\n[a]\nx=1\n";
  const store::ProfileIndex index(bytes);
  EXPECT_FALSE(store::PlanRemoveSection(bytes, index, ""));
}

}  // namespace
