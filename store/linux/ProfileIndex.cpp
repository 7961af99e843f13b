#include "store/linux/ProfileIndex.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "util/NameHash.h"
#include "util/ProfileReader.h"
#include "util/ProfileText.h"

namespace store {

namespace {

// Replaces v[begin, end) by `items`.
template <typename T>
void ReplaceRange(std::vector<T>& v, std::size_t begin, std::size_t end,
                  const std::vector<T>& items) {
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

std::uint32_t Offset(std::size_t n) { return static_cast<std::uint32_t>(n); }

// The slots of the hash table of n names: at most 4/5 of them taken (a probe that passes a
// slot reads its tag, not the name), and one always free so that every probe ends.
std::size_t TableSize(std::size_t n) { return n == 0 ? 0 : n + n / 4 + 1; }

// A section of fewer entries has no table: a look at each of its entries' lengths, a cache
// line or two, costs no more than a probe, and a table would add half to its index's size.
constexpr std::size_t kTabledEntries = 16;
std::size_t EntryTableSize(std::size_t n) { return n < kTabledEntries ? 0 : TableSize(n); }

// Where the probe for `hash` starts in a table of `size` slots: the hash scaled to the size.
// Its high bits: the keyed hash spreads names alike in all their bits, and the tag takes the low.
std::size_t Home(std::uint32_t hash, std::size_t size) {
  return static_cast<std::size_t>((std::uint64_t{hash} * size) >> 32);
}

std::size_t NextSlot(std::size_t slot, std::size_t size) { return slot + 1 == size ? 0 : slot + 1; }

// The word after a section's table: what it knows of the section's names and bytes.
constexpr std::uint32_t kDistinct = 1;  // no name repeats
constexpr std::uint32_t kZeroByte = 2;  // a byte of the section is zero

// That word of `section` in `slots`, or null when the section has no table.
template <typename Slots>
auto TableWordIn(Slots& slots, const ProfileIndex::Section& section) -> decltype(slots.data()) {
  const std::size_t size = EntryTableSize(section.entryCount);
  return size == 0 ? nullptr : slots.data() + section.firstSlot + size;
}

// The slots that a section of `count` entries takes in its index's arrays: its table and
// the table's word, or none.
std::size_t StoredSlots(std::size_t count) {
  const std::size_t size = EntryTableSize(count);
  return size == 0 ? 0 : size + 1;
}

// The tag of an entry's slot: hash bits that Home does not take its start from, above a
// position of at most kTagShift bits.
constexpr unsigned kTagShift = 24;
constexpr std::uint32_t kPositionMask = (std::uint32_t{1} << kTagShift) - 1;
bool Tagged(std::size_t entries) { return entries < kPositionMask; }
std::uint32_t Tag(std::uint32_t hash) { return (hash & 0xffu) << kTagShift; }

// Fills the free table `table` of `size` slots, at least TableSize(hashes.size()), with
// positions 0, 1, ... in this order, each at the first free slot of its probe chain, with
// its tag when `tagged`; a position whose name (nameOf) came before, ASCII case aside, is left
// out. A chain then holds other names only, which the keyed hash keeps few: a file that
// repeats one name thousands of times makes no chain of them. Whether no name repeats.
template <typename NameOf>
bool FillTable(std::uint32_t* table, std::size_t size, const std::vector<std::uint32_t>& hashes,
               bool tagged, NameOf&& nameOf) {
  const std::uint32_t positions = tagged ? kPositionMask : ~std::uint32_t{0};
  bool distinct = true;
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    const std::uint32_t tag = tagged ? Tag(hashes[i]) : 0;
    std::size_t slot = Home(hashes[i], size);
    bool repeated = false;
    for (; table[slot] != 0; slot = NextSlot(slot, size)) {
      // An equal name stands on the same probe chain, with the same tag and hash.
      const std::size_t j = (table[slot] & positions) - 1;
      if ((table[slot] & ~positions) == tag && hashes[j] == hashes[i] &&
          util::NamesEqual(nameOf(j), nameOf(i))) {
        repeated = true;
        break;
      }
    }
    if (repeated) {
      distinct = false;
    } else {
      table[slot] = Offset(i + 1) | tag;
    }
  }
  return distinct;
}

// The slots that lookups of the names in `table` pass, all together: each position's distance
// from where its probe starts, and the slot itself.
template <typename HashOf>
std::size_t ProbesOf(const std::uint32_t* table, std::size_t size, std::uint32_t positions,
                     HashOf&& hashOf) {
  std::size_t probes = 0;
  for (std::size_t slot = 0; slot < size; ++slot) {
    if (table[slot] == 0) continue;
    const std::size_t home = Home(hashOf((table[slot] & positions) - 1), size);
    probes += (slot + size - home) % size + 1;
  }
  return probes;
}

// Room for n items, grown by at least an eighth so that a file written key by key does not
// reallocate on each write.
template <typename T>
void MakeRoom(std::vector<T>& v, std::size_t n) {
  if (n > v.capacity()) v.reserve(std::max(n, v.capacity() + v.capacity() / 8));
}

// Room for more than n items, when `done` of `total` bytes gave n of them: as many as the
// rest of the bytes would give at that rate, and a little more, so that a file is reserved
// for about once, not doubled into (which leaves up to half of it unused).
template <typename T>
void Extrapolate(std::vector<T>& v, std::size_t n, std::size_t done, std::size_t total) {
  const std::size_t guess =
      done == 0 ? 0 : static_cast<std::size_t>(std::uint64_t{n} * total / done);
  v.reserve(std::max(n + n / 8 + 16, guess + guess / 64 + 16));
}

std::int64_t SizeChange(const Splice& splice) {
  return static_cast<std::int64_t>(splice.inserted.size()) -
         static_cast<std::int64_t>(splice.removed);
}

// A fresh index leaves no more than a thirty-second of its room unused: what the cache holds
// is bounded against the file's size.
template <typename T>
void ShrinkSlack(std::vector<T>& v) {
  if (v.capacity() - v.size() > v.size() / 32) v.shrink_to_fit();
}

}  // namespace

ProfileIndex::ProfileIndex(std::string_view bytes) {
  Read(bytes, util::ByteOrderMarkLength(bytes), bytes.size(), true, true, sections_, entries_,
       slots_);
  ShrinkSlack(sections_);
  IndexSections(bytes);
}

ProfileIndex::ProfileIndex(const ProfileIndex& other)
    : sections_(other.sections_),
      entries_(other.entries_),
      slots_(other.slots_),
      sectionSlots_(other.sectionSlots_) {
  // The blocks that `other` has published stay as they are: read beside its lookups.
  TakeBlocks(other.built_.load(std::memory_order_acquire));
}

ProfileIndex::ProfileIndex(ProfileIndex&& other) noexcept
    : sections_(std::move(other.sections_)),
      entries_(std::move(other.entries_)),
      slots_(std::move(other.slots_)),
      sectionSlots_(std::move(other.sectionSlots_)) {
  const util::WriterLock<util::Mutex> lock(other.reading_);
  builtRoom_ = std::move(other.builtRoom_);
  builtCount_ = std::exchange(other.builtCount_, 0);
  built_.store(other.built_.exchange(nullptr, std::memory_order_relaxed),
               std::memory_order_relaxed);
  builtBytes_.store(other.builtBytes_.exchange(0, std::memory_order_relaxed),
                    std::memory_order_relaxed);
}

ProfileIndex& ProfileIndex::operator=(ProfileIndex&& other) noexcept {
  if (this == &other) return *this;
  FreeBlocks();
  sections_ = std::move(other.sections_);
  entries_ = std::move(other.entries_);
  slots_ = std::move(other.slots_);
  sectionSlots_ = std::move(other.sectionSlots_);
  const util::WriterLock<util::Mutex> lock(reading_);
  const util::WriterLock<util::Mutex> otherLock(other.reading_);
  builtRoom_ = std::move(other.builtRoom_);
  builtCount_ = std::exchange(other.builtCount_, 0);
  built_.store(other.built_.exchange(nullptr, std::memory_order_relaxed),
               std::memory_order_relaxed);
  builtBytes_.store(other.builtBytes_.exchange(0, std::memory_order_relaxed),
                    std::memory_order_relaxed);
  return *this;
}

ProfileIndex::~ProfileIndex() { FreeBlocks(); }

void ProfileIndex::FreeBlocks() noexcept {
  const util::WriterLock<util::Mutex> lock(reading_);
  if (builtRoom_ == nullptr) return;
  for (std::size_t i = 0; i < builtCount_; ++i) {
    // Each was a unique_ptr's until published.
    std::unique_ptr<const Block> gone(builtRoom_[i].load(std::memory_order_relaxed));
  }
  builtRoom_.reset();
  builtCount_ = 0;
  built_.store(nullptr, std::memory_order_relaxed);
  builtBytes_.store(0, std::memory_order_relaxed);
}

const std::uint32_t* ProfileIndex::TableOf(const std::uint32_t* table, std::uint32_t count) {
  return EntryTableSize(count) == 0 ? nullptr : table;
}

ProfileIndex::SectionEntries ProfileIndex::Late(std::string_view bytes, std::size_t i) const {
  const Section& s = sections_[i];
  const auto view = [&s](const Block& block) {
    const auto count = Offset(block.entries.size());
    return SectionEntries(s, count, block.entries.data(), TableOf(block.slots.data(), count));
  };
  if (const std::atomic<const Block*>* built = built_.load(std::memory_order_acquire)) {
    if (const Block* block = built[i].load(std::memory_order_acquire)) return view(*block);
  }
  // One reader reads the section; one asking for it meanwhile finds it read when its turn
  // comes. Readers of sections already read do not wait.
  const util::WriterLock<util::Mutex> lock(reading_);
  if (builtRoom_ == nullptr) {
    builtRoom_ = std::make_unique<std::atomic<const Block*>[]>(sections_.size());
    for (std::size_t j = 0; j < sections_.size(); ++j) {
      builtRoom_[j].store(nullptr, std::memory_order_relaxed);
    }
    builtCount_ = sections_.size();
    built_.store(builtRoom_.get(), std::memory_order_release);
  }
  std::atomic<const Block*>& slot = builtRoom_[i];
  if (const Block* block = slot.load(std::memory_order_relaxed)) return view(*block);
  auto block = std::make_unique<Block>();
  std::vector<Section> read;
  // As a fresh index reads its lines: its header opens it (section 0 opens at its head).
  Read(bytes, s.head, s.end, i == 0, false, read, block->entries, block->slots);
  ShrinkSlack(block->entries);
  ShrinkSlack(block->slots);
  builtBytes_.fetch_add(sizeof(Block) + block->entries.capacity() * sizeof(Entry) +
                            block->slots.capacity() * sizeof(std::uint32_t),
                        std::memory_order_relaxed);
  const Block* published = block.release();
  slot.store(published, std::memory_order_release);
  return view(*published);
}

void ProfileIndex::TakeBlocks(const std::atomic<const Block*>* built) {
  if (built == nullptr) return;
  std::vector<Section> sections = sections_;
  std::vector<Entry> entries;
  std::vector<std::uint32_t> slots;
  std::vector<const Block*> blocks(sections.size(), nullptr);
  std::size_t entryCount = 0, slotCount = 0;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (sections[i].entryCount != kDeferred) {
      entryCount += sections[i].entryCount;
      slotCount += StoredSlots(sections[i].entryCount);
    } else if ((blocks[i] = built[i].load(std::memory_order_acquire)) != nullptr) {
      entryCount += blocks[i]->entries.size();
      slotCount += blocks[i]->slots.size();
    }
  }
  entries.reserve(entryCount);
  slots.reserve(slotCount);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    Section& s = sections[i];
    const auto firstEntry = Offset(entries.size()), firstSlot = Offset(slots.size());
    if (s.entryCount != kDeferred) {
      const auto from = entries_.begin() + s.firstEntry;
      entries.insert(entries.end(), from, from + s.entryCount);
      const auto at = slots_.begin() + s.firstSlot;
      slots.insert(slots.end(), at, at + static_cast<std::ptrdiff_t>(StoredSlots(s.entryCount)));
    } else if (const Block* block = blocks[i]) {
      entries.insert(entries.end(), block->entries.begin(), block->entries.end());
      slots.insert(slots.end(), block->slots.begin(), block->slots.end());
      s.entryCount = Offset(block->entries.size());
    }
    s.firstEntry = firstEntry;
    s.firstSlot = firstSlot;
  }
  sections_.swap(sections);
  entries_.swap(entries);
  slots_.swap(slots);
}

void ProfileIndex::TakeBlocks() {
  if (built_.load(std::memory_order_relaxed) == nullptr) return;
  TakeBlocks(built_.load(std::memory_order_relaxed));
  FreeBlocks();
}

void ProfileIndex::CloseSection(std::string_view bytes, Section& current, std::size_t at,
                                const std::vector<Entry>& entries,
                                std::vector<std::uint32_t>& hashes,
                                std::vector<std::uint32_t>& slots, std::vector<Section>& sections) {
  current.end = Offset(at);
  current.entryCount = Offset(hashes.size());
  current.firstSlot = Offset(slots.size());
  const std::size_t size = EntryTableSize(hashes.size());
  if (size != 0) {
    // A table is followed by its word (TableWord).
    slots.resize(slots.size() + size + 1);
    std::uint32_t* table = slots.data() + current.firstSlot;
    // One search of the section's bytes, where a look at each name would be a call a line.
    const bool zero = std::memchr(bytes.data() + current.head, '\0', at - current.head) != nullptr;
    const Entry* const first = entries.data() + current.firstEntry;
    const auto nameOf = [&](std::size_t i) {
      return bytes.substr(current.head + first[i].name, first[i].length & ~kListed);
    };
    *TableWordIn(slots, current) =
        (FillTable(table, size, hashes, Tagged(hashes.size()), nameOf) ? kDistinct : 0) |
        (zero ? kZeroByte : 0);
  }
  hashes.clear();
  sections.push_back(current);
}

void ProfileIndex::AddEntry(std::string_view bytes, const Section& current,
                            const util::LineInfo& info, std::vector<Entry>& entries,
                            std::vector<std::uint32_t>& hashes) {
  const auto name = static_cast<std::size_t>(info.name.data() - bytes.data());
  // Field by field: an Entry built whole and then copied is read back before its halves are
  // stored, a stall on every line.
  Entry& entry = entries.emplace_back();
  entry.name = Offset(name - current.head);
  entry.length = Offset(info.name.size()) | (util::IsListedEntry(info) ? kListed : 0);
  hashes.push_back(util::NameHash(info.name));
}

void ProfileIndex::ReadHeaders(std::string_view bytes, std::size_t begin, std::size_t end, bool top,
                               std::size_t entryCount, std::size_t slotCount,
                               std::vector<Section>& sections) {
  const char* const data = bytes.data();
  const auto deferred = [&](std::size_t head, std::uint32_t hash, std::uint32_t name) {
    return Section{Offset(head), 0, hash, name, Offset(entryCount), kDeferred, Offset(slotCount)};
  };
  Section current{};
  bool open = false;
  if (top) {
    current = deferred(begin, util::NameHash({}), NamePlace(0, 0));
    open = true;
  }
  // A header's line has only blanks before its "[": every "[" found, the rest of the bytes
  // passed at memchr's speed; a line that begins with one but is no header is passed whole.
  for (std::size_t at = begin; at < end;) {
    const void* found = std::memchr(data + at, '[', end - at);
    if (found == nullptr) break;
    const auto bracket = static_cast<std::size_t>(static_cast<const char*>(found) - data);
    std::size_t line = bracket;
    while (line > begin && util::IsBlank(data[line - 1])) --line;
    if (line > begin && !util::IsLineBreak(data[line - 1])) {
      at = bracket + 1;
      continue;
    }
    // The line and its kind as ForEachLine and ParseLine give them.
    const util::LineSpan span = util::FindLineEnd(bytes, line);
    const util::LineInfo info = util::ParseLine(bytes.substr(line, span.contentEnd - line));
    if (info.kind == util::LineInfo::Kind::kHeader) {
      if (open) {
        current.end = Offset(line);
        sections.push_back(current);
      }
      current = deferred(
          line, util::NameHash(info.name),
          NamePlace(static_cast<std::size_t>(info.name.data() - data) - line, info.name.size()));
      open = true;
    }
    at = span.next;
  }
  if (open) {
    current.end = Offset(end);
    sections.push_back(current);
  }
}

void ProfileIndex::Read(std::string_view bytes, std::size_t begin, std::size_t end, bool top,
                        bool deferred, std::vector<Section>& sections, std::vector<Entry>& entries,
                        std::vector<std::uint32_t>& slots) {
  if (deferred) {
    ReadHeaders(bytes, begin, end, top, entries.size(), slots.size(), sections);
    return;
  }
  std::vector<std::uint32_t> hashes;  // of the open section's entries, in file order
  Section current{};
  bool open = false;
  const auto close = [&](std::size_t at) {
    const std::size_t size = EntryTableSize(hashes.size());
    const std::size_t stored = size == 0 ? 0 : size + 1;
    if (slots.size() + stored > slots.capacity()) {
      Extrapolate(slots, slots.size() + stored, at - begin, end - begin);
    }
    CloseSection(bytes, current, at, entries, hashes, slots, sections);
  };
  if (top) {
    current = Section{
        Offset(begin), 0, util::NameHash({}), NamePlace(0, 0), Offset(entries.size()), 0, 0};
    open = true;
  }
  // Every line is indexed; lookups find the first of a name, as a reader does.
  util::ForEachLine(bytes, begin, end, [&](const util::Line& line) {
    const util::LineInfo& info = line.info;
    if (info.kind == util::LineInfo::Kind::kHeader) {
      if (open) close(line.begin);
      current =
          Section{Offset(line.begin),
                  0,
                  util::NameHash(info.name),
                  NamePlace(static_cast<std::size_t>(info.name.data() - bytes.data()) - line.begin,
                            info.name.size()),
                  Offset(entries.size()),
                  0,
                  0};
      open = true;
    } else if (info.kind == util::LineInfo::Kind::kEntry && open) {
      if (entries.size() == entries.capacity()) {
        Extrapolate(entries, entries.size(), line.begin - begin, end - begin);
      }
      AddEntry(bytes, current, info, entries, hashes);
    }
  });
  if (open) close(end);
}

bool ProfileIndex::ReadAround(std::string_view bytes, const Splice& splice,
                              std::vector<Section>& sections, std::vector<Entry>& entries,
                              std::vector<std::uint32_t>& slots) const {
  if (splice.firstSection == 0 || splice.lastSection != splice.firstSection + 1) return false;
  const Section& old = sections_[splice.firstSection];
  if (old.entryCount == kDeferred) return false;  // no entries to keep: read whole
  const std::int64_t delta = SizeChange(splice);
  const auto end = static_cast<std::size_t>(old.end + delta);
  const std::size_t changeEnd = splice.offset + splice.inserted.size();
  const char* const data = bytes.data();
  // The header line and its break lie before the change, where the bytes are as they were.
  const util::LineSpan header = util::FindLineEnd(bytes, old.head);
  if (util::EditReachesLine(header, splice.offset)) return false;
  // The lines parsed again start where the change may first change one, after the header...
  const std::size_t from = util::StartOfLinesAnEditReaches(bytes, header.next, splice.offset);
  // ...and end where a line starts both before the change and after it: after the inserted
  // lines, when the change put whole lines between two; else after the first line it leaves
  // in place; else at the section's end, which the caller's splice leaves a line's start.
  const std::size_t to = splice.removed == 0 && !splice.inserted.empty() &&
                                 splice.inserted.back() == '\n' && data[splice.offset - 1] == '\n'
                             ? changeEnd
                             : util::StartOfLinesAfterAnEdit(bytes, changeEnd, end);

  const Entry* const first = entries_.data() + old.firstEntry;
  const Entry* const last = first + old.entryCount;
  const auto byName = [](const Entry& entry, std::size_t at) { return entry.name < at; };
  // The entries of the lines before `from` stay where they are; those from `to` on (where
  // they stood before the change) move by its size.
  const Entry* const before = std::lower_bound(first, last, from - old.head, byName);
  const Entry* const after =
      std::lower_bound(first, last, static_cast<std::size_t>(to - delta) - old.head, byName);
  Section current = old;
  const std::size_t firstEntry = entries.size();
  current.firstEntry = Offset(firstEntry);
  entries.reserve(entries.size() + old.entryCount + 16);
  std::vector<std::uint32_t> hashes;
  hashes.reserve(old.entryCount + 16);
  const auto keep = [&](const Entry* e, std::int64_t by) {
    Entry& entry = entries.emplace_back(*e);
    entry.name = static_cast<std::uint32_t>(entry.name + by);
    hashes.push_back(util::NameHash(bytes.substr(old.head + entry.name, entry.length & ~kListed)));
  };
  for (const Entry* e = first; e != before; ++e) keep(e, 0);
  bool splits = false;  // a header among the lines: a section more
  util::ForEachLine(bytes, from, to, [&](const util::Line& line) {
    if (line.info.kind == util::LineInfo::Kind::kHeader) splits = true;
    if (line.info.kind == util::LineInfo::Kind::kEntry && !splits) {
      AddEntry(bytes, current, line.info, entries, hashes);
    }
  });
  if (splits) {
    entries.resize(firstEntry);
    return false;
  }
  for (const Entry* e = after; e != last; ++e) keep(e, delta);
  const std::size_t size = EntryTableSize(hashes.size());
  slots.reserve(slots.size() + (size == 0 ? 0 : size + 1));
  CloseSection(bytes, current, end, entries, hashes, slots, sections);
  return true;
}

template <typename SectionAt>
std::vector<std::uint32_t> ProfileIndex::SectionTable(std::string_view bytes, std::size_t count,
                                                      SectionAt&& sectionAt) {
  std::vector<std::uint32_t> table(TableSize(count), 0);
  const std::size_t size = table.size();
  // Of sections of one name the first is found, but section 0 comes last: a "[]" block, as
  // Windows reads it, is the section "" where a file has one.
  for (std::size_t n = 0; n < count; ++n) {
    const std::size_t i = n + 1 < count ? n + 1 : 0;
    const Section s = sectionAt(i);
    std::size_t slot = Home(s.hash, size);
    bool repeated = false;
    for (; table[slot] != 0; slot = NextSlot(slot, size)) {
      const Section other = sectionAt(table[slot] - 1);
      if (other.hash == s.hash && util::NamesEqual(NameOf(bytes, other), NameOf(bytes, s))) {
        repeated = true;  // only the first block of a name is read
        break;
      }
    }
    if (!repeated) table[slot] = Offset(i + 1);
  }
  return table;
}

bool ProfileIndex::AloneWithItsHash(std::size_t i) const {
  const std::uint32_t hash = sections_[i].hash;
  const std::size_t size = sectionSlots_.size();
  bool found = false;
  for (std::size_t slot = Home(hash, size); sectionSlots_[slot] != 0; slot = NextSlot(slot, size)) {
    const std::size_t j = sectionSlots_[slot] - 1;
    if (sections_[j].hash != hash) continue;
    if (j != i) return false;
    found = true;
  }
  return found;
}

void ProfileIndex::IndexSections(std::string_view bytes) {
  sectionSlots_ =
      SectionTable(bytes, sections_.size(), [this](std::size_t i) { return sections_[i]; });
}

std::string_view ProfileIndex::NameOf(std::string_view bytes, const Section& s) {
  if (s.name == kLongName) return util::ParseLineAt(bytes, s.head).name;
  return bytes.substr(s.head + (s.name >> kNameStartShift), s.name & kNameLengthMask);
}

std::uint32_t ProfileIndex::NamePlace(std::size_t start, std::size_t length) {
  // A section's name is found without parsing its header again, unless it stands far into
  // its header or is very long.
  return start <= kMaxNameStart && length < kNameLengthMask
             ? Offset(start << kNameStartShift | length)
             : kLongName;
}

std::uint32_t* ProfileIndex::TableWord(const Section& section) {
  return section.entryCount == kDeferred ? nullptr : TableWordIn(slots_, section);
}

bool ProfileIndex::IsRead(std::size_t i) const {
  if (sections_[i].entryCount != kDeferred) return true;
  const std::atomic<const Block*>* built = built_.load(std::memory_order_acquire);
  return built != nullptr && built[i].load(std::memory_order_acquire) != nullptr;
}

std::string_view ProfileIndex::SectionName(std::string_view bytes, std::size_t i) const {
  return NameOf(bytes, sections_[i]);
}

std::size_t ProfileIndex::SectionProbes() const {
  return ProbesOf(sectionSlots_.data(), sectionSlots_.size(), ~std::uint32_t{0},
                  [&](std::size_t i) { return sections_[i].hash; });
}

std::size_t ProfileIndex::EntryProbes(std::string_view bytes, std::size_t section) const {
  const SectionEntries s = EntriesOf(bytes, section);
  const std::size_t size = EntryTableSize(s.size());
  return ProbesOf(s.table_, size, Tagged(s.size()) ? kPositionMask : ~std::uint32_t{0},
                  [&](std::size_t i) { return util::NameHash(EntryName(bytes, s, i)); });
}

std::size_t ProfileIndex::Body(std::string_view bytes, std::size_t i) const {
  return i == 0 ? sections_[0].head : util::FindLineEnd(bytes, sections_[i].head).next;
}

std::optional<std::size_t> ProfileIndex::FindSection(std::string_view bytes,
                                                     std::string_view name) const {
  const std::uint32_t hash = util::NameHash(name);
  const std::size_t size = sectionSlots_.size();
  for (std::size_t slot = Home(hash, size); sectionSlots_[slot] != 0; slot = NextSlot(slot, size)) {
    const std::size_t i = sectionSlots_[slot] - 1;
    if (sections_[i].hash == hash && util::NamesEqual(SectionName(bytes, i), name)) return i;
  }
  return std::nullopt;
}

template <typename Visit>
bool ProfileIndex::VisitNamed(std::string_view bytes, const SectionEntries& s,
                              std::string_view name, Visit&& visit) {
  const Entry* base = s.entries_;
  const auto named = [&](std::size_t i) {
    return (base[i].length & ~kListed) == name.size() &&
           util::NamesEqual(bytes.substr(s.head_ + base[i].name, name.size()), name);
  };
  const std::size_t size = EntryTableSize(s.count_);
  if (size == 0) {
    for (std::size_t i = 0; i < s.count_; ++i) {
      if (named(i) && visit(i)) return true;
    }
    return false;
  }
  // The first entry of each name stands in the table; later ones of the name, where a name
  // repeats at all, are found after it in file order.
  const std::uint32_t* table = s.table_;
  const std::uint32_t hash = util::NameHash(name);
  const bool tagged = Tagged(s.count_);
  const std::uint32_t tag = tagged ? Tag(hash) : 0;
  const std::uint32_t positions = tagged ? kPositionMask : ~std::uint32_t{0};
  for (std::size_t slot = Home(hash, size); table[slot] != 0; slot = NextSlot(slot, size)) {
    if ((table[slot] & ~positions) != tag) continue;
    const std::size_t first = (table[slot] & positions) - 1;
    if (!named(first)) continue;
    if (visit(first)) return true;
    if ((table[size] & kDistinct) != 0) return false;
    for (std::size_t i = first + 1; i < s.count_; ++i) {
      if (named(i) && visit(i)) return true;
    }
    return false;
  }
  return false;
}

std::optional<std::uint32_t> ProfileIndex::FindEntry(std::string_view bytes, std::size_t section,
                                                     std::string_view name) const {
  const SectionEntries s = EntriesOf(bytes, section);
  std::optional<std::uint32_t> line;
  VisitNamed(bytes, s, name, [&](std::size_t i) {
    line = EntryLine(bytes, s, i);
    return true;
  });
  return line;
}

bool ProfileIndex::NamesDistinct(const SectionEntries& s) {
  return s.table_ != nullptr && (s.table_[EntryTableSize(s.count_)] & kDistinct) != 0;
}

bool ProfileIndex::MayHoldZeroBytes(std::string_view bytes, const SectionEntries& s) {
  if (s.table_ != nullptr) return (s.table_[EntryTableSize(s.count_)] & kZeroByte) != 0;
  // A small section has no word to say it: its few lines are looked through.
  return std::memchr(bytes.data() + s.head_, '\0', s.end_ - s.head_) != nullptr;
}

std::optional<std::size_t> ProfileIndex::FirstNamed(std::string_view bytes, std::size_t section,
                                                    std::string_view name) const {
  std::optional<std::size_t> first;
  VisitNamed(bytes, EntriesOf(bytes, section), name, [&](std::size_t i) {
    first = i;
    return true;
  });
  return first;
}

bool ProfileIndex::ListsName(std::string_view bytes, std::size_t section,
                             std::string_view name) const {
  const SectionEntries s = EntriesOf(bytes, section);
  if (VisitNamed(bytes, s, name,
                 [&](std::size_t i) { return IsListed(s, i) && EntryName(bytes, s, i) == name; })) {
    return true;
  }
  if (!MayHoldZeroBytes(bytes, s)) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (IsListed(s, i) && util::UpToZeroByte(EntryName(bytes, s, i)) == name) return true;
  }
  return false;
}

void ProfileIndex::ShiftSections(std::size_t from, std::int64_t delta, std::int64_t entryDelta,
                                 std::int64_t slotDelta) {
  for (std::size_t i = from; i < sections_.size(); ++i) {
    Section& s = sections_[i];
    s.head = static_cast<std::uint32_t>(s.head + delta);
    s.end = static_cast<std::uint32_t>(s.end + delta);
    s.firstEntry = static_cast<std::uint32_t>(s.firstEntry + entryDelta);
    s.firstSlot = static_cast<std::uint32_t>(s.firstSlot + slotDelta);
  }
}

namespace {

// Compared a page at a time, as memcmp runs fastest, then byte by byte inside the page
// that differs.
constexpr std::size_t kCompareBlock = 4096;

std::size_t CommonPrefix(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t at = 0;
  while (at + kCompareBlock <= n && std::memcmp(a.data() + at, b.data() + at, kCompareBlock) == 0) {
    at += kCompareBlock;
  }
  while (at < n && a[at] == b[at]) ++at;
  return at;
}

std::size_t CommonSuffix(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t at = 0;  // bytes alike at the ends
  while (at + kCompareBlock <= n &&
         std::memcmp(a.data() + a.size() - at - kCompareBlock,
                     b.data() + b.size() - at - kCompareBlock, kCompareBlock) == 0) {
    at += kCompareBlock;
  }
  while (at < n && a[a.size() - 1 - at] == b[b.size() - 1 - at]) ++at;
  return at;
}

}  // namespace

std::optional<ProfileIndex::Pending> ProfileIndex::PrepareChange(std::string_view bytes,
                                                                 Splice difference) {
  return PrepareChange(bytes, std::move(difference), SectionNames::kIndex, true);
}

std::optional<ProfileIndex::Pending> ProfileIndex::PrepareChange(std::string_view bytes,
                                                                 Splice difference,
                                                                 SectionNames names,
                                                                 bool deferred) {
  // Nothing is known to stay as it was where a byte order mark may come or go.
  if (util::EditReachesByteOrderMark(difference.offset)) return std::nullopt;
  // The sections re-read start at a header line (or the file's start) wholly before the
  // change, so that it reads as it did...
  std::size_t first = FirstSectionAfter(difference.offset) - 1;
  if (first > 0) {
    if (util::EditReachesLine(util::FindLineEnd(bytes, sections_[first].head), difference.offset)) {
      --first;
    }
  }
  // ...and end at a header line whose line break before it is past the change, so that it
  // still starts a line.
  const std::size_t changeEnd = difference.offset + difference.removed;
  const std::size_t last = FirstSectionAfter(changeEnd);
  if (first == 0 && last == sections_.size()) return std::nullopt;
  difference.firstSection = first;
  difference.lastSection = last;
  return Prepare(bytes, std::move(difference), names, deferred);
}

std::size_t ProfileIndex::FirstSectionAfter(std::size_t at) const {
  return static_cast<std::size_t>(
      std::upper_bound(sections_.begin(), sections_.end(), at,
                       [](std::size_t offset, const Section& s) { return offset < s.head; }) -
      sections_.begin());
}

std::optional<std::size_t> ProfileIndex::ValueChangeIn(std::string_view bytes, std::size_t offset,
                                                       std::string_view gone,
                                                       std::string_view inserted) const {
  // A change before the first line (in a byte order mark) is none of an entry's.
  if (offset < sections_.front().head) return std::nullopt;
  const std::size_t section = FirstSectionAfter(offset) - 1;
  const Section& s = sections_[section];
  if (s.entryCount == kDeferred) return std::nullopt;  // read again when first used, then
  const Entry* const begin = entries_.data() + s.firstEntry;
  const Entry* const end = begin + s.entryCount;
  // The last entry whose name starts before the change...
  const Entry* e =
      std::upper_bound(begin, end, offset - s.head,
                       [](std::size_t at, const Entry& entry) { return at < entry.name; });
  if (e == begin || (e[-1].length & kListed) == 0) return std::nullopt;
  // ...is listed, and its line stays that entry, under its name.
  const std::size_t line = EntryLine(bytes, SectionEntries(s, s.entryCount, begin, nullptr),
                                     static_cast<std::size_t>(e - 1 - begin));
  if (!util::EditKeepsLineKind(bytes.substr(line, offset - line), gone, inserted)) {
    return std::nullopt;
  }
  return section;
}

bool ProfileIndex::TakeChange(std::string_view old, std::string_view now) {
  TakeBlocks();
  const std::size_t prefix = CommonPrefix(old, now);
  if (prefix == old.size() && prefix == now.size()) return true;
  const std::size_t commonEnd = CommonSuffix(old.substr(prefix), now.substr(prefix));
  // What differs: bytes [offset, offset + removed) of those indexed, `inserted` in their
  // place. The bytes indexed, as pieces are taken: `now`'s before `offset`, `old`'s moved by
  // `shift` from there on.
  std::size_t offset = prefix;
  std::size_t removed = old.size() - commonEnd - prefix;
  std::string_view inserted = now.substr(prefix, now.size() - commonEnd - prefix);
  std::int64_t shift = 0;
  // Until the last piece is taken, the sections after a piece stand where `old` has them, not
  // where their names are in `now`: the sections' table is made at the end, when a piece
  // changed a name.
  bool namesChanged = false;
  const auto take = [&](Splice splice) {
    std::string_view gone = old.substr(
        static_cast<std::size_t>(static_cast<std::int64_t>(splice.offset) - shift), splice.removed);
    // A piece ends at a header, and what it changes may end well before: the lines alike
    // at its end are no part of it.
    const std::size_t alike = CommonSuffix(gone, splice.inserted);
    gone.remove_suffix(alike);
    splice.removed -= alike;
    splice.inserted.resize(splice.inserted.size() - alike);
    if (const auto section = ValueChangeIn(now, splice.offset, gone, splice.inserted)) {
      splice.firstSection = *section;
      splice.lastSection = *section + 1;
      splice.valueOnly = true;
      Apply(Prepare(now, std::move(splice)));
      return true;
    }
    // Another program's change: its sections are read when first used.
    auto pending = PrepareChange(
        now, std::move(splice), namesChanged ? SectionNames::kLeave : SectionNames::kCompare, true);
    if (!pending) return false;
    namesChanged = namesChanged || pending->namesChanged;
    Apply(std::move(*pending));
    return true;
  };
  const auto done = [&] {
    if (namesChanged) IndexSections(now);
    return true;
  };
  // A bound on the pieces, so that a file changed all over costs a few searches at most.
  for (int pieces = 0; pieces < 16; ++pieces) {
    // The first header whose line break before it lies inside the change...
    const std::size_t next = FirstSectionAfter(offset);
    if (next == sections_.size() || sections_[next].head > offset + removed) break;
    const std::size_t head = sections_[next].head - 1;  // its line break
    const auto oldHead = static_cast<std::size_t>(static_cast<std::int64_t>(head) - shift);
    const std::string_view line =
        old.substr(oldHead, util::FindLineEnd(old, oldHead + 1).next - oldHead);
    // ...found, break and line, among the new bytes: the stretch before it is one piece of
    // the change, what differs after it the rest.
    const std::size_t found = inserted.find(line);
    if (found == std::string_view::npos) break;
    if (!take(Splice{offset, head - offset, std::string(inserted.substr(0, found)), 0, 0, false})) {
      return false;
    }
    const std::size_t at = offset + found;
    shift += static_cast<std::int64_t>(at) - static_cast<std::int64_t>(head);
    // From `at` on, the bytes indexed are old's from oldHead on.
    const std::size_t oldChangeEnd = old.size() - commonEnd;
    const std::size_t same =
        CommonPrefix(old.substr(oldHead, oldChangeEnd - oldHead), inserted.substr(found));
    offset = at + same;
    removed = oldChangeEnd - oldHead - same;
    inserted.remove_prefix(found + same);
    if (removed == 0 && inserted.empty()) return done();
  }
  return take(Splice{offset, removed, std::string(inserted), 0, 0, false}) && done();
}

ProfileIndex::Pending ProfileIndex::Prepare(std::string_view bytes, Splice splice) {
  return Prepare(bytes, std::move(splice), SectionNames::kIndex, false);
}

ProfileIndex::Pending ProfileIndex::Prepare(std::string_view bytes, Splice splice,
                                            SectionNames names, bool deferred) {
  TakeBlocks();
  Pending pending;
  pending.splice = std::move(splice);
  // A section not read has no entries to shift: it is read again.
  if (pending.splice.valueOnly && sections_[pending.splice.firstSection].entryCount == kDeferred) {
    pending.splice.valueOnly = false;
  }
  const Splice& s = pending.splice;
  if (s.valueOnly) {
    // Whether its section holds a zero byte now: its bytes are looked through only when one
    // was there, which the old value may have taken away, and the new value brings none.
    const Section& section = sections_[s.firstSection];
    const std::uint32_t* word = TableWord(section);
    pending.zeroByte =
        word != nullptr &&
        (std::memchr(s.inserted.data(), '\0', s.inserted.size()) != nullptr ||
         ((*word & kZeroByte) != 0 &&
          std::memchr(bytes.data() + section.head, '\0',
                      static_cast<std::size_t>(section.end + SizeChange(s) - section.head)) !=
              nullptr));
    return pending;
  }
  const bool toEnd = s.lastSection == sections_.size();
  // The top of the file is read as a fresh index reads it: a change there may have made its
  // first bytes a byte order mark, or unmade one.
  const std::size_t begin =
      s.firstSection == 0 ? util::ByteOrderMarkLength(bytes) : sections_[s.firstSection].head;
  const std::size_t end =
      toEnd ? bytes.size()
            : static_cast<std::size_t>(sections_[s.lastSection].head + SizeChange(s));
  // One section whose lines alone changed has only those lines parsed.
  if (!ReadAround(bytes, s, pending.sections, pending.entries, pending.slots)) {
    Read(bytes, begin, end, s.firstSection == 0, deferred, pending.sections, pending.entries,
         pending.slots);
  }

  const std::size_t oldEntries = (toEnd ? entries_.size() : sections_[s.lastSection].firstEntry) -
                                 sections_[s.firstSection].firstEntry;
  const std::size_t oldSlots = (toEnd ? slots_.size() : sections_[s.lastSection].firstSlot) -
                               sections_[s.firstSection].firstSlot;
  MakeRoom(entries_, entries_.size() - oldEntries + pending.entries.size());
  MakeRoom(slots_, slots_.size() - oldSlots + pending.slots.size());
  const std::size_t sectionCount =
      sections_.size() - (s.lastSection - s.firstSection) + pending.sections.size();
  MakeRoom(sections_, sectionCount);

  if (names == SectionNames::kLeave) return pending;
  // The sections' table stays as it is when each section read again has the hash it had and
  // had it alone: it is in the table at its place, as before, and no other name moves.
  bool sameNames = pending.sections.size() == s.lastSection - s.firstSection;
  for (std::size_t i = 0; sameNames && i < pending.sections.size(); ++i) {
    sameNames = pending.sections[i].hash == sections_[s.firstSection + i].hash &&
                AloneWithItsHash(s.firstSection + i);
  }
  pending.namesChanged = !sameNames;
  if (!sameNames && names == SectionNames::kIndex) {
    // Made here, where the new bytes are at hand and a failure leaves the index as it was.
    const std::size_t first = s.firstSection, added = pending.sections.size();
    const std::size_t after = s.lastSection - first;
    const std::int64_t delta = SizeChange(s);
    pending.sectionSlots = SectionTable(bytes, sectionCount, [&](std::size_t i) {
      if (i < first) return sections_[i];
      if (i < first + added) return pending.sections[i - first];
      Section moved = sections_[i - added + after];
      moved.head = static_cast<std::uint32_t>(moved.head + delta);
      return moved;
    });
    pending.newSectionTable = true;
  }
  return pending;
}

void ProfileIndex::Apply(Pending&& pending) noexcept {
  // Sections read since Prepare are read again: their places change.
  FreeBlocks();
  const Splice& splice = pending.splice;
  const std::size_t first = splice.firstSection, last = splice.lastSection;
  const std::int64_t delta = SizeChange(splice);
  if (splice.valueOnly) {
    Section& s = sections_[first];
    const std::size_t at = splice.offset - s.head;
    for (std::size_t i = s.firstEntry; i < s.firstEntry + s.entryCount; ++i) {
      if (entries_[i].name > at)
        entries_[i].name = static_cast<std::uint32_t>(entries_[i].name + delta);
    }
    s.end = static_cast<std::uint32_t>(s.end + delta);
    if (std::uint32_t* word = TableWord(s)) {
      *word = pending.zeroByte ? *word | kZeroByte : *word & ~kZeroByte;
    }
    ShiftSections(first + 1, delta, 0, 0);
    return;
  }
  const bool toEnd = last == sections_.size();
  const std::size_t oldFirstEntry = sections_[first].firstEntry;
  const std::size_t oldLastEntry = toEnd ? entries_.size() : sections_[last].firstEntry;
  const std::size_t oldFirstSlot = sections_[first].firstSlot;
  const std::size_t oldLastSlot = toEnd ? slots_.size() : sections_[last].firstSlot;
  const std::int64_t entryDelta = static_cast<std::int64_t>(pending.entries.size()) -
                                  static_cast<std::int64_t>(oldLastEntry - oldFirstEntry);
  const std::int64_t slotDelta = static_cast<std::int64_t>(pending.slots.size()) -
                                 static_cast<std::int64_t>(oldLastSlot - oldFirstSlot);
  for (Section& s : pending.sections) {
    s.firstEntry += Offset(oldFirstEntry);
    s.firstSlot += Offset(oldFirstSlot);
  }
  ShiftSections(last, delta, entryDelta, slotDelta);
  // Prepare made room: these neither allocate nor throw.
  ReplaceRange(entries_, oldFirstEntry, oldLastEntry, pending.entries);
  ReplaceRange(slots_, oldFirstSlot, oldLastSlot, pending.slots);

  ReplaceRange(sections_, first, last, pending.sections);
  if (pending.newSectionTable) sectionSlots_.swap(pending.sectionSlots);
}

std::size_t ProfileIndex::MemoryUsed() const {
  const bool built = built_.load(std::memory_order_relaxed) != nullptr;
  return sections_.capacity() * sizeof(Section) + entries_.capacity() * sizeof(Entry) +
         slots_.capacity() * sizeof(std::uint32_t) +
         sectionSlots_.capacity() * sizeof(std::uint32_t) +
         (built ? sections_.size() * sizeof(std::atomic<const Block*>) : 0) +
         builtBytes_.load(std::memory_order_relaxed);
}

}  // namespace store
