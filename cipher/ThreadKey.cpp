#include "cipher/ThreadKey.h"

#include <memory>
#include <string_view>
#include <utility>

#include "cipher/Crypto.h"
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

// Wipes a string when it goes out of scope.
class WipedOnExit {
 public:
  explicit WipedOnExit(std::string& text) : text_(text) {}
  WipedOnExit(const WipedOnExit&) = delete;
  WipedOnExit& operator=(const WipedOnExit&) = delete;
  ~WipedOnExit() { util::WipeString(text_); }

 private:
  std::string& text_;
};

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
  util::WipeString(noted_);
  util::WipeString(startSlot_);
}

void ThreadKey::Forget() {
  WipeAll(remembered_, [](std::string& stored) { util::WipeString(stored); });
  bytes_ = 0;
}

bool ThreadKey::Encipher(AssociatedData context, std::string& text,
                         util::FunctionRef<bool(std::string& text)> encipher) {
  const std::size_t size = SizeOf(context) + text.size();
  if (size > kLongestText) return encipher(text);
  // The context and the text, which may be a secret's, are wiped on every way out.
  const WipedOnExit wiped(noted_);
  noted_.reserve(size);
  Append(context, noted_);
  noted_.append(text);
  if (const auto found = remembered_.find(noted_); found != remembered_.end()) {
    util::ReplaceWiped(text, std::string(found->second));
    return true;
  }
  if (!encipher(text)) return false;
  if (text.size() <= kLongestStored) {
    const std::size_t bytes = noted_.size() + text.size() + kEntryBytes;
    if (bytes_ + bytes > kMostBytes) Forget();
    if (remembered_.emplace(noted_, text).second) bytes_ += bytes;
  }
  return true;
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
