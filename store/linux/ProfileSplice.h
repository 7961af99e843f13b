// ProfileSplice: the smallest change of a file's bytes that makes it read as a write asks,
// leaving every other line byte for byte as it was.
//
// A set-value follows the rules of util/ProfileWrite.h (where new lines go, their line break,
// the quoting of values), which the tool's in-memory merge follows too. Removing a section
// takes its header and every line up to the next header, except a block of comment lines
// that stands right above that header, with no blank line between: such a block heads the
// next section, and stays.
#ifndef CONFIGFILE_STORE_PROFILESPLICE_H
#define CONFIGFILE_STORE_PROFILESPLICE_H

#include <optional>
#include <string>
#include <string_view>

#include "store/linux/ProfileIndex.h"

namespace store {

// Each takes the file's bytes with their index and trimmed names; the write's inputs are
// storable (ProfileText.h). nullopt: the file reads as asked already.
std::optional<Splice> PlanSetValue(IndexedBytes file, std::string_view section,
                                   std::string_view key, std::string_view value);
std::optional<Splice> PlanRemoveKey(IndexedBytes file, std::string_view section,
                                    std::string_view key);
std::optional<Splice> PlanRemoveSection(IndexedBytes file, std::string_view section);

// `bytes` changed by `splice`, as a `Bytes` (a std::string, or util::AlignedBytes for the
// cache).
template <typename Bytes = std::string>
Bytes ApplySplice(std::string_view bytes, const Splice& splice) {
  Bytes result;
  result.reserve(bytes.size() - splice.removed + splice.inserted.size());
  result.append(bytes.substr(0, splice.offset));
  result.append(splice.inserted);
  result.append(bytes.substr(splice.offset + splice.removed));
  return result;
}

}  // namespace store

#endif  // CONFIGFILE_STORE_PROFILESPLICE_H
