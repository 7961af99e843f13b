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
#include <openssl/evp.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/KeyCache.h"
#include "platform/OpenSslHandle.h"
#include "platform/PasswordKey.h"

namespace {

using platform::OpenSslHandle;
using platform::WorkingKey;
using CipherContext = OpenSslHandle<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

constexpr unsigned char kVersion = 0x01;
constexpr std::size_t kIvSize = 16;
constexpr std::size_t kMinSealedSize = kIvSize + 1;
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Plain bytes, wiped when released. Sized once, so that no unwiped copy is left behind.
class PlainBytes {
 public:
  explicit PlainBytes(std::size_t size) : bytes_(size) {}
  PlainBytes(const PlainBytes&) = delete;
  PlainBytes& operator=(const PlainBytes&) = delete;
  ~PlainBytes() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

  unsigned char* data() { return bytes_.data(); }
  const unsigned char* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::vector<unsigned char> bytes_;
};

// AES-256-SIV, fetched once for the process rather than on every call.
const EVP_CIPHER* Siv() {
  static const OpenSslHandle<EVP_CIPHER, EVP_CIPHER_free> cipher(
      EVP_CIPHER_fetch(nullptr, "AES-256-SIV", nullptr));
  return cipher.get();
}

std::shared_ptr<const WorkingKey> KeyOf(const char* pKey, unsigned int nKeyLength) {
  return platform::PasswordKeys().Get(std::string_view(pKey, nKeyLength));
}

// Enciphers `plain` (at most INT_MAX bytes) into `sealed`: the synthetic IV, then the
// cipher text.
bool Seal(const WorkingKey& key, const PlainBytes& plain, std::vector<unsigned char>& sealed) {
  const int size = static_cast<int>(plain.size());
  sealed.resize(kIvSize + plain.size());
  unsigned char* const text = sealed.data() + kIvSize;
  const CipherContext ctx(EVP_CIPHER_CTX_new());
  int written = 0;
  int finalWritten = 0;
  return ctx != nullptr &&
         EVP_EncryptInit_ex2(ctx.get(), Siv(), key.bytes.data(), nullptr, nullptr) == 1 &&
         EVP_EncryptUpdate(ctx.get(), text, &written, plain.data(), size) == 1 &&
         written == size &&
         EVP_EncryptFinal_ex(ctx.get(), text + written, &finalWritten) == 1 &&
         finalWritten == 0 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kIvSize, sealed.data()) == 1;
}

// Deciphers `sealed` into `plain` (sized to the cipher text); false when it is not
// authentic, in which case OpenSSL has wiped `plain`.
bool Open(const WorkingKey& key, const std::vector<unsigned char>& sealed, PlainBytes& plain) {
  if (plain.size() > INT_MAX) return false;
  const int size = static_cast<int>(plain.size());
  // The IV is only read; OpenSSL's control call takes it through a non-const pointer.
  void* const iv = const_cast<unsigned char*>(sealed.data());
  const CipherContext ctx(EVP_CIPHER_CTX_new());
  int written = 0;
  int finalWritten = 0;
  return ctx != nullptr &&
         EVP_DecryptInit_ex2(ctx.get(), Siv(), key.bytes.data(), nullptr, nullptr) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kIvSize, iv) == 1 &&
         EVP_DecryptUpdate(ctx.get(), plain.data(), &written, sealed.data() + kIvSize, size) ==
             1 &&
         written == size &&
         EVP_DecryptFinal_ex(ctx.get(), plain.data() + written, &finalWritten) == 1 &&
         finalWritten == 0;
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
  PlainBytes plain(1 + nLength);
  plain.data()[0] = kVersion;
  if (nLength != 0) std::memcpy(plain.data() + 1, pBuffer, nLength);

  std::vector<unsigned char> sealed;
  const auto key = KeyOf(pKey, nKeyLength);
  if (key == nullptr || !Seal(*key, plain, sealed)) {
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
  if (pHex == nullptr || !FromHex(pHex, sealed) || sealed.size() < kMinSealedSize) {
    strOut.clear();
    return false;
  }
  PlainBytes plain(sealed.size() - kIvSize);
  const auto key = KeyOf(pKey, nKeyLength);
  if (key == nullptr || !Open(*key, sealed, plain) || plain.data()[0] != kVersion) {
    strOut.clear();
    return false;
  }
  strOut.assign(reinterpret_cast<const char*>(plain.data()) + 1, plain.size() - 1);
  return true;
}
