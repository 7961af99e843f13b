#include "util/ProfileEditor.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "util/NameHash.h"
#include "util/ProfileReader.h"
#include "util/ProfileText.h"
#include "util/ProfileWrite.h"

namespace util {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

}  // namespace

std::size_t ProfileEditor::Hash::operator()(std::string_view name) const { return NameHash(name); }

bool ProfileEditor::Match::operator()(std::string_view a, std::string_view b) const {
  return NamesEqual(a, b);
}

// The section beside the name's 32 bits, not mixed into them: names of one keyed hash in two
// sections stay apart, and the keyed hash alone decides which names of a section collide.
std::size_t ProfileEditor::KeyHash::operator()(const KeyName& key) const {
  return static_cast<std::size_t>(std::uint64_t{key.section} << 32 | NameHash(key.name));
}

bool ProfileEditor::KeyMatch::operator()(const KeyName& a, const KeyName& b) const {
  return a.section == b.section && NamesEqual(a.name, b.name);
}

ProfileEditor::ProfileEditor(std::string bytes) : bytes_(std::move(bytes)) { Read(); }

void ProfileEditor::Read() {
  lineBreak_ = LineBreakOf(bytes_);
  // Each section as its write would find it: where a new entry goes, by the same rule.
  std::size_t current = 0;  // the section being read; kNone in a repeated section's block
  std::size_t body = ByteOrderMarkLength(bytes_), topEnd = bytes_.size();
  std::optional<std::size_t> afterLastListed;
  const auto close = [&] {
    if (current == kNone) return;
    sections_[current].at = NewEntryOffset(current == 0, body, topEnd, afterLastListed);
    sections_[current].listed = afterLastListed.has_value();
  };
  sections_.push_back({0, false, 0});
  sectionsByName_.emplace(std::string_view(), 0);
  ReadDocument(bytes_, [&](const ReadLine& line) {
    switch (line.role) {
      case LineRole::kSection:
      case LineRole::kRepeatedSection:
        if (current == 0) topEnd = line.line.begin;
        close();
        current = kNone;
        if (line.role == LineRole::kSection) {
          current = sections_.size();
          sections_.push_back({0, false, 0});
          // A "[]" block takes the name "" from the lines before the first header.
          sectionsByName_.insert_or_assign(line.line.info.name, current);
          body = line.line.next;
          afterLastListed.reset();
        }
        break;
      case LineRole::kEntry:
      case LineRole::kNoValue:
      case LineRole::kComment:
      case LineRole::kRepeatedKey:
        // Every entry line counts for where new ones go; the first of a name is found.
        if (IsListedEntry(line.line.info)) afterLastListed = line.line.next;
        if (line.role != LineRole::kRepeatedKey) {
          entriesByName_.emplace(KeyName{current, line.line.info.name}, entries_.size());
          entries_.push_back({line.line.begin, line.line.contentEnd, kNone});
        }
        break;
      case LineRole::kBlank:
      case LineRole::kUnread:
        break;
    }
  });
  close();
}

void ProfileEditor::SetValue(std::string_view section, std::string_view key,
                             std::string_view value) {
  auto found = sectionsByName_.find(section);
  if (found == sectionsByName_.end()) {
    AppendSection(section);
    found = sectionsByName_.find(section);
  }
  const std::size_t s = found->second;
  const auto entry = entriesByName_.find(KeyName{s, key});
  if (entry != entriesByName_.end()) {
    Update(s, entries_[entry->second], value);
  } else {
    Add(s, key, value);
  }
}

void ProfileEditor::Update(std::size_t section, Entry& entry, std::string_view value) {
  const std::string_view text =
      entry.edit != kNone
          ? std::string_view(edits_[entry.edit].text)
          : std::string_view(bytes_).substr(entry.begin, entry.contentEnd - entry.begin);
  const LineInfo info = ParseLine(text);
  const std::optional<ValueChange> change = PlanValueChange(info, value);
  if (!change) return;
  std::string changed(text);
  changed.replace(change->begin, change->removed, change->inserted);
  if (entry.edit != kNone) {
    edits_[entry.edit].text = std::move(changed);
    return;
  }
  entry.edit = edits_.size();
  edits_.push_back({entry.begin, Kind::kChanged, 0, entry.contentEnd, std::move(changed)});
  // A line of the document without "=" is listed now: new entries go after it when it
  // stands after the ones listed before (or none was).
  Section& s = sections_[section];
  if (!info.hasValue && (!s.listed || entry.begin >= s.at)) {
    s.at = FindLineEnd(bytes_, entry.begin).next;
    s.listed = true;
  }
}

void ProfileEditor::Add(std::size_t section, std::string_view key, std::string_view value) {
  Section& s = sections_[section];
  std::string line = EntryLine(key, value);
  if (s.group != 0) {
    edits_.push_back({bytes_.size(), Kind::kAppended, s.group, 0, std::move(line)});
  } else {
    const std::size_t at = s.at;
    edits_.push_back({at, Kind::kAdded, 0, 0, std::move(line)});
    s.listed = true;
    // A lone CR that ends the new line joins the LF of an empty line after it into one line
    // break: the entry after it goes after that LF.
    if (lineBreak_ == "\r" && at < bytes_.size() && bytes_[at] == '\n') s.at = at + 1;
  }
  names_.emplace_back(key);
  entriesByName_.emplace(KeyName{section, names_.back()}, entries_.size());
  entries_.push_back({kNone, 0, edits_.size() - 1});
  // A new first line whose name starts with the bytes of a byte order mark gets one before
  // it, as the library's write does, so that the name reads as written: the document, read
  // again, has a byte order mark from here on.
  if (section == 0 && ByteOrderMarkLength(bytes_) == 0 && ByteOrderMarkLength(key) != 0) {
    std::string written = Bytes();
    if (ByteOrderMarkLength(written) != 0) Reset(std::string(kByteOrderMark) + written);
  }
}

void ProfileEditor::Reset(std::string bytes) {
  sections_.clear();
  sectionsByName_.clear();
  entriesByName_.clear();
  entries_.clear();
  edits_.clear();
  names_.clear();
  groups_ = 0;
  bytes_ = std::move(bytes);
  Read();
}

void ProfileEditor::AppendSection(std::string_view section) {
  names_.emplace_back(section);
  const std::size_t s = sections_.size();
  sections_.push_back({bytes_.size(), true, ++groups_});
  sectionsByName_.emplace(names_.back(), s);
  edits_.push_back({bytes_.size(), Kind::kAppended, groups_, 0, HeaderLine(section)});
}

std::string ProfileEditor::Bytes() const {
  std::vector<std::size_t> order(edits_.size());
  std::size_t added = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
    added += edits_[i].text.size() + 2 * lineBreak_.size();
  }
  // Lines a write added at an offset come before the line that starts there, and after those
  // added there before; the appended sections come last, each whole, in the order made.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const Edit& x = edits_[a];
    const Edit& y = edits_[b];
    if (x.at != y.at) return x.at < y.at;
    if (x.kind != y.kind) return x.kind < y.kind;
    if (x.group != y.group) return x.group < y.group;
    return a < b;
  });
  std::string out;
  out.reserve(bytes_.size() + added);
  std::size_t copied = 0;
  for (const std::size_t i : order) {
    const Edit& edit = edits_[i];
    out.append(bytes_, copied, edit.at - copied);
    copied = edit.at;
    if (edit.kind == Kind::kChanged) {
      out += edit.text;
      copied = edit.contentEnd;
      continue;
    }
    if (NeedsLineBreakBefore(out, out.size())) out += lineBreak_;
    out += edit.text;
    out += lineBreak_;
  }
  out.append(bytes_, copied, std::string::npos);
  return out;
}

}  // namespace util
