// ThreadKey: a thread's cipher state under one working key: the encipherments the thread made
// under it lately and the cipher states it prepared. The lookups that hand a thread its
// ThreadKey are in KeyLookup.h. Internal to the cipher behind CDes.
#ifndef CONFIGFILE_CIPHER_THREADKEY_H
#define CONFIGFILE_CIPHER_THREADKEY_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cipher/Crypto.h"
#include "cipher/WorkingKey.h"
#include "util/FunctionRef.h"

namespace cipher {

// One password's working key for the thread that asked for it, with stored texts made
// under it lately: the cipher is deterministic, so the same text in the same context
// enciphers the same again, and a name enciphered at every call need not be. Used by one
// thread at a time. What it remembers is wiped when it forgets it.
class ThreadKey {
 public:
  // Each remembered text (the context and the text) is at most kLongestText bytes, and all
  // of them with their stored texts, each entry counted kEntryBytes more for its keeping,
  // at most kMostBytes: the names of a file of some 10,000 keys used in turn, each of
  // which a read enciphers anew once forgotten.
  static constexpr std::size_t kLongestText = 512;
  static constexpr std::size_t kEntryBytes = 64;
  static constexpr std::size_t kMostBytes = 2 * 1024 * 1024;

  explicit ThreadKey(std::shared_ptr<const WorkingKey> key) : key_(std::move(key)) {}
  ThreadKey(const ThreadKey&) = delete;
  ThreadKey& operator=(const ThreadKey&) = delete;
  ~ThreadKey();

  // Null when the key could not be had.
  const WorkingKey* key() const { return key_.get(); }
  const std::shared_ptr<const WorkingKey>& shared_key() const { return key_; }

  // The longest stored text remembered: that of a text of kLongestText bytes, the hex digits
  // of the synthetic IV, of the format's version byte and of the text (Des.cpp).
  static constexpr std::size_t kLongestStored = 2 * (Siv::kIvSize + 1 + kLongestText);

  // Makes `stored` the stored text of `text` in `context`: the one remembered for them, else
  // what `encipher` makes of `stored` holding a copy of `text` (false when it fails, `stored`
  // then empty), which is then remembered unless the context and text are longer than
  // kLongestText. `stored` holds no plain text on any way out. Forgets everything first when
  // full. The remembered texts are found by a keyed hash (util/NameHash.h) of the context
  // and text, which may be names that a file brought. `text` must not lie in `stored`.
  bool Encipher(AssociatedData context, std::string_view text, std::string& stored,
                util::FunctionRef<bool(std::string& text)> encipher);

  // The key's cipher with nothing taken in, for sealing (`seal`) or opening: the thread's
  // own, made at the first call and kept until the ThreadKey goes, for the calls that take
  // their whole context in (where Starts save nothing: Siv::StartsSaveWork). Null when the
  // key could not be had or the library fails. Valid until the ThreadKey goes.
  const Siv::Start* Own(bool seal);

  // The key's cipher with `leading` taken in, for sealing (`seal`) or opening: made at the
  // first call for them and kept, at most kMostStarts of them (all forgotten when full:
  // about 2 KiB each, key material that the crypto library wipes). Null when the key could
  // not be had or the library fails. Valid until the next call.
  static constexpr std::size_t kMostStarts = 32;
  const Siv::Start* StartAfter(AssociatedData leading, bool seal);

  // The key's cipher with the whole of `context` taken in, for opening: made at the first
  // call for it while fewer than kMostOpeners are kept, and kept until the ThreadKey goes,
  // so that the places a thread reads first (a value's section and key, say) need nothing
  // taken in when read again. Null for any other place (StartAfter serves it), for a
  // context longer than kLongestText, or when the key could not be had. Valid until the
  // next call.
  static constexpr std::size_t kMostOpeners = 256;
  const Siv::Start* OpenerOf(AssociatedData context);

 private:
  using Starts = std::unordered_map<std::string, std::unique_ptr<Siv::Start>>;
  // The Start of `starts` for `context` in one direction: found, or made by Begin and kept
  // where fewer than `most` are (or all are forgotten first, when `forgetWhenFull`).
  const Siv::Start* Kept(Starts& starts, AssociatedData context, bool seal, std::size_t most,
                         bool forgetWhenFull);
  // One remembered text: its hash and where its bytes stand in `arena_`: the context and
  // text as noted (Note), then the stored text. Free while `storedSize` is 0 (no stored text
  // is empty).
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t offset = 0;
    std::uint16_t notedSize = 0;
    std::uint16_t storedSize = 0;
  };
  static_assert(kLongestText <= UINT16_MAX && kLongestStored <= UINT16_MAX &&
                    kMostBytes <= UINT32_MAX,
                "a Slot's fields hold every size and offset");
  // The slot of `noted` (with its hash), or the free slot where it would go.
  Slot& SlotOf(std::uint64_t hash, std::string_view noted);
  // Remembers `stored` for `noted` in `slot` (SlotOf's free one).
  void Remember(Slot& slot, std::uint64_t hash, std::string_view noted, std::string_view stored);
  void Forget();

  std::shared_ptr<const WorkingKey> key_;
  // The remembered texts: their bytes one after another, and open-addressed slots (a power
  // of two of them, at most half used) that find them. The bytes are wiped where they are
  // given up, also when they move to a larger arena.
  std::unique_ptr<char[]> arena_;
  std::size_t arenaSize_ = 0;
  std::size_t arenaCapacity_ = 0;
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
  std::size_t bytes_ = 0;
  Starts starts_;
  Starts openers_;
  std::unique_ptr<Siv::Start> ownSealer_;
  std::unique_ptr<Siv::Start> ownOpener_;
  // Where Encipher and StartAfter look up what they remember: kept between calls so that a
  // lookup allocates nothing, and wiped after each.
  char noted_[kLongestText];
  std::string startSlot_;
};

}  // namespace cipher

#endif  // CONFIGFILE_CIPHER_THREADKEY_H
