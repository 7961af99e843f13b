// The reader: which lines of a document are found, and what the others are to a reader; and
// that its walk of lines ends each line where FindLineEnd does, whatever mix of breaks.
#include "util/ProfileReader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/FormatPieces.h"

namespace util {
namespace {

std::string Entries(std::string_view bytes) {
  std::string shown;
  for (const DocumentEntry& e : DocumentEntries(bytes)) {
    shown +=
        "[" + std::string(e.section) + "]" + std::string(e.key) + "=" + std::string(e.value) + ";";
  }
  return shown;
}

TEST(ProfileReader, FindsTheFirstOfEachSectionAndKey) {
  const struct {
    const char* document;
    const char* entries;
  } cases[] = {
      {"a=1\n[]\nb=2\n", "[]b=2;"},  // a "[]" block is the section "", as on Windows
      {"a=1\n[ ]\nb=2\n[s]\nc=3\n[]\nd=4\n", "[]b=2;[s]c=3;"},
      {"a=1\n[s]\nc=3\n", "[]a=1;[s]c=3;"},  // without one, the lines before the first header
      {"[]\nb=2\n", "[]b=2;"},
      {"[S]\nk=1\n[s]\nk=2\nj=3\n", "[S]k=1;"},  // a repeated section's lines are not read
      {"[s]\nk=1\nK=2\n", "[s]k=1;"},
      {"[s]\nk\nk=2\n", ""},  // "k" without "=" is found first, and has no value
      {"[s]\n;k=1\nk=\"2 \"\n", "[s]k=2 ;"},
      {"\xEF\xBB\xBF[s]\r\nk = 'v' \r\n[t]\rx=1", "[s]k=v;[t]x=1;"},
      {"[s]\nk=1\n[t]\n[S]\nk=2\n[t]\nj=1\n", "[s]k=1;"},
  };
  for (const auto& c : cases) EXPECT_EQ(Entries(c.document), c.entries) << c.document;
}

TEST(ProfileReader, TellsEachLineItsRole) {
  const std::string document = "a=1\n\n[]\nb=2\n[s]\nk\n;c\nk=2\n[S]\nx=1\n[t]\nm=1\n[ ]\nz=1\n";
  struct Seen {
    LineRole role;
    std::size_t number, first;
    std::string section;
  };
  std::vector<Seen> seen;
  ReadDocument(document, [&](const ReadLine& l) {
    seen.push_back({l.role, l.number, l.firstNumber, std::string(l.section)});
  });
  const std::vector<Seen> expected = {
      {LineRole::kUnread, 1, 0, ""},  // the "[]" block is the section ""
      {LineRole::kUnread, 2, 0, ""},       {LineRole::kSection, 3, 0, ""},
      {LineRole::kEntry, 4, 0, ""},        {LineRole::kSection, 5, 0, "s"},
      {LineRole::kNoValue, 6, 0, "s"},     {LineRole::kComment, 7, 0, "s"},
      {LineRole::kRepeatedKey, 8, 6, "s"}, {LineRole::kRepeatedSection, 9, 5, "s"},
      {LineRole::kUnread, 10, 0, "s"},     {LineRole::kSection, 11, 0, "t"},
      {LineRole::kEntry, 12, 0, "t"},      {LineRole::kRepeatedSection, 13, 3, ""},
      {LineRole::kUnread, 14, 0, "t"},
  };
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].role, expected[i].role) << "line " << i + 1;
    EXPECT_EQ(seen[i].number, expected[i].number) << "line " << i + 1;
    EXPECT_EQ(seen[i].first, expected[i].first) << "line " << i + 1;
    EXPECT_EQ(seen[i].section, expected[i].section) << "line " << i + 1;
  }
}

// Files of LF, CRLF and lone CR breaks mixed, "\r\r\n" and "\n\r" among them, with and
// without a last break: every line of every stretch of whole lines ends where FindLineEnd
// ends it, and FindLineEnd ends each line, from every offset, at its first break.
TEST(ProfileReader, WalksLinesOfEveryMixOfBreaksAsFindLineEndDoes) {
  const std::vector<std::string> pieces = test_pieces::FormatPieces({"a", "b", "\r\n", "\n\r"});
  std::mt19937 random(17);
  for (int file = 0; file < 3000; ++file) {
    std::string bytes;
    const std::size_t size = random() % (file < 1000 ? 12 : 200);
    for (std::size_t i = 0; i < size; ++i) bytes += pieces[random() % pieces.size()];
    for (std::size_t at = 0; at <= bytes.size(); ++at) {
      std::size_t end = at;
      while (end < bytes.size() && bytes[end] != '\n' && bytes[end] != '\r') ++end;
      const std::size_t next = end == bytes.size()                  ? end
                               : bytes.compare(end, 2, "\r\n") == 0 ? end + 2
                                                                    : end + 1;
      const LineSpan span = FindLineEnd(bytes, at);
      ASSERT_EQ(span.contentEnd, end) << file << " at " << at;
      ASSERT_EQ(span.next, next) << file << " at " << at;
    }
    std::vector<std::size_t> starts{0};
    while (starts.back() < bytes.size()) starts.push_back(FindLineEnd(bytes, starts.back()).next);
    const std::size_t from = random() % starts.size();
    const std::size_t to = from + random() % (starts.size() - from);
    std::size_t line = from;
    ForEachLine(bytes, starts[from], starts[to], [&](const Line& l) {
      ASSERT_LT(line, to) << file;
      const LineSpan span = FindLineEnd(bytes, starts[line]);
      EXPECT_EQ(l.begin, starts[line]) << file;
      EXPECT_EQ(l.contentEnd, span.contentEnd) << file;
      EXPECT_EQ(l.next, span.next) << file;
      EXPECT_EQ(l.info.name, ParseLineAt(bytes, l.begin).name) << file;
      ++line;
    });
    ASSERT_EQ(line, to) << file;
  }
}

}  // namespace
}  // namespace util
