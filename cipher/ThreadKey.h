// ThreadKey: the working key of a password as a thread asks for it again and again, and the
// encipherments the thread made under it lately. Internal to the cipher behind CDes.
#ifndef CONFIGFILE_CIPHER_THREADKEY_H
#define CONFIGFILE_CIPHER_THREADKEY_H

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "cipher/Crypto.h"
#include "cipher/WorkingKey.h"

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

  // The stored text remembered for `text` in `context`, or null (valid until the next call).
  // Notes them for Remember.
  const std::string* Recall(AssociatedData context, std::string_view text);
  // Remembers `stored` for what the last Recall noted, unless that was too long to note or
  // is remembered already. Forgets everything first when full.
  void Remember(const std::string& stored);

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
  void Forget();

  std::shared_ptr<const WorkingKey> key_;
  std::unordered_map<std::string, std::string> remembered_;
  std::size_t bytes_ = 0;
  Starts starts_;
  Starts openers_;
  // What the last Recall noted (empty: nothing), and where StartAfter looks its Start up:
  // kept between calls so that a lookup allocates nothing, and wiped after each.
  std::string noted_;
  std::string startSlot_;
};

// The calling thread's ThreadKey for `password`, its working key as PasswordKeys().Get gives
// it, found without the process's cache when the thread asked for the same password last:
// each thread keeps the ThreadKey of its last password, found by a keyed digest of the
// password (HMAC-SHA-256 under a random key of the process's own, drawn at first use), so
// that neither a password nor anything that tells it without that key is kept. A repeated
// password costs one digest under a MAC set up once per thread. Never null.
//
// A thread lets its ThreadKey go, and wipes the digest, when the thread ends (or asks for
// another password). Safe until the process ends: once the thread's own storage is gone
// (objects that static objects destroy while the process exits may still call), every call
// makes a ThreadKey of its own from the process's cache. The Windows build keeps nothing per
// thread: every call does so there.
std::shared_ptr<ThreadKey> ThreadKeyOf(std::string_view password);

// The working key alone: ThreadKeyOf(password)'s key. The pointer keeps the key alive, not
// the thread's ThreadKey.
std::shared_ptr<const WorkingKey> ThreadWorkingKey(std::string_view password);

// The calling thread's ThreadKey under `key` (not null): the thread's last one when that is
// under the same key, found by the key's address alone, else a new one that becomes its
// last. Never null.
std::shared_ptr<ThreadKey> ThreadKeyUnder(const std::shared_ptr<const WorkingKey>& key);

}  // namespace cipher

#endif  // CONFIGFILE_CIPHER_THREADKEY_H
