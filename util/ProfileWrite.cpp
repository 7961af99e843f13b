/*
 * Computes the text and byte offsets of an edit and leaves applying them to the caller; new
 * entries and updates both encode their value with EncodeValue.
 */
#include "util/ProfileWrite.h"

namespace util {

std::string_view LineBreakOf(std::string_view bytes) {
  const std::size_t at = bytes.find_first_of("\r\n");
  if (at == std::string_view::npos || bytes[at] == '\n') return "\n";
  // A CR as the very last byte counts as a break by itself.
  return at + 1 < bytes.size() && bytes[at + 1] == '\n' ? "\r\n" : "\r";
}

bool NeedsLineBreakBefore(std::string_view bytes, std::size_t offset) {
  // The first test keeps offset - 1 from wrapping at 0, and adds no blank line after a byte order
  // mark.
  return offset > ByteOrderMarkLength(bytes) && !IsLineBreak(bytes[offset - 1]);
}

std::string HeaderLine(std::string_view section) {
  std::string line;
  line.reserve(section.size() + 2);
  line += '[';
  line += section;
  line += ']';
  return line;
}

std::string EntryLine(std::string_view key, std::string_view value) {
  std::string line(key);
  line += '=';
  line += EncodeValue(value);
  return line;
}

std::size_t NewEntryOffset(bool top, std::size_t body, std::size_t end,
                           std::optional<std::size_t> afterLastListed) {
  if (afterLastListed) return *afterLastListed;
  return top ? end : body;
}

std::optional<ValueChange> PlanValueChange(const LineInfo& line, std::string_view value) {
  // Compared unquoted, so a difference in quotes alone is no change; without "=" even an empty
  // value is one.
  if (line.hasValue && Unquote(line.value) == value) return std::nullopt;
  ValueChange change{line.valueBegin, line.valueEnd - line.valueBegin, EncodeValue(value)};
  if (!line.hasValue) change.inserted.insert(0, 1, '=');
  return change;
}

}  // namespace util
