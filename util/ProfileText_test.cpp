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

// The name of an entry ends at its first "=", wherever in the line that stands (names are
// searched eight bytes at a time), also beside the bytes nearest to "=" and its high-bit twin.
TEST(ProfileText, AnEntrysNameEndsAtItsFirstEquals) {
  for (std::size_t length = 1; length <= 20; ++length) {
    for (std::size_t at = 0; at <= length; ++at) {
      for (const char other : {'k', '<', '>', '\xbc', '\xbd', '\x01'}) {
        std::string line(length, other);
        if (at < length) line[at] = '=';
        if (at + 2 < length) line[at + 2] = '=';
        SCOPED_TRACE(testing::Message() << "length " << length << ", = at " << at << ", beside "
                                        << static_cast<int>(static_cast<unsigned char>(other)));
        const LineInfo info = ParseLine(line);
        ASSERT_EQ(info.kind, LineInfo::Kind::kEntry);
        EXPECT_EQ(info.hasValue, at < length);
        EXPECT_EQ(info.name, std::string_view(line).substr(0, at));
        if (at < length) {
          EXPECT_EQ(info.value, std::string_view(line).substr(at + 1));
        }
      }
    }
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

// Names match, and hash alike, when they differ only in the case of ASCII letters, at every
// place of a name of any length (both work on eight bytes at a time): names that differ only
// in the 0x20 bit of some other byte (the neighbours of the letters, bytes above 0x7F) neither
// match nor hash alike. Under a fixed key, in 64 bits: no chance collision fails the test.
TEST(ProfileText, NamesHashAlikeExactlyWhenTheyMatch) {
  const SipKey key{0x0706050403020100u, 0x0f0e0d0c0b0a0908u};
  for (std::size_t length = 1; length <= 17; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        std::string name(length, 'k');
        name[at] = static_cast<char>(byte);
        std::string other = name;
        other[at] = static_cast<char>(byte ^ 0x20);
        SCOPED_TRACE(testing::Message()
                     << "length " << length << ", byte " << byte << " at " << at);
        const bool letter = (byte | 0x20) >= 'a' && (byte | 0x20) <= 'z';
        EXPECT_EQ(NamesEqual(name, other), letter);
        EXPECT_EQ(FoldedNameHash(key, name) == FoldedNameHash(key, other), letter);
        if (letter) {
          EXPECT_EQ(NameHash(name), NameHash(other));
        }
        other[at] = static_cast<char>(byte ^ 0x01);  // never the same letter in another case
        EXPECT_FALSE(NamesEqual(name, other));
      }
    }
  }
  EXPECT_NE(FoldedNameHash(key, "ab"), FoldedNameHash(key, std::string("ab\0", 3)));
}

}  // namespace
}  // namespace util
