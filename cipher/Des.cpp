// The format of an enciphered text, for every tool that reads these files:
//
//   working key  = scrypt(password bytes, salt = ASCII "configfile-password-v1",
//                         N = 32768, r = 8, p = 1, 64 bytes)          (RFC 7914)
//   sealed       = AES-256-SIV(working key, associated data = the context's components,
//                              0x02 || text)                          (RFC 5297)
//                = the 16-byte synthetic IV || the cipher text (1 + n bytes)
//   stored text  = uppercase hexadecimal of sealed: 2 x (17 + n) digits
//
// The leading 0x02 is the format's version (0x01 was the same without a context); it also
// keeps SIV's input non-empty, which OpenSSL 3.0 requires. Deciphering accepts either case
// of hex letters and refuses any text that is not hex, is shorter than 17 bytes, fails
// authentication or has another version.
#include "cipher/Des.h"

#include <climits>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "cipher/HexText.h"
#include "cipher/KeyLookup.h"
#include "cipher/WorkingKey.h"
#include "util/Wipe.h"

namespace {

constexpr std::size_t kSivIvSize = cipher::Siv::kIvSize;

constexpr unsigned char kVersion = 0x02;

// Bytes wiped when released. Sized once, so that no unwiped copy is left behind; held inline
// when they are few (the names and short values of a file), so that most calls allocate
// nothing.
class WipedBytes {
 public:
  explicit WipedBytes(std::size_t size) : size_(size) {
    if (size > sizeof inline_) heap_.resize(size);
  }
  WipedBytes(const WipedBytes&) = delete;
  WipedBytes& operator=(const WipedBytes&) = delete;
  ~WipedBytes() { util::WipeBytes(data(), size_); }

  unsigned char* data() { return size_ > sizeof inline_ ? heap_.data() : inline_; }
  std::size_t size() const { return size_; }

 private:
  std::size_t size_;
  unsigned char inline_[256];
  std::vector<unsigned char> heap_;
};

// Replaces `hex` with the text that spells `bytes`, built beside it: `hex` may hold the plain
// text, which growing it in place would leave in the buffer it frees.
void ToHex(WipedBytes& bytes, std::string& hex) {
  std::string spelled(2 * bytes.size(), '\0');
  cipher::ToHex(bytes.data(), bytes.size(), spelled.data());
  util::ReplaceWiped(hex, std::move(spelled));
}

// Replaces `hex` with the stored text of `text`, sealed by `seal` (plain, size, sealed).
// `text` may lie inside `hex`.
template <class Seal>
bool Encipher(std::string_view text, Seal seal, std::string& hex) {
  if (text.size() >= INT_MAX) return false;  // OpenSSL counts in int, the version byte too.
  WipedBytes plain(1 + text.size());
  plain.data()[0] = kVersion;
  if (!text.empty()) std::memcpy(plain.data() + 1, text.data(), text.size());

  WipedBytes sealed(kSivIvSize + plain.size());
  if (!seal(plain.data(), plain.size(), sealed.data())) return false;
  ToHex(sealed, hex);
  return true;
}

// Replaces `text` with the bytes whose stored text is `hex`, opened by `open` (sealed,
// size, plain), and changes nothing when there are none. `hex` may lie inside `text`.
template <class Open>
bool Decipher(std::string_view hex, Open open, std::string& text) {
  if (hex.size() % 2 != 0 || hex.size() / 2 <= kSivIvSize) return false;
  WipedBytes sealed(hex.size() / 2);
  if (!cipher::FromHex(hex, sealed.data())) return false;

  WipedBytes plain(sealed.size() - kSivIvSize);
  if (!open(sealed.data(), sealed.size(), plain.data()) || plain.data()[0] != kVersion) {
    return false;
  }
  text.assign(reinterpret_cast<const char*>(plain.data()) + 1, plain.size() - 1);
  return true;
}

// How many leading components of `context` a thread's key keeps taken in: all but the last,
// which tells one name or value of a section (or one section) from the next.
std::size_t Leading(cipher::AssociatedData context) {
  return context.size() > 0 ? context.size() - 1 : 0;
}

}  // namespace

bool CDes::EncryptBufferToHex(const char* pBuffer, unsigned long nLength, const char* pKey,
                              unsigned int nKeyLength, cipher::AssociatedData context,
                              std::string& strHex) {
  const auto key = cipher::ThreadKeyOf(std::string_view(pKey, nKeyLength));
  return EncryptBufferToHex(pBuffer, nLength, *key, context, strHex);
}

bool CDes::EncryptBufferToHex(const char* pBuffer, unsigned long nLength, cipher::ThreadKey& key,
                              cipher::AssociatedData context, std::string& strHex) {
  const std::size_t leading = Leading(context);
  const auto seal = [&](const unsigned char* plain, std::size_t size, unsigned char* sealed) {
    if (!cipher::Siv::StartsSaveWork()) {
      const cipher::Siv::Start* const own = key.Own(true);
      return own != nullptr && key.key()->siv.Seal(*own, context, plain, size, sealed);
    }
    const cipher::Siv::Start* const start = key.StartAfter(context.Head(leading), true);
    return start != nullptr &&
           key.key()->siv.Seal(*start, context.Tail(leading), plain, size, sealed);
  };
  if (Encipher(std::string_view(pBuffer, nLength), seal, strHex)) return true;
  util::WipeString(strHex);  // it may hold the plain text
  return false;
}

bool CDes::EncryptBufferToHex(const char* pBuffer, unsigned long nLength, const char* pKey,
                              unsigned int nKeyLength, std::string& strHex) {
  return EncryptBufferToHex(pBuffer, nLength, pKey, nKeyLength, {}, strHex);
}

bool CDes::DecryptBufferFromHex(const char* pHex, const char* pKey, unsigned int nKeyLength,
                                cipher::AssociatedData context, std::string& strOut) {
  const auto key = cipher::ThreadKeyOf(std::string_view(pKey, nKeyLength));
  return DecryptBufferFromHex(pHex, *key, context, strOut);
}

bool CDes::DecryptBufferFromHex(const char* pHex, cipher::ThreadKey& key,
                                cipher::AssociatedData context, std::string& strOut) {
  const std::size_t leading = Leading(context);
  const auto open = [&](const unsigned char* sealed, std::size_t size, unsigned char* plain) {
    if (!cipher::Siv::StartsSaveWork()) {
      const cipher::Siv::Start* const own = key.Own(false);
      return own != nullptr && key.key()->siv.Open(*own, context, sealed, size, plain);
    }
    // The place's own start, all of it taken in, where the thread keeps one.
    if (const cipher::Siv::Start* const whole = key.OpenerOf(context)) {
      return key.key()->siv.Open(*whole, context.Tail(context.size()), sealed, size, plain);
    }
    const cipher::Siv::Start* const start = key.StartAfter(context.Head(leading), false);
    return start != nullptr &&
           key.key()->siv.Open(*start, context.Tail(leading), sealed, size, plain);
  };
  if (pHex != nullptr && Decipher(pHex, open, strOut)) return true;
  strOut.clear();
  return false;
}

bool CDes::DecryptBufferFromHex(const char* pHex, const char* pKey, unsigned int nKeyLength,
                                std::string& strOut) {
  return DecryptBufferFromHex(pHex, pKey, nKeyLength, {}, strOut);
}
