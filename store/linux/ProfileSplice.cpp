#include "store/linux/ProfileSplice.h"

#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

#include "util/ProfileText.h"
#include "util/ProfileWrite.h"

namespace store {

namespace {

// Lines to insert at `offset`: a break first when the line before has none (the file's
// last line), then each line with a break.
Splice InsertLines(std::string_view bytes, std::size_t offset,
                   std::initializer_list<std::string_view> lines, std::size_t section,
                   std::size_t sectionEnd) {
  const std::string_view eol = util::LineBreakOf(bytes);
  Splice splice{offset, 0, {}, section, sectionEnd};
  if (util::NeedsLineBreakBefore(bytes, offset)) splice.inserted += eol;
  for (std::string_view line : lines) {
    splice.inserted += line;
    splice.inserted += eol;
  }
  return splice;
}

// A change that would make the first bytes of a file without a byte order mark those of one
// (a key of those bytes put first, or the line before such a key taken out) puts a byte
// order mark before them, so that the key reads as it was written and nothing else changes.
std::optional<Splice> KeepingFirstBytes(std::string_view bytes, std::optional<Splice> splice) {
  if (!splice || splice->offset != 0 || util::ByteOrderMarkLength(bytes) != 0) return splice;
  const std::size_t length = util::kByteOrderMark.size();
  std::string head = splice->inserted.substr(0, length);
  head += bytes.substr(splice->removed, length - head.size());
  if (util::ByteOrderMarkLength(head) != 0) splice->inserted.insert(0, util::kByteOrderMark);
  return splice;
}

}  // namespace

std::optional<Splice> PlanSetValue(IndexedBytes file, std::string_view section,
                                   std::string_view key, std::string_view value) {
  const std::string_view bytes = file.bytes();
  const auto found = file.FindSection(section);
  if (!found) {
    const std::size_t count = file.sections().size();
    return InsertLines(bytes, bytes.size(),
                       {util::HeaderLine(section), util::EntryLine(key, value)}, count - 1, count);
  }
  if (const auto line = file.FindEntry(*found, key)) {
    const util::LineInfo info = util::ParseLineAt(bytes, *line);
    std::optional<util::ValueChange> change = util::PlanValueChange(info, value);
    if (!change) return std::nullopt;
    return Splice{
        *line + change->begin, change->removed, std::move(change->inserted), *found, *found + 1,
        info.hasValue};
  }
  const IndexedBytes::SectionEntries s = file.Entries(*found);
  std::optional<std::size_t> afterLastListed;
  for (std::size_t i = s.size(); i-- > 0;) {
    if (file.IsListed(s, i)) {
      afterLastListed = util::FindLineEnd(bytes, file.EntryLine(s, i)).next;
      break;
    }
  }
  const std::size_t at = util::NewEntryOffset(*found == 0, file.Body(*found),
                                              file.sections()[*found].end, afterLastListed);
  return KeepingFirstBytes(
      bytes, InsertLines(bytes, at, {util::EntryLine(key, value)}, *found, *found + 1));
}

std::optional<Splice> PlanRemoveKey(IndexedBytes file, std::string_view section,
                                    std::string_view key) {
  const std::string_view bytes = file.bytes();
  const auto found = file.FindSection(section);
  if (!found) return std::nullopt;
  const auto line = file.FindEntry(*found, key);
  if (!line) return std::nullopt;
  return KeepingFirstBytes(
      bytes, Splice{*line, util::FindLineEnd(bytes, *line).next - *line, {}, *found, *found + 1});
}

std::optional<Splice> PlanRemoveSection(IndexedBytes file, std::string_view section) {
  const std::string_view bytes = file.bytes();
  const auto found = file.FindSection(section);
  if (!found) return std::nullopt;
  const IndexedBytes::Section& s = file.sections()[*found];
  // Comment lines right above the next header, no blank line between, head that section.
  std::size_t end = s.end;
  if (*found + 1 < file.sections().size()) {
    std::optional<std::size_t> comments;
    for (std::size_t pos = file.Body(*found); pos < s.end;
         pos = util::FindLineEnd(bytes, pos).next) {
      const util::LineInfo info = util::ParseLineAt(bytes, pos);
      if (info.kind != util::LineInfo::Kind::kEntry || !info.comment) {
        comments.reset();
      } else if (!comments) {
        comments = pos;
      }
    }
    if (comments) end = *comments;
  }
  if (s.head == end) return std::nullopt;  // no line of its own: section "" at most
  // Kept comment lines now end the section before, which is read anew with it.
  const std::size_t first = end != s.end && *found > 0 ? *found - 1 : *found;
  return Splice{s.head, end - s.head, {}, first, *found + 1};
}

}  // namespace store
