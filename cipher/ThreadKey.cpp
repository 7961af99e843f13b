#include "cipher/ThreadKey.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "cipher/Crypto.h"
#include "util/NameHash.h"
#include "util/Wipe.h"

namespace cipher {

namespace {

// How many bytes Append adds for `context`.
std::size_t SizeOf(AssociatedData context) {
  std::size_t size = 0;
  for (const std::string_view component : context) size += sizeof(std::size_t) + component.size();
  return size;
}

// Appends each component of `context` behind its length, so that no two contexts followed
// by anything give the same bytes.
void Append(AssociatedData context, std::string& slot) {
  for (const std::string_view component : context) {
    const std::size_t length = component.size();
    slot.append(reinterpret_cast<const char*>(&length), sizeof length).append(component);
  }
}

// Writes each component of `context` behind its length, then `text`, at `out` (of
// SizeOf(context) + text.size() bytes): Append's bytes, the text after them.
void Note(AssociatedData context, std::string_view text, char* out) {
  for (const std::string_view component : context) {
    const std::size_t length = component.size();
    std::memcpy(out, &length, sizeof length);
    out += sizeof length;
    if (length != 0) std::memcpy(out, component.data(), length);
    out += length;
  }
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
}

// Wipes the first `size` bytes at `bytes` when it goes out of scope.
class BytesWipedOnExit {
 public:
  BytesWipedOnExit(char* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
  BytesWipedOnExit(const BytesWipedOnExit&) = delete;
  BytesWipedOnExit& operator=(const BytesWipedOnExit&) = delete;
  ~BytesWipedOnExit() { util::WipeBytes(bytes_, size_); }

 private:
  char* bytes_;
  std::size_t size_;
};

// Wipes `text` when it goes out of scope unless `done` is true by then.
class WipedUnlessDone {
 public:
  WipedUnlessDone(std::string& text, const bool& done) : text_(text), done_(done) {}
  WipedUnlessDone(const WipedUnlessDone&) = delete;
  WipedUnlessDone& operator=(const WipedUnlessDone&) = delete;
  ~WipedUnlessDone() {
    if (!done_) util::WipeString(text_);
  }

 private:
  std::string& text_;
  const bool& done_;
};

// The fewest slots a table starts with, and the least room of an arena.
constexpr std::size_t kFirstSlots = 64;
constexpr std::size_t kFirstArena = 4096;

// Wipes and removes every entry of `map`, whose keys hold names.
template <class Map, class WipeValue>
void WipeAll(Map& map, WipeValue wipe) {
  while (!map.empty()) {
    auto node = map.extract(map.begin());
    util::WipeString(node.key());
    wipe(node.mapped());
  }
}

}  // namespace

ThreadKey::~ThreadKey() {
  Forget();
  WipeAll(starts_, [](std::unique_ptr<Siv::Start>&) {});
  WipeAll(openers_, [](std::unique_ptr<Siv::Start>&) {});
  util::WipeString(startSlot_);
}

void ThreadKey::Forget() {
  if (arena_ != nullptr) util::WipeBytes(arena_.get(), arenaSize_);
  arenaSize_ = 0;
  std::fill(slots_.begin(), slots_.end(), Slot());
  used_ = 0;
  bytes_ = 0;
}

ThreadKey::Slot& ThreadKey::SlotOf(std::uint64_t hash, std::string_view noted) {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.storedSize == 0) return slot;
    if (slot.hash == hash && slot.notedSize == noted.size() &&
        std::memcmp(arena_.get() + slot.offset, noted.data(), noted.size()) == 0) {
      return slot;
    }
  }
}

void ThreadKey::Remember(Slot& slot, std::uint64_t hash, std::string_view noted,
                         std::string_view stored) {
  const std::size_t bytes = noted.size() + stored.size() + kEntryBytes;
  Slot* free = &slot;
  if (bytes_ + bytes > kMostBytes || 2 * (used_ + 1) > slots_.size()) {
    if (bytes_ + bytes > kMostBytes) {
      Forget();
    } else {
      // Twice the slots, each remembered text in its new place.
      std::vector<Slot> old(std::max(kFirstSlots, 2 * slots_.size()));
      old.swap(slots_);
      for (const Slot& kept : old) {
        if (kept.storedSize != 0) {
          SlotOf(kept.hash, std::string_view(arena_.get() + kept.offset, kept.notedSize)) = kept;
        }
      }
    }
    free = &SlotOf(hash, noted);
  }
  const std::size_t size = noted.size() + stored.size();
  if (arenaSize_ + size > arenaCapacity_) {
    // The bytes move to a larger arena, and the old one is wiped before it is freed.
    const std::size_t capacity =
        std::min(kMostBytes, std::max({kFirstArena, 2 * arenaCapacity_, arenaSize_ + size}));
    auto grown = std::make_unique<char[]>(capacity);
    if (arenaSize_ != 0) std::memcpy(grown.get(), arena_.get(), arenaSize_);
    if (arena_ != nullptr) util::WipeBytes(arena_.get(), arenaCapacity_);
    arena_ = std::move(grown);
    arenaCapacity_ = capacity;
  }
  char* const at = arena_.get() + arenaSize_;
  std::memcpy(at, noted.data(), noted.size());
  std::memcpy(at + noted.size(), stored.data(), stored.size());
  *free = {hash, static_cast<std::uint32_t>(arenaSize_), static_cast<std::uint16_t>(noted.size()),
           static_cast<std::uint16_t>(stored.size())};
  arenaSize_ += size;
  bytes_ += bytes;
  ++used_;
}

bool ThreadKey::Encipher(AssociatedData context, std::string_view text, std::string& stored,
                         util::FunctionRef<bool(std::string& text)> encipher) {
  const std::size_t size = SizeOf(context) + text.size();
  // `stored` holds the plain text until it is enciphered: wiped unless that is done.
  bool enciphered = false;
  const auto encipherCopy = [&] {
    const WipedUnlessDone unlessDone(stored, enciphered);
    stored.assign(text);
    enciphered = encipher(stored);
    return enciphered;
  };
  if (size > kLongestText) return encipherCopy();
  // The context and the text, which may be a secret's, are wiped on every way out.
  const BytesWipedOnExit wiped(noted_, size);
  Note(context, text, noted_);
  const std::string_view noted(noted_, size);
  const std::uint64_t hash = util::SipHash<1, 3>(util::NameHashKey(), noted);
  if (slots_.empty()) slots_.resize(kFirstSlots);
  Slot& slot = SlotOf(hash, noted);
  if (slot.storedSize != 0) {
    stored.assign(arena_.get() + slot.offset + slot.notedSize, slot.storedSize);
    return true;
  }
  if (!encipherCopy()) return false;
  if (!stored.empty() && stored.size() <= kLongestStored) Remember(slot, hash, noted, stored);
  return true;
}

const Siv::Start* ThreadKey::Own(bool seal) {
  std::unique_ptr<Siv::Start>& own = seal ? ownSealer_ : ownOpener_;
  if (own == nullptr && key_ != nullptr) {
    auto start = std::make_unique<Siv::Start>();
    if (key_->siv.Begin({}, seal, *start)) own = std::move(start);
  }
  return own.get();
}

const Siv::Start* ThreadKey::StartAfter(AssociatedData leading, bool seal) {
  return Kept(starts_, leading, seal, kMostStarts, true);
}

const Siv::Start* ThreadKey::OpenerOf(AssociatedData context) {
  if (SizeOf(context) > kLongestText) return nullptr;
  return Kept(openers_, context, false, kMostOpeners, false);
}

const Siv::Start* ThreadKey::Kept(Starts& starts, AssociatedData context, bool seal,
                                  std::size_t most, bool forgetWhenFull) {
  if (key_ == nullptr) return nullptr;
  startSlot_.reserve(1 + SizeOf(context));
  startSlot_.push_back(seal ? 's' : 'o');
  Append(context, startSlot_);
  const auto found = starts.find(startSlot_);
  if (found != starts.end()) {
    util::WipeString(startSlot_);
    return found->second.get();
  }
  const Siv::Start* kept = nullptr;
  if (starts.size() < most || forgetWhenFull) {
    auto start = std::make_unique<Siv::Start>();
    if (key_->siv.Begin(context, seal, *start)) {
      if (starts.size() >= most) WipeAll(starts, [](std::unique_ptr<Siv::Start>&) {});
      kept = starts.emplace(startSlot_, std::move(start)).first->second.get();
    }
  }
  util::WipeString(startSlot_);
  return kept;
}

}  // namespace cipher
