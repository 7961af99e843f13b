/*
 * Plans an edit of a profile as one replaced byte range plus the range of sections it touches,
 * changing neither bytes nor index. The planners look names up in an index that must describe the
 * same bytes, and return nullopt when there is nothing to change. ApplySplice then builds the new
 * text, which ProfileIndex::Prepare takes together with the splice.
 */
#include "store/posix/ProfileSplice.h"

#include <initializer_list>

#include "util/ProfileText.h"

namespace store {

namespace {

// The first break decides for the whole file: "a\r\nb\n" gives "\r\n", and a file without any
// break gets "\n".
std::string_view LineBreakOf(std::string_view bytes) {
  const std::size_t at = bytes.find_first_of("\r\n");
  if (at == std::string_view::npos || bytes[at] == '\n') return "\n";
  return at + 1 < bytes.size() && bytes[at + 1] == '\n' ? "\r\n" : "\r";
}

// Lines to insert at `offset`: a break first when the line before has none (the file's
// last line), then each line with a break.
Splice InsertLines(std::string_view bytes, std::size_t offset,
                   std::initializer_list<std::string_view> lines, std::size_t section,
                   std::size_t sectionEnd) {
  const std::string_view eol = LineBreakOf(bytes);
  Splice splice{offset, 0, {}, section, sectionEnd};
  // At the very start, or right behind a byte order mark, no line stands before, so no break is
  // needed and bytes[offset - 1] is not read.
  if (offset > util::ByteOrderMarkLength(bytes) && !util::IsLineBreak(bytes[offset - 1])) {
    splice.inserted += eol;
  }
  for (std::string_view line : lines) {
    splice.inserted += line;
    splice.inserted += eol;
  }
  return splice;
}

std::string EntryText(std::string_view key, std::string_view value) {
  std::string line(key);
  line += '=';
  line += util::EncodeValue(value);
  return line;
}

}  // namespace

std::optional<Splice> PlanSetValue(std::string_view bytes, const ProfileIndex& index,
                                   std::string_view section, std::string_view key,
                                   std::string_view value) {
  const auto found = index.FindSection(bytes, section);
  if (!found) {
    const std::size_t count = index.sections().size();
    const std::string header = "[" + std::string(section) + "]";
    // The last existing section is read again too, since an added break for its last line moves
    // its end.
    return InsertLines(bytes, bytes.size(), {header, EntryText(key, value)}, count - 1, count);
  }
  if (const auto line = index.FindEntry(bytes, *found, key)) {
    const util::LineInfo info = util::ParseLineAt(bytes, *line);
    // An equal value is left as written, with whatever quotes it has.
    if (info.hasValue && util::Unquote(info.value) == value) return std::nullopt;
    Splice splice{*line + info.valueBegin,
                  info.valueEnd - info.valueBegin,
                  util::EncodeValue(value),
                  *found,
                  *found + 1,
                  info.hasValue};
    // A line without "=" gets one along with its value; the splice is then not valueOnly, so the
    // section is indexed anew.
    if (!info.hasValue) splice.inserted.insert(0, 1, '=');
    return splice;
  }
  const ProfileIndex::Section& s = index.sections()[*found];
  // A new key goes below the last listed entry. Without one it goes right under the header, or to
  // the end of section 0.
  std::size_t offset = *found == 0 ? s.end : index.Body(bytes, *found);
  for (std::size_t i = s.entryCount; i-- > 0;) {
    if (index.IsListed(s, i)) {
      offset = util::FindLineEnd(bytes, index.EntryLine(bytes, s, i)).next;
      break;
    }
  }
  return InsertLines(bytes, offset, {EntryText(key, value)}, *found, *found + 1);
}

// Removes the whole line with its break, but only the first of a repeated key: "a=1\na=2\n" keeps
// "a=2".
std::optional<Splice> PlanRemoveKey(std::string_view bytes, const ProfileIndex& index,
                                    std::string_view section, std::string_view key) {
  const auto found = index.FindSection(bytes, section);
  if (!found) return std::nullopt;
  const auto line = index.FindEntry(bytes, *found, key);
  if (!line) return std::nullopt;
  return Splice{*line, util::FindLineEnd(bytes, *line).next - *line, {}, *found, *found + 1};
}

std::optional<Splice> PlanRemoveSection(std::string_view bytes, const ProfileIndex& index,
                                        std::string_view section) {
  const auto found = index.FindSection(bytes, section);
  if (!found) return std::nullopt;
  const ProfileIndex::Section& s = index.sections()[*found];
  // Comment lines right above the next header, no blank line between, head that section.
  std::size_t end = s.end;
  if (*found + 1 < index.sections().size()) {
    std::optional<std::size_t> comments;
    for (std::size_t pos = index.Body(bytes, *found); pos < s.end;
         pos = util::FindLineEnd(bytes, pos).next) {
      const util::LineInfo info = util::ParseLineAt(bytes, pos);
      if (info.kind != util::LineInfo::Kind::kEntry || !info.comment) {
        comments.reset();
      } else if (!comments) {
        comments = pos;
      }
    }
    // In "[a]\nx=1\n; b\n[b]\n", removing a stops at 8 instead of 12, so "; b" stays above [b] and
    // falls to section 0, which is therefore the first one read again.
    if (comments) end = *comments;
  }
  if (s.head == end) return std::nullopt;  // no line of its own: section "" at most
  // Kept comment lines now end the section before, which is read anew with it.
  const std::size_t first = end != s.end && *found > 0 ? *found - 1 : *found;
  return Splice{s.head, end - s.head, {}, first, *found + 1};
}

// The result is a separate string, so it may be assigned to the one that `bytes` views.
std::string ApplySplice(std::string_view bytes, const Splice& splice) {
  std::string result;
  result.reserve(bytes.size() - splice.removed + splice.inserted.size());
  result.append(bytes.substr(0, splice.offset));
  result.append(splice.inserted);
  result.append(bytes.substr(splice.offset + splice.removed));
  return result;
}

}  // namespace store
