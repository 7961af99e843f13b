#include "util/ProfileReader.h"

#include <cstddef>
#include <unordered_map>
#include <utility>

#include "util/NameHash.h"

namespace util {

namespace {

struct NameHasher {
  std::size_t operator()(std::string_view name) const { return NameHash(name); }
};
struct NameMatcher {
  bool operator()(std::string_view a, std::string_view b) const { return NamesEqual(a, b); }
};
// Names as a reader matches them, each with the number of the line it came first on. A name
// that repeats is one node, and the keyed hash spreads the others: no bucket grows long.
using FirstLines = std::unordered_map<std::string_view, std::size_t, NameHasher, NameMatcher>;

}  // namespace

void ReadDocument(std::string_view bytes, const std::function<void(const ReadLine&)>& visit) {
  const std::size_t start = ByteOrderMarkLength(bytes);
  bool emptyHeader = false;
  ForEachLine(bytes, start, bytes.size(), [&](const Line& line) {
    emptyHeader =
        emptyHeader || (line.info.kind == LineInfo::Kind::kHeader && line.info.name.empty());
  });
  // The lines before the first header are the section "", unless a "[]" block is.
  FirstLines sections;
  if (!emptyHeader) sections.emplace(std::string_view(), 0);
  FirstLines keys;  // of the section being read
  std::string_view section;
  bool read = !emptyHeader;  // false in a block that is not read
  std::size_t number = 0;
  ForEachLine(bytes, start, bytes.size(), [&](const Line& line) {
    ReadLine out{line, LineRole::kBlank, ++number, 0, section};
    switch (line.info.kind) {
      case LineInfo::Kind::kBlank:
        if (!read) out.role = LineRole::kUnread;
        break;
      case LineInfo::Kind::kHeader: {
        const auto [first, isNew] = sections.emplace(line.info.name, number);
        read = isNew;
        if (read) {
          section = line.info.name;
          out.section = section;
          FirstLines().swap(keys);
          out.role = LineRole::kSection;
        } else {
          out.role = LineRole::kRepeatedSection;
          out.firstNumber = first->second;
          out.section = first->first;
        }
        break;
      }
      case LineInfo::Kind::kEntry: {
        if (!read) {
          out.role = LineRole::kUnread;
          break;
        }
        const auto [first, isNew] = keys.emplace(line.info.name, number);
        if (!isNew) {
          out.role = LineRole::kRepeatedKey;
          out.firstNumber = first->second;
        } else if (line.info.comment) {
          out.role = LineRole::kComment;
        } else {
          out.role = line.info.hasValue ? LineRole::kEntry : LineRole::kNoValue;
        }
        break;
      }
    }
    visit(out);
  });
}

std::vector<DocumentEntry> DocumentEntries(std::string_view bytes) {
  std::vector<DocumentEntry> entries;
  ReadDocument(bytes, [&](const ReadLine& line) {
    if (line.role == LineRole::kEntry) {
      entries.push_back({line.section, line.line.info.name, Unquote(line.line.info.value)});
    }
  });
  return entries;
}

}  // namespace util
