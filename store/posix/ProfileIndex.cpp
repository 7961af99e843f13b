/*
 * Finds the sections and entries of a profile by name through sorted hashes, and follows an edit
 * by reading only the touched sections again. Read parses lines into sections, entries and a
 * lookup order for each section; names are not copied, so a lookup needs the very bytes the index
 * describes. An edit takes two steps: Prepare gets the new bytes while the index still describes
 * the old ones and does all that can fail, then Apply merges the result. No other change may come
 * between them, since Apply relies on the reserved room and the old section numbers.
 */
#include "store/posix/ProfileIndex.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "util/ProfileReader.h"
#include "util/ProfileText.h"

namespace store {

namespace {

// Replaces v[begin, end) by `items`.
template <typename T>
void ReplaceRange(std::vector<T>& v, std::size_t begin, std::size_t end,
                  const std::vector<T>& items) {
  // The overlap is overwritten in place and only the surplus inserted or erased: three elements
  // replaced by one means one copied, two erased. The size thus never passes the room Prepare
  // reserved.
  const std::size_t common = std::min(end - begin, items.size());
  std::copy_n(items.begin(), common, v.begin() + static_cast<std::ptrdiff_t>(begin));
  if (items.size() > common) {
    v.insert(v.begin() + static_cast<std::ptrdiff_t>(begin + common),
             items.begin() + static_cast<std::ptrdiff_t>(common), items.end());
  } else {
    v.erase(v.begin() + static_cast<std::ptrdiff_t>(begin + common),
            v.begin() + static_cast<std::ptrdiff_t>(end));
  }
}

// Narrows unchecked to the 32 bits the index stores, so a file of 4 GiB or more must be refused
// before it gets here.
std::uint32_t Offset(std::size_t n) { return static_cast<std::uint32_t>(n); }

}  // namespace

ProfileIndex::ProfileIndex(std::string_view bytes) {
  Read(bytes, util::ByteOrderMarkLength(bytes), bytes.size(), true, sections_, entries_, entryOrder_);
  SortSections();
}

// Appends what bytes[begin, end) holds, each header closing the section before it. Section offsets
// are absolute, but firstEntry counts from the start of `entries`, so Apply must rebase it after a
// partial read. Without `top`, entries ahead of the first header belong to no section and are
// skipped.
void ProfileIndex::Read(std::string_view bytes, std::size_t begin, std::size_t end, bool top,
                        std::vector<Section>& sections, std::vector<Entry>& entries,
                        std::vector<std::uint32_t>& order) const {
  Section current{};
  bool open = false;
  const auto close = [&](std::size_t at) {
    current.end = Offset(at);
    current.entryCount = Offset(entries.size() - current.firstEntry);
    const auto first = order.end() - static_cast<std::ptrdiff_t>(current.entryCount);
    const Entry* base = entries.data() + current.firstEntry;
    std::sort(first, order.end(), [base](std::uint32_t a, std::uint32_t b) {
      return base[a].hash != base[b].hash ? base[a].hash < base[b].hash : a < b;
    });
    sections.push_back(current);
  };
  if (top) {
    // Section 0 has no header line, so its head and body coincide; it exists even for an empty
    // file.
    current = Section{Offset(begin), Offset(begin), 0, util::NameHash({}), Offset(entries.size()), 0};
    open = true;
  }
  // Every line is indexed; lookups find the first of a name, as a reader does.
  util::ForEachLine(bytes, begin, end, [&](const util::Line& line) {
    const util::LineInfo& info = line.info;
    if (info.kind == util::LineInfo::Kind::kHeader) {
      if (open) close(line.begin);
      current = Section{Offset(line.begin),        Offset(line.next),      0,
                        util::NameHash(info.name), Offset(entries.size()), 0};
      open = true;
    } else if (info.kind == util::LineInfo::Kind::kEntry && open) {
      // Counted from the section's first entry, so the order stays valid when an edit elsewhere
      // moves the section's entries within entries_.
      order.push_back(Offset(entries.size() - current.firstEntry));
      const auto name = static_cast<std::size_t>(info.name.data() - bytes.data());
      // The name is kept relative to `head`, so a change in an earlier section need not touch this
      // entry. The listed flag shares the length word, and EntryName masks it off.
      entries.push_back(Entry{Offset(name - current.head),
                              Offset(info.name.size()) | (util::IsListedEntry(info) ? kListed : 0),
                              util::NameHash(info.name)});
    }
  });
  if (open) close(end);
}

void ProfileIndex::SortSections() {
  sectionOrder_.resize(sections_.size());
  for (std::size_t i = 0; i < sections_.size(); ++i) sectionOrder_[i] = Offset(i);
  // Ties keep file order, so the first of repeated sections is found, and section 0 before a
  // header with an empty name.
  std::sort(sectionOrder_.begin(), sectionOrder_.end(), [this](std::uint32_t a, std::uint32_t b) {
    return sections_[a].hash != sections_[b].hash ? sections_[a].hash < sections_[b].hash : a < b;
  });
}

std::string_view ProfileIndex::EntryName(std::string_view bytes, const Section& section,
                                         std::size_t i) const {
  const Entry& e = entries_[section.firstEntry + i];
  return bytes.substr(section.head + e.name, e.length & ~kListed);
}

bool ProfileIndex::IsListed(const Section& section, std::size_t i) const {
  return (entries_[section.firstEntry + i].length & kListed) != 0;
}

// The bound at section.head keeps the walk back from leaving the file, or entering a byte order
// mark, when the entry is on the first line.
std::uint32_t ProfileIndex::EntryLine(std::string_view bytes, const Section& section,
                                      std::size_t i) const {
  // Only blanks stand before an entry's name on its line.
  std::uint32_t line = section.head + entries_[section.firstEntry + i].name;
  while (line > section.head && util::IsBlank(bytes[line - 1])) --line;
  return line;
}

// Only the hash is stored, so the header is parsed again; section 0 is answered first because its
// head may be an ordinary entry line.
std::string_view ProfileIndex::SectionName(std::string_view bytes, std::size_t i) const {
  if (i == 0) return {};
  return util::ParseLineAt(bytes, sections_[i].head).name;
}

std::optional<std::size_t> ProfileIndex::FindSection(std::string_view bytes,
                                                     std::string_view name) const {
  const std::uint32_t hash = util::NameHash(name);
  auto it =
      std::lower_bound(sectionOrder_.begin(), sectionOrder_.end(), hash,
                       [this](std::uint32_t s, std::uint32_t h) { return sections_[s].hash < h; });
  for (; it != sectionOrder_.end() && sections_[*it].hash == hash; ++it) {
    if (util::NamesEqual(SectionName(bytes, *it), name)) return *it;
  }
  return std::nullopt;
}

// `match` can refuse a candidate without ending the search: ListsName passes over an unlisted line
// to a listed one of the same name further down. The result counts from s.firstEntry.
template <class Match>
std::optional<std::size_t> ProfileIndex::FindNamed(std::string_view bytes, const Section& s,
                                                   std::string_view name, Match match) const {
  const std::uint32_t hash = util::NameHash(name);
  const Entry* base = entries_.data() + s.firstEntry;
  const auto first = entryOrder_.begin() + s.firstEntry;
  const auto last = first + s.entryCount;
  auto it = std::lower_bound(first, last, hash,
                             [base](std::uint32_t e, std::uint32_t h) { return base[e].hash < h; });
  // In file order within one hash: the first match is the first in the file.
  for (; it != last && base[*it].hash == hash; ++it) {
    if (util::NamesEqual(EntryName(bytes, s, *it), name) && match(*it)) return *it;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> ProfileIndex::FindEntry(std::string_view bytes, std::size_t section,
                                                     std::string_view name) const {
  const Section& s = sections_[section];
  const auto found = FindNamed(bytes, s, name, [](std::size_t) { return true; });
  if (!found) return std::nullopt;
  return EntryLine(bytes, s, *found);
}

bool ProfileIndex::ListsName(std::string_view bytes, std::size_t section,
                             std::string_view name) const {
  const Section& s = sections_[section];
  return FindNamed(bytes, s, name,
                   [&](std::size_t i) { return IsListed(s, i) && EntryName(bytes, s, i) == name; })
      .has_value();
}

void ProfileIndex::ShiftSections(std::size_t from, std::int64_t delta, std::int64_t entryDelta) {
  for (std::size_t i = from; i < sections_.size(); ++i) {
    Section& s = sections_[i];
    s.head = static_cast<std::uint32_t>(s.head + delta);
    s.body = static_cast<std::uint32_t>(s.body + delta);
    s.end = static_cast<std::uint32_t>(s.end + delta);
    s.firstEntry = static_cast<std::uint32_t>(s.firstEntry + entryDelta);
  }
}

namespace {

std::int64_t SizeChange(const Splice& splice) {
  return static_cast<std::int64_t>(splice.inserted.size()) -
         static_cast<std::int64_t>(splice.removed);
}

}  // namespace

// The first section's head is at or before the edit, so it holds for old and new bytes alike; the
// end is the old head of the section after the range, moved by the size change. A valueOnly splice
// leaves the number of entries alone and needs neither reading nor room.
ProfileIndex::Pending ProfileIndex::Prepare(std::string_view bytes, Splice splice) {
  Pending pending;
  pending.splice = std::move(splice);
  const Splice& s = pending.splice;
  if (s.valueOnly) return pending;
  const bool toEnd = s.lastSection == sections_.size();
  const std::size_t begin = sections_[s.firstSection].head;
  const std::size_t end =
      toEnd ? bytes.size()
            : static_cast<std::size_t>(sections_[s.lastSection].head + SizeChange(s));
  Read(bytes, begin, end, s.firstSection == 0, pending.sections, pending.entries, pending.order);

  const std::size_t oldEntries = (toEnd ? entries_.size() : sections_[s.lastSection].firstEntry) -
                                 sections_[s.firstSection].firstEntry;
  entries_.reserve(entries_.size() - oldEntries + pending.entries.size());
  entryOrder_.reserve(entries_.capacity());
  const std::size_t sectionCount =
      sections_.size() - (s.lastSection - s.firstSection) + pending.sections.size();
  sections_.reserve(sectionCount);
  sectionOrder_.reserve(sectionCount);
  return pending;
}

void ProfileIndex::Apply(Pending&& pending) noexcept {
  const Splice& splice = pending.splice;
  const std::size_t first = splice.firstSection, last = splice.lastSection;
  const std::int64_t delta = SizeChange(splice);
  // Only names behind the value move. With "a=1\nb=2\n" and the 1 replaced by "new", offset is 2
  // and delta 2: a stays at 0, b goes from 4 to 6, and the end from 8 to 10.
  if (splice.valueOnly) {
    Section& s = sections_[first];
    const std::size_t at = splice.offset - s.head;
    for (std::size_t i = s.firstEntry; i < s.firstEntry + s.entryCount; ++i) {
      if (entries_[i].name > at)
        entries_[i].name = static_cast<std::uint32_t>(entries_[i].name + delta);
    }
    s.end = static_cast<std::uint32_t>(s.end + delta);
    ShiftSections(first + 1, delta, 0);
    return;
  }
  // Both bounds are old positions and must be taken before ShiftSections changes sections_[last];
  // that shift in turn must come before sections_ is replaced, while `last` still names the right
  // section.
  const std::size_t oldFirstEntry = sections_[first].firstEntry;
  const std::size_t oldLastEntry =
      last == sections_.size() ? entries_.size() : sections_[last].firstEntry;
  const std::int64_t entryDelta = static_cast<std::int64_t>(pending.entries.size()) -
                                  static_cast<std::int64_t>(oldLastEntry - oldFirstEntry);
  for (Section& s : pending.sections) s.firstEntry += Offset(oldFirstEntry);
  ShiftSections(last, delta, entryDelta);
  // Prepare made room: these neither allocate nor throw.
  ReplaceRange(entries_, oldFirstEntry, oldLastEntry, pending.entries);
  ReplaceRange(entryOrder_, oldFirstEntry, oldLastEntry, pending.order);

  // sectionOrder_ depends on nothing but each section's hash and place, so the same hashes in the
  // same places leave it valid and save the sort.
  bool sameNames = pending.sections.size() == last - first;
  for (std::size_t i = 0; sameNames && i < pending.sections.size(); ++i) {
    sameNames = pending.sections[i].hash == sections_[first + i].hash;
  }
  ReplaceRange(sections_, first, last, pending.sections);
  if (!sameNames) SortSections();
}

std::size_t ProfileIndex::MemoryUsed() const {
  return sections_.capacity() * sizeof(Section) + entries_.capacity() * sizeof(Entry) +
         entryOrder_.capacity() * sizeof(std::uint32_t) +
         sectionOrder_.capacity() * sizeof(std::uint32_t);
}

}  // namespace store
