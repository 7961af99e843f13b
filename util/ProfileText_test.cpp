// The text rules: how a header line reads, that every section name a write accepts reads
// back from the header the store writes for it, which bytes have a meaning, and which edits
// leave a line the same kind of line.
#include "util/ProfileText.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

#include "tests/support/FormatPieces.h"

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

// How `text` reads, by every rule that looks at its bytes other than the case of names and
// the digits of integers.
std::string Reading(std::string_view text) {
  const LineSpan span = FindLineEnd(text, 0);
  const LineInfo info = ParseLine(text.substr(0, span.contentEnd));
  const auto at = [&](std::string_view part) { return part.data() - text.data(); };
  std::ostringstream out;
  out << ByteOrderMarkLength(text) << ' ' << UpToZeroByte(text).size() << ' ' << span.contentEnd
      << ' ' << span.next << ' ' << static_cast<int>(info.kind) << ' ' << at(info.name) << ' '
      << info.name.size() << ' ' << info.hasValue << info.comment << ' ' << info.valueBegin << ' '
      << info.valueEnd << ' ' << Unquote(info.value).size() << ' ' << DefaultText(text).size()
      << ' ' << EncodeValue(text).size() << ' ' << IsStorableSection(text) << IsStorableKey(text)
      << IsStorableValue(text);
  return out.str();
}

// Every byte outside kSignificantBytes reads as a letter does wherever it stands, and every
// byte of the list changes how some line reads: a byte that the format comes to give a
// meaning fails this until the list, which the index's rules and the random tests use,
// names it.
TEST(ProfileText, TheSignificantBytesAreThoseThatChangeHowALineReads) {
  // "@" stands for the byte tried.
  const char* const shapes[] = {"@",      " @ ",   "@=@", "@x@",       "[@]",       "[@",
                                "@]",     ";@=@",  "=@",  "@@@",       "x@ =",      "@\nx",
                                "x@\r\n", "\"@\"", "'@'", "@\xBB\xBF", "\xEF@\xBF", "\xEF\xBB@"};
  const auto filled = [](std::string shape, char byte) {
    for (char& c : shape) c = c == '@' ? byte : c;
    return shape;
  };
  for (int byte = 0; byte < 256; ++byte) {
    const char b = static_cast<char>(byte);
    const bool significant = kSignificantBytes.find(b) != std::string_view::npos;
    bool differs = false;
    for (const char* shape : shapes) {
      const std::string text = filled(shape, b);
      if (Reading(text) == Reading(filled(shape, 'a'))) continue;
      differs = true;
      EXPECT_TRUE(significant) << "byte " << byte << " changes how " << testing::PrintToString(text)
                               << " reads";
    }
    EXPECT_EQ(differs, significant) << "byte " << byte;
  }
}

// An edit that EditKeepsLineKind passes leaves the line the same kind of line, with the same
// name at the same place, the same "=" and comment mark, in lines and edits of every
// significant byte; and it passes the edits of a value that a reader's writes make.
TEST(ProfileText, AnEditThatKeepsALinesKindKeepsItsKindAndName) {
  const struct {
    const char* before;
    const char* removed;
    const char* inserted;
    bool keeps;
  } cases[] = {
      {"k=", "", "1", true},   {"k = 1", "1", "22", true}, {" k=", "v", "", true},
      {";c=", "", "x", true},  {"k=", "1", "\n", false},   {"k=1", "", "\r", false},
      {"[k=", "", "]", false}, {"k", "", "=1", false},     {" ", "", "k", false},
      {"", "", "k=1", false},  {"k=1\r", "", "\n", false}, {"  [k]=", "", "1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EditKeepsLineKind(c.before, c.removed, c.inserted), c.keeps)
        << c.before << " | " << c.removed << " | " << c.inserted;
  }
  const std::vector<std::string> pieces = test_pieces::FormatPieces({"a", "b", "k=v", "[a]"});
  std::mt19937 random(29);
  const auto text = [&](std::size_t n) {
    std::string t;
    while (n-- > 0) t += pieces[random() % pieces.size()];
    return t;
  };
  int kept = 0;
  for (int round = 0; round < 200000; ++round) {
    const std::string line = text(random() % 8);
    const std::size_t at = random() % (line.size() + 1);
    const std::size_t removed = std::min<std::size_t>(random() % 4, line.size() - at);
    const std::string inserted = text(random() % 3);
    const std::string_view before = std::string_view(line).substr(0, at);
    if (!EditKeepsLineKind(before, std::string_view(line).substr(at, removed), inserted)) continue;
    ++kept;
    std::string edited = line;
    edited.replace(at, removed, inserted);
    SCOPED_TRACE(testing::PrintToString(line) + " into " + testing::PrintToString(edited));
    const LineInfo was = ParseLineAt(line, 0), is = ParseLineAt(edited, 0);
    ASSERT_EQ(is.kind, was.kind);
    ASSERT_EQ(is.name.data() - edited.data(), was.name.data() - line.data());
    ASSERT_EQ(is.name, was.name);
    ASSERT_EQ(is.hasValue, was.hasValue);
    ASSERT_EQ(is.comment, was.comment);
    ASSERT_EQ(FindLineEnd(edited, 0).next == edited.size(),
              FindLineEnd(line, 0).next == line.size())
        << "the line stays the last or stays followed by another";
  }
  EXPECT_GT(kept, 10000);
}

}  // namespace
}  // namespace util
