// The text rules: how a header line reads, and that every section name a write accepts reads
// back from the header the store writes for it.
#include "util/ProfileText.h"

#include <gtest/gtest.h>

#include <string>

namespace util {
namespace {

TEST(ProfileText, AHeaderReadsToTheLastBracketOfItsLine) {
  const struct {
    const char* line;
    LineInfo::Kind kind;
    const char* name;
  } cases[] = {
      {"[p]q]", LineInfo::Kind::kHeader, "p]q"},
      {"[t]]", LineInfo::Kind::kHeader, "t]"},
      {"[]]", LineInfo::Kind::kHeader, "]"},
      {"  [ a ] junk", LineInfo::Kind::kHeader, "a"},
      {"[a] ; c ] d", LineInfo::Kind::kHeader, "a] ; c"},
      {"[[x]", LineInfo::Kind::kHeader, "[x"},
      {"[]", LineInfo::Kind::kHeader, ""},
      {"[b", LineInfo::Kind::kEntry, "[b"},
      {"]a[", LineInfo::Kind::kEntry, "]a["},
  };
  for (const auto& c : cases) {
    const LineInfo info = ParseLine(c.line);
    EXPECT_EQ(info.kind, c.kind) << c.line;
    EXPECT_EQ(info.name, c.name) << c.line;
  }
}

TEST(ProfileText, EverySectionNameAWriteAcceptsReadsBackFromItsHeader) {
  // Names as the store gets them: blanks around a caller's name are off already.
  for (const char* name : {"p]q", "t]", "]", "]]", "[x", "[x]", "a ] b", "a]b]c", ";s", "=", "#",
                           "\"q\"", "a\tb", ""}) {
    ASSERT_TRUE(IsStorableSection(name)) << name;
    const std::string header = "[" + std::string(name) + "]";
    const LineInfo info = ParseLine(header);
    EXPECT_EQ(info.kind, LineInfo::Kind::kHeader) << header;
    EXPECT_EQ(info.name, name) << header;
  }
  for (const char* name : {"a\nb", "a\rb", "s\r\n[t", "\n"}) {
    EXPECT_FALSE(IsStorableSection(name)) << "a line break ends the header";
  }
}

}  // namespace
}  // namespace util
