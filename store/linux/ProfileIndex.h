// ProfileIndex: where the sections and entries of one profile file stand in its bytes, so
// that a name is found without reading the file through. Compact records of 32-bit offsets;
// files of 2 GiB and more are not indexed. Bytes read from a file have only their headers
// found at first (a search for "[", at memory speed); each section's entries are read when a
// lookup first needs them, so that a file changed throughout costs what its one section
// asked for costs.
#ifndef CONFIGFILE_STORE_PROFILEINDEX_H
#define CONFIGFILE_STORE_PROFILEINDEX_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/Mutex.h"
#include "util/ProfileText.h"
#include "util/ThreadAnnotations.h"

namespace store {

// The largest file the index can describe.
constexpr std::size_t kMaxIndexedSize = std::numeric_limits<std::int32_t>::max();

// Bytes [offset, offset + removed) of a file replaced by `inserted`, a change that lies
// within sections [firstSection, lastSection) of the index of the old bytes.
struct Splice {
  std::size_t offset = 0;
  std::size_t removed = 0;
  std::string inserted;
  std::size_t firstSection = 0;
  std::size_t lastSection = 0;
  // The change replaces the value of one entry that has "=" and nothing else: no line,
  // name or header changes, so the index only shifts.
  bool valueOnly = false;
};

// The records, all of 32-bit words:
// - Section (sections_, in file order): its bytes [head, end), its name's hash and place, its
//   entries [firstEntry, firstEntry + entryCount) in entries_ and its table at firstSlot.
//   `name` packs where the name starts in the header line and its length:
//   start << kNameStartShift | length, start at most kMaxNameStart and length below
//   kNameLengthMask; kLongName (all ones) for a header whose name must be parsed.
// - Entry (entries_, by section, in file order): where its name starts, from the section's
//   head, and the name's length with kListed set for a listed entry.
// - slots_: for each section of at least kTabledEntries (16) entries, its entries' hash table
//   (EntryTableSize slots, each 0 or a position + 1, tagged with 8 bits of the name's hash
//   above kTagShift where the section has fewer than 2^24 entries), then one word more, the
//   table's word (TableWord): kDistinct when no name repeats, kZeroByte when a byte of the
//   section is zero. A smaller section has no slots.
// - sectionSlots_: the sections' hash table, each slot 0 or a section + 1.
// A section whose lines are not read yet (deferred) has entryCount kDeferred and no entries
// or slots in those arrays; its entries, once a lookup has read them, stand in a block of
// their own (built_), published whole to the readers beside it. An index that is changed
// (Prepare, TakeChange) or copied takes the blocks into its arrays first.
class ProfileIndex {
  struct Entry {
    std::uint32_t name;    // where the name starts, from the head of its section
    std::uint32_t length;  // the name's length; kListed added for a listed entry
  };
  static constexpr std::uint32_t kListed = 0x80000000u;
  // Section::name: kNameStartShift bits of length below the start.
  static constexpr unsigned kNameStartShift = 24;
  static constexpr std::uint32_t kNameLengthMask = (std::uint32_t{1} << kNameStartShift) - 1;
  static constexpr std::size_t kMaxNameStart = (std::size_t{1} << (32 - kNameStartShift)) - 1;
  static constexpr std::uint32_t kLongName = ~std::uint32_t{0};
  static constexpr std::uint32_t kDeferred = ~std::uint32_t{0};
  // The entries and table of a deferred section, read at its first use.
  struct Block {
    std::vector<Entry> entries;
    std::vector<std::uint32_t> slots;  // its table and the table's word, as in slots_
  };

 public:
  // Section 0 is the lines before the first header (the section ""), present in every file,
  // also when it holds no line. Offsets are from the start of the file's bytes.
  struct Section {
    std::uint32_t head;  // the header line (the first byte after any BOM for section 0)
    std::uint32_t end;   // the next header line, or the end of the file
    std::uint32_t hash;  // util::NameHash of the section's name
    std::uint32_t name;  // where the name stands in the header (SectionName), or kLongName
    // The index's own: where its entries and table stand in its arrays (read through
    // SectionEntries, which IndexedBytes::Entries gives, also for a section read late).
    std::uint32_t firstEntry;
    std::uint32_t entryCount;  // kDeferred while its lines are not read
    std::uint32_t firstSlot;   // where its entries' hash table starts, if it has one
  };

  // One section's entries, as the lookups read them: a view, valid as the IndexedBytes it
  // came from.
  class SectionEntries {
   public:
    std::size_t size() const { return count_; }

   private:
    friend class ProfileIndex;
    SectionEntries(const Section& s, std::uint32_t count, const Entry* entries,
                   const std::uint32_t* table)
        : head_(s.head), end_(s.end), count_(count), entries_(entries), table_(table) {}
    std::uint32_t head_, end_, count_;
    const Entry* entries_;
    const std::uint32_t* table_;  // its hash table, or null for a small section
  };

  // Indexes `bytes` (at most kMaxIndexedSize of them). The index holds where things stand in
  // them, not the bytes: its lookups are read through an IndexedBytes of exactly these bytes,
  // as long as they and the index stay as they are.
  explicit ProfileIndex(std::string_view bytes);
  // A copy, with every section that `other` has read so far among its own (safe beside the
  // lookups of `other` in other threads).
  ProfileIndex(const ProfileIndex& other);
  ProfileIndex(ProfileIndex&& other) noexcept;
  ProfileIndex& operator=(ProfileIndex&& other) noexcept;
  ProfileIndex& operator=(const ProfileIndex&) = delete;
  ~ProfileIndex();

  // The sections, in file order: where each stands and its name's hash.
  const std::vector<Section>& sections() const { return sections_; }

  // An update of the index, read ahead so that applying it cannot fail.
  class Pending {
    friend class ProfileIndex;
    Splice splice;
    std::vector<Section> sections;
    std::vector<Entry> entries;
    std::vector<std::uint32_t> slots;
    bool zeroByte = false;  // of a value-only change: whether its section holds a zero byte
    // Whether a section's name changed, and then the sections' table, filled where the new
    // bytes are at hand (unless the caller makes it).
    bool namesChanged = false;
    bool newSectionTable = false;
    std::vector<std::uint32_t> sectionSlots;
  };
  // Everything of bringing the index up to date with `bytes`, the old bytes changed by
  // `splice`, that can fail: re-reads the sections the splice touched and makes room for them.
  // Requires: the index is of the old bytes, and `splice` a change of them planned from it.
  Pending Prepare(std::string_view bytes, Splice splice);
  // Brings the index up to date; allocates nothing, so a caller may first make the change
  // durable and then apply it without a way to fail in between. Requires: `pending` is what
  // Prepare of this index gave, and nothing changed the index since (another Apply, a
  // TakeChange); the index is then of Prepare's `bytes`.
  void Apply(Pending&& pending) noexcept;
  // As Prepare (and with its requirements), for bytes that another program changed:
  // `difference`, the one stretch where they differ from those indexed (a splice of no
  // sections yet), lies within the sections it is given, which are read again; nullopt when
  // those would be all of them, or the change reaches a byte order mark (index `bytes`
  // afresh then).
  std::optional<Pending> PrepareChange(std::string_view bytes, Splice difference);
  // Brings the index of `old` (the bytes it is of) up to date with `now`, which another
  // program made of it: the stretch from the first byte that differs to the last is taken
  // piece by piece where it holds headers that stand in `now` too (changes at the first and
  // the last value re-read only their sections), else whole as PrepareChange does. False when
  // the file must be indexed afresh; then, or when it throws, the index may have taken some
  // pieces and is of no use.
  bool TakeChange(std::string_view old, std::string_view now);

  // Heap bytes held by the index, the sections read since it was made among them.
  std::size_t MemoryUsed() const;
  // For tests: whether section `i`'s lines are read (as they are once a lookup needed them).
  bool IsRead(std::size_t i) const;

  // For tests of the tables' bounds: the slots that lookups of all the names in the sections'
  // table (or, IndexedBytes::EntryProbes, in a section's entries' table) pass together. Near
  // the number of names they hold, while the hash spreads them and no name is in twice.
  std::size_t SectionProbes() const;

 private:
  friend class IndexedBytes;
  // The lookups of IndexedBytes (where their contracts stand), which gives each the bytes
  // indexed; inline where listings call them for every entry.
  SectionEntries EntriesOf(std::string_view bytes, std::size_t i) const {
    const Section& s = sections_[i];
    if (s.entryCount == kDeferred) return Late(bytes, i);
    return {s, s.entryCount, entries_.data() + s.firstEntry,
            TableOf(slots_.data() + s.firstSlot, s.entryCount)};
  }
  static std::string_view EntryName(std::string_view bytes, const SectionEntries& s,
                                    std::size_t i) {
    const Entry& e = s.entries_[i];
    return bytes.substr(s.head_ + e.name, e.length & ~kListed);
  }
  static bool IsListed(const SectionEntries& s, std::size_t i) {
    return (s.entries_[i].length & kListed) != 0;
  }
  static std::uint32_t EntryLine(std::string_view bytes, const SectionEntries& s, std::size_t i) {
    // Only blanks stand before an entry's name on its line.
    std::uint32_t line = s.head_ + s.entries_[i].name;
    while (line > s.head_ && util::IsBlank(bytes[line - 1])) --line;
    return line;
  }
  static std::string_view AfterName(std::string_view bytes, const SectionEntries& s,
                                    std::size_t i) {
    const Entry& e = s.entries_[i];
    const std::size_t from = s.head_ + e.name + (e.length & ~kListed);
    std::size_t to = i + 1 < s.count_ ? EntryLine(bytes, s, i + 1) : s.end_;
    // Only blank lines stand between the entry's line and the next one's: their blanks and
    // breaks go with those at the end of this line.
    while (to > from && (util::IsBlank(bytes[to - 1]) || util::IsLineBreak(bytes[to - 1]))) --to;
    return bytes.substr(from, to - from);
  }
  std::string_view SectionName(std::string_view bytes, std::size_t i) const;
  std::size_t Body(std::string_view bytes, std::size_t i) const;
  std::optional<std::size_t> FindSection(std::string_view bytes, std::string_view name) const;
  std::optional<std::uint32_t> FindEntry(std::string_view bytes, std::size_t section,
                                         std::string_view name) const;
  static bool NamesDistinct(const SectionEntries& s);
  static bool MayHoldZeroBytes(std::string_view bytes, const SectionEntries& s);
  std::optional<std::size_t> FirstNamed(std::string_view bytes, std::size_t section,
                                        std::string_view name) const;
  bool ListsName(std::string_view bytes, std::size_t section, std::string_view name) const;
  std::size_t EntryProbes(std::string_view bytes, std::size_t section) const;

  // What Prepare does about the sections' table: makes it anew when a section's name changed,
  // only says whether one did, or leaves it (the caller makes it).
  enum class SectionNames { kIndex, kCompare, kLeave };
  // With `deferred`, the sections read again are deferred (another program's change).
  Pending Prepare(std::string_view bytes, Splice splice, SectionNames names, bool deferred);
  std::optional<Pending> PrepareChange(std::string_view bytes, Splice difference,
                                       SectionNames names, bool deferred);
  // Reads bytes [begin, end), which start at a header line or, when `top`, with section 0.
  // With `deferred`, only the headers are found, each section deferred.
  static void Read(std::string_view bytes, std::size_t begin, std::size_t end, bool top,
                   bool deferred, std::vector<Section>& sections, std::vector<Entry>& entries,
                   std::vector<std::uint32_t>& slots);
  // Read's `deferred` sections of bytes [begin, end): a search for "[" at the start of a line.
  static void ReadHeaders(std::string_view bytes, std::size_t begin, std::size_t end, bool top,
                          std::size_t entryCount, std::size_t slotCount,
                          std::vector<Section>& sections);
  // The entries of deferred section `i`, read at their first use: by one thread, which the
  // others asking for it meanwhile wait for; those of other sections read theirs beside it.
  SectionEntries Late(std::string_view bytes, std::size_t i) const;
  // Takes the sections that lookups have read since the index was made (built_) into its
  // arrays, and frees the blocks. Requires: no other thread uses the index.
  void TakeBlocks();
  // Takes into the arrays the blocks of `built`, an array of blocks by section (or null) of
  // an index with these sections, which may be in use meanwhile.
  void TakeBlocks(const std::atomic<const Block*>* built);
  // Frees the blocks. Requires: no other thread uses the index.
  void FreeBlocks() noexcept;
  // `table`, the entries' table of a section of `count` entries, or null when it has none.
  static const std::uint32_t* TableOf(const std::uint32_t* table, std::uint32_t count);
  // Reads section `splice.firstSection` again as Read would, where `splice` (in the bytes as
  // the index has them) changed the lines of its body only: the entries of the lines it left
  // alone are the index's, moved by its size, and only the lines it touched are parsed. False,
  // with nothing added, where it reaches the header or the line breaks around those lines.
  bool ReadAround(std::string_view bytes, const Splice& splice, std::vector<Section>& sections,
                  std::vector<Entry>& entries, std::vector<std::uint32_t>& slots) const;
  // Ends the section `current` at byte `at`: its count, its table of `hashes` (then emptied)
  // of the names of its `entries`.
  static void CloseSection(std::string_view bytes, Section& current, std::size_t at,
                           const std::vector<Entry>& entries, std::vector<std::uint32_t>& hashes,
                           std::vector<std::uint32_t>& slots, std::vector<Section>& sections);
  // Adds the entry of a line that `info` describes to the open section `current`.
  static void AddEntry(std::string_view bytes, const Section& current, const util::LineInfo& info,
                       std::vector<Entry>& entries, std::vector<std::uint32_t>& hashes);
  // The sections' table of `count` sections, section i what sectionAt(i) gives (a Section,
  // in `bytes`): the first of each name, ASCII case aside, as a reader reads only its block.
  template <typename SectionAt>
  static std::vector<std::uint32_t> SectionTable(std::string_view bytes, std::size_t count,
                                                 SectionAt&& sectionAt);
  void IndexSections(std::string_view bytes);
  // Whether section `i` is the one section of its hash in the sections' table.
  bool AloneWithItsHash(std::size_t i) const;
  static std::string_view NameOf(std::string_view bytes, const Section& s);
  // Section::name of a name that starts `start` bytes into its header line.
  static std::uint32_t NamePlace(std::size_t start, std::size_t length);
  // The word after the entries' table of `section` (kDistinct, kZeroByte), or null for a
  // section without a table (or not read).
  std::uint32_t* TableWord(const Section& section);
  // The first section whose header starts after byte `at`, or sections().size(); the section
  // that holds byte `at` is the one before it.
  std::size_t FirstSectionAfter(std::size_t at) const;
  // The section of a change of bytes [offset, offset + gone.size()) of those indexed, which
  // become `inserted` in `bytes`, when it lies inside the value of one listed entry and
  // makes no line: the index then only shifts.
  std::optional<std::size_t> ValueChangeIn(std::string_view bytes, std::size_t offset,
                                           std::string_view gone, std::string_view inserted) const;
  // Calls visit(i) for the entries of `s` named `name` (ASCII case aside), in file order,
  // until it returns true; whether it did.
  template <typename Visit>
  static bool VisitNamed(std::string_view bytes, const SectionEntries& s, std::string_view name,
                         Visit&& visit);
  // Moves sections [from, end) by `delta` bytes, `entryDelta` entries and `slotDelta` slots.
  void ShiftSections(std::size_t from, std::int64_t delta, std::int64_t entryDelta,
                     std::int64_t slotDelta);

  std::vector<Section> sections_;
  std::vector<Entry> entries_;  // by section, in file order
  // Hash tables of open addressing with linear probing, each slot 0 (free) or a position + 1;
  // filled in file order with the first of each name (ASCII case aside) only, so that a chain
  // holds distinct names, which the keyed hash (util::NameHash) spreads.
  // In a table of a section's entries, 8 bits of the name's hash stand above the position
  // (sections of fewer than 2^24 entries): a probe passes other names without reading them.
  std::vector<std::uint32_t> slots_;         // each section's entries, at its firstSlot
  std::vector<std::uint32_t> sectionSlots_;  // the sections

  // The blocks of the deferred sections that lookups have read, by section: an array of
  // sections_.size(), made at the first such read; each block published whole (release) and
  // never changed after, freed with the index.
  mutable util::Mutex reading_;  // held by the one thread that reads a deferred section
  mutable std::atomic<std::atomic<const Block*>*> built_{nullptr};
  mutable std::unique_ptr<std::atomic<const Block*>[]> builtRoom_ GUARDED_BY(reading_);
  mutable std::size_t builtCount_ GUARDED_BY(reading_) = 0;
  mutable std::atomic<std::size_t> builtBytes_{0};  // heap bytes of the blocks
};

// A file's bytes with the index of exactly those bytes: the index's lookups, each reading
// names from the bytes it was made of. A view, valid while both live and neither changes.
// The one place where an index meets bytes: made where the two are held together
// (CachedProfile::Indexed(), a test's own pair), and handed on whole.
class IndexedBytes {
 public:
  using Section = ProfileIndex::Section;
  using SectionEntries = ProfileIndex::SectionEntries;

  // Requires: `index` is of exactly `bytes` (made of them, or brought up to date with them).
  IndexedBytes(std::string_view bytes, const ProfileIndex& index) : bytes_(bytes), index_(&index) {}

  std::string_view bytes() const { return bytes_; }
  const std::vector<Section>& sections() const { return index_->sections(); }

  // The entries of section `i`, from 0 to size() in file order: its lines that are neither
  // blank nor a header. Each has a name; a listed one also "=" and no ";" first. A section
  // whose lines were not read yet has them read now (safely beside other threads' lookups).
  SectionEntries Entries(std::size_t i) const { return index_->EntriesOf(bytes_, i); }
  std::string_view EntryName(const SectionEntries& s, std::size_t i) const {
    return ProfileIndex::EntryName(bytes_, s, i);
  }
  bool IsListed(const SectionEntries& s, std::size_t i) const {
    return ProfileIndex::IsListed(s, i);
  }
  // The start of the entry's line.
  std::uint32_t EntryLine(const SectionEntries& s, std::size_t i) const {
    return ProfileIndex::EntryLine(bytes_, s, i);
  }
  // The entry's line after its name, blanks at its end off, without its line break: found
  // from where the next entry's line starts, without a search for the break.
  std::string_view AfterName(const SectionEntries& s, std::size_t i) const {
    return ProfileIndex::AfterName(bytes_, s, i);
  }

  // The name of section `i`, read from its header ("" for section 0).
  std::string_view SectionName(std::size_t i) const { return index_->SectionName(bytes_, i); }
  // Where the lines of section `i` start: after its header (at its head for section 0).
  std::size_t Body(std::size_t i) const { return index_->Body(bytes_, i); }

  // The first section named `name`, as an index into sections().
  std::optional<std::size_t> FindSection(std::string_view name) const {
    return index_->FindSection(bytes_, name);
  }
  // The first entry of section `section` named `name`: the start of its line.
  std::optional<std::uint32_t> FindEntry(std::size_t section, std::string_view name) const {
    return index_->FindEntry(bytes_, section, name);
  }
  // Whether the section's entries are known to have names that all differ (ASCII case
  // aside); false also when they may not, or the section is small.
  bool NamesDistinct(const SectionEntries& s) const { return ProfileIndex::NamesDistinct(s); }
  // Whether a byte of the section's lines may be zero, in a name or a value: false only
  // when none is.
  bool MayHoldZeroBytes(const SectionEntries& s) const {
    return ProfileIndex::MayHoldZeroBytes(bytes_, s);
  }
  // The position of the first entry of section `section` named `name`, listed or not.
  std::optional<std::size_t> FirstNamed(std::size_t section, std::string_view name) const {
    return index_->FirstNamed(bytes_, section, name);
  }
  // Whether section `section` lists a name that reads as `name` where listings carry names
  // as C strings, up to a zero byte: `name` exactly, byte for byte, or `name` and a zero
  // byte first.
  bool ListsName(std::size_t section, std::string_view name) const {
    return index_->ListsName(bytes_, section, name);
  }

  // For tests of the tables' bounds: as ProfileIndex::SectionProbes, for the entries' table
  // of section `section` (0 without one).
  std::size_t EntryProbes(std::size_t section) const {
    return index_->EntryProbes(bytes_, section);
  }

 private:
  std::string_view bytes_;
  const ProfileIndex* index_;
};

}  // namespace store

#endif  // CONFIGFILE_STORE_PROFILEINDEX_H
