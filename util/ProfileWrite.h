// ProfileWrite: how a write of one value changes the lines of a profile file. The store's
// writes (store/linux/ProfileSplice.h) and the in-memory editor (ProfileEditor.h) both follow
// these rules, so that a file ends byte for byte the same whichever of them sets its values.
//
// New lines take the file's own line break (its first one; LF in a file that has none), with
// one put before them when the line before has none (the file's last line). A new entry goes
// right after the last listed entry of its section, or right after the header when there is
// none (at the end of section "" for that section, which has no header); a new section, its
// header and then its entry, goes at the end of the file. An update replaces the value only.
#ifndef CONFIGFILE_UTIL_PROFILEWRITE_H
#define CONFIGFILE_UTIL_PROFILEWRITE_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/ProfileText.h"

namespace util {

// The line break that new lines of `bytes` take.
std::string_view LineBreakOf(std::string_view bytes);

// Whether lines inserted into `bytes` at `offset`, the start of a line or the end of the
// bytes, need a line break before them: the line before them has none.
bool NeedsLineBreakBefore(std::string_view bytes, std::size_t offset);

// The text of a new header line, and of a new entry line (the value quoted as it must be to
// read back exactly); line breaks not included. The names are trimmed and storable.
std::string HeaderLine(std::string_view section);
std::string EntryLine(std::string_view key, std::string_view value);

// Where a new entry of a section goes: right after its last listed entry (`afterLastListed`,
// the start of the line after it) when it has one, else right after its header (`body`),
// or for the section "" (`top`) at its end (`end`, where the first header starts).
std::size_t NewEntryOffset(bool top, std::size_t body, std::size_t end,
                           std::optional<std::size_t> afterLastListed);

// An update of an entry line: bytes [begin, begin + removed) of the line replaced by
// `inserted`.
struct ValueChange {
  std::size_t begin = 0;
  std::size_t removed = 0;
  std::string inserted;
};
// The update that makes the entry line `line` read `value` (storable); nullopt when it reads
// so already. A line without "=" gets one.
std::optional<ValueChange> PlanValueChange(const LineInfo& line, std::string_view value);

}  // namespace util

#endif  // CONFIGFILE_UTIL_PROFILEWRITE_H
