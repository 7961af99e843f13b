// The format of an enciphered text, for every tool that reads these files:
//
//   working key  = scrypt(password bytes, salt = ASCII "configfile-password-v1",
//                         N = 32768, r = 8, p = 1, 64 bytes)          (RFC 7914)
//   sealed       = AES-256-SIV(working key, no associated data,
//                              0x01 || text)                          (RFC 5297)
//                = the 16-byte synthetic IV || the cipher text (1 + n bytes)
//   stored text  = uppercase hexadecimal of sealed: 2 x (17 + n) digits
//
// The leading 0x01 is the format's version; it also keeps SIV's input non-empty, which
// OpenSSL 3.0 requires. Deciphering accepts either case of hex letters and refuses any text
// that is not hex, is shorter than 17 bytes, fails authentication or has another version.
#include "platform/Des.h"

#include <openssl/crypto.h>

#include <climits>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/PasswordKey.h"
#include "platform/Siv.h"

namespace {

using platform::kSivIvSize;

constexpr unsigned char kVersion = 0x01;
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Bytes wiped when released. Sized once, so that no unwiped copy is left behind.
class WipedBytes {
 public:
  explicit WipedBytes(std::size_t size) : bytes_(size) {}
  WipedBytes(const WipedBytes&) = delete;
  WipedBytes& operator=(const WipedBytes&) = delete;
  ~WipedBytes() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

  unsigned char* data() { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::vector<unsigned char> bytes_;
};

platform::KeyCache::Held KeyOf(const char* pKey, unsigned int nKeyLength) {
  return platform::PasswordKeys().Get(std::string_view(pKey, nKeyLength));
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The bytes that `hex` spells; false when its length is odd or a character is no hex digit.
bool FromHex(std::string_view hex, std::vector<unsigned char>& bytes) {
  if (hex.size() % 2 != 0) return false;
  bytes.resize(hex.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = HexValue(hex[2 * i]);
    const int low = HexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    bytes[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return true;
}

void ToHex(const std::vector<unsigned char>& bytes, std::string& hex) {
  hex.resize(2 * bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    hex[2 * i] = kHexDigits[bytes[i] >> 4];
    hex[2 * i + 1] = kHexDigits[bytes[i] & 0x0F];
  }
}

}  // namespace

bool CDes::EncryptBufferToHex(const char* pBuffer, unsigned long nLength, const char* pKey,
                              unsigned int nKeyLength, std::string& strHex) {
  if (nLength >= INT_MAX) {  // OpenSSL counts in int, the version byte included.
    strHex.clear();
    return false;
  }
  // pBuffer may point into strHex: take all of it before strHex changes.
  WipedBytes plain(1 + nLength);
  plain.data()[0] = kVersion;
  if (nLength != 0) std::memcpy(plain.data() + 1, pBuffer, nLength);

  std::vector<unsigned char> sealed(kSivIvSize + plain.size());
  const auto key = KeyOf(pKey, nKeyLength);
  if (!key || !platform::SivSeal(*key, plain.data(), plain.size(), sealed.data())) {
    strHex.clear();
    return false;
  }
  ToHex(sealed, strHex);
  return true;
}

bool CDes::DecryptBufferFromHex(const char* pHex, const char* pKey, unsigned int nKeyLength,
                                std::string& strOut) {
  // pHex may point into strOut: it is all read into `sealed` before strOut changes.
  std::vector<unsigned char> sealed;
  if (pHex == nullptr || !FromHex(pHex, sealed) || sealed.size() <= kSivIvSize) {
    strOut.clear();
    return false;
  }
  WipedBytes plain(sealed.size() - kSivIvSize);
  const auto key = KeyOf(pKey, nKeyLength);
  if (!key || !platform::SivOpen(*key, sealed.data(), sealed.size(), plain.data()) ||
      plain.data()[0] != kVersion) {
    strOut.clear();
    return false;
  }
  strOut.assign(reinterpret_cast<const char*>(plain.data()) + 1, plain.size() - 1);
  return true;
}
