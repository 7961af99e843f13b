// ProfileReader: a profile document as a reader of this library takes it, line by line.
// The store's index, and the tool's merge and lint, all read documents through it, so that
// they find the same entries.
//
// What a reader finds: of sections with one name (ASCII case aside) only the first header's
// lines are read; the section "" is the first "[]" block, as Windows reads it, or, in a file
// without one, the lines before the first header (which a file with one does not read);
// within a section the first entry line of a name is the one found (also when it has no "=",
// and so no value), later ones are not; a comment (";" first) is never listed.
#ifndef CONFIGFILE_UTIL_PROFILEREADER_H
#define CONFIGFILE_UTIL_PROFILEREADER_H

#include <cstddef>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

#include "util/ProfileText.h"

namespace util {

// One line of a document: where it stands in the bytes and how it reads.
struct Line {
  std::size_t begin;       // its first byte
  std::size_t contentEnd;  // where its line break starts (or the bytes end)
  std::size_t next;        // the first byte of the next line
  LineInfo info;           // its spans point into the bytes
};

// Calls visit(const Line&) for each line of bytes [begin, end), in order; `begin` is the
// start of a line, `end` the start of a line or the end of the bytes. Inline: the index
// runs it over every byte of a file it reads. The lines end as FindLineEnd says; a line's
// end is found with memchr for "\n", before the next "\r", which one memchr finds for many
// lines (for all of them in a range of LF breaks). Neither search goes past `end`: a
// section read again is searched, not the rest of the file.
template <typename Visit>
void ForEachLine(std::string_view bytes, std::size_t begin, std::size_t end, Visit&& visit) {
  const char* const data = bytes.data();
  const std::size_t size = bytes.size();
  std::size_t cr = 0;  // the next "\r" at or after `begin`, or `end`; stale while cr < begin
  bool crKnown = false;
  while (begin < end) {
    if (!crKnown || cr < begin) {
      const void* found = std::memchr(data + begin, '\r', end - begin);
      cr =
          found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - data) : end;
      crKnown = true;
    }
    // Only the last line of the bytes may lack a break.
    LineSpan span{end, end};
    if (const void* lf = std::memchr(data + begin, '\n', cr - begin)) {
      span.contentEnd = static_cast<std::size_t>(static_cast<const char*>(lf) - data);
      span.next = span.contentEnd + 1;
    } else if (cr < end) {
      span.contentEnd = cr;
      span.next = cr + 1 < size && data[cr + 1] == '\n' ? cr + 2 : cr + 1;
    }
    visit(Line{begin, span.contentEnd, span.next,
               ParseLine(bytes.substr(begin, span.contentEnd - begin))});
    begin = span.next;
  }
}

// What a line is to a reader.
enum class LineRole {
  kBlank,            // empty, or blanks only
  kSection,          // the first header of its name: the lines up to the next header are read
  kRepeatedSection,  // a header of a name that came before: its block is not read
  kUnread,           // any other line in a block not read (a repeated section's; the lines
                     // before the first header, where a "[]" block is the section "")
  kEntry,            // a name=value line, the first of its name in its section: found, listed
  kNoValue,          // a line without "=", the first of its name: found, with no value
  kComment,          // ";" first, the first of its name: never listed
  kRepeatedKey,      // an entry line whose name came before in its section: never found
};

// One line as a reader takes it.
struct ReadLine {
  Line line;
  LineRole role;
  std::size_t number;  // from 1, the line after a byte order mark first
  // kRepeatedSection, kRepeatedKey: the number of the line that came first with the name.
  std::size_t firstNumber;
  // The section the line is in, as its first header spells it ("" before any header).
  std::string_view section;
};

// Calls `visit` for every line of `bytes` (after any byte order mark), in order.
void ReadDocument(std::string_view bytes, const std::function<void(const ReadLine&)>& visit);

// An entry that a reader finds with a value: its section as first spelled, its name, and
// its value with the quotes off. The spans point into the document.
struct DocumentEntry {
  std::string_view section;
  std::string_view key;
  std::string_view value;
};

// The entries of `bytes` that a reader finds with a value, in file order.
std::vector<DocumentEntry> DocumentEntries(std::string_view bytes);

}  // namespace util

#endif  // CONFIGFILE_UTIL_PROFILEREADER_H
