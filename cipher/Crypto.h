// Crypto: the primitives that the cipher behind CDes rests on, each from a real crypto
// library. Backends implement this header in two parts, each chosen per build
// (cmake/Crypto.cmake): Siv from libgcrypt (backend/GcryptSiv.cpp, the default) or OpenSSL's
// libcrypto (backend/OpenSslSiv.cpp, CONFIGFILE_SIV=openssl); the rest from OpenSSL
// (backend/OpenSsl.cpp, on Linux) or libgcrypt (backend/Gcrypt.cpp, for the Windows build,
// where no OpenSSL is at hand; CONFIGFILE_CRYPTO). All give the same bytes for the same
// input, which the known-answer tests pin. Internal to the cipher.
//
// Every function may be called from any thread at once, and until the process ends: the
// library handles behind them are set up once and never released, so that objects that
// are destroyed while the process exits can still use them.
#ifndef CONFIGFILE_CIPHER_CRYPTO_H
#define CONFIGFILE_CIPHER_CRYPTO_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

#include "util/Wipe.h"

namespace cipher {

// The associated data of one SIV call: a list of components, in order, each authenticated
// by itself (the vector of RFC 5297's S2V): an empty component counts, and differs from no
// component. A view of the caller's list, which must outlive it.
class AssociatedData {
 public:
  AssociatedData(std::initializer_list<std::string_view> components)
      : data_(std::data(components)), size_(components.size()) {}
  AssociatedData(const std::vector<std::string_view>& components)
      : data_(components.data()), size_(components.size()) {}

  const std::string_view* begin() const { return data_; }
  const std::string_view* end() const { return data_ + size_; }
  std::size_t size() const { return size_; }

  // The first `count` (at most size()) components, and the components after them: views of
  // the same list.
  AssociatedData Head(std::size_t count) const { return AssociatedData(data_, count); }
  AssociatedData Tail(std::size_t count) const {
    return AssociatedData(data_ + count, size_ - count);
  }

 private:
  AssociatedData(const std::string_view* data, std::size_t size) : data_(data), size_(size) {}

  const std::string_view* data_;
  std::size_t size_;
};

// AES-256-SIV (RFC 5297) under one 64-byte key.
class Siv {
 public:
  static constexpr std::size_t kKeySize = 64;
  // The size of the synthetic IV, which is also the authentication tag.
  static constexpr std::size_t kIvSize = 16;

  Siv();
  Siv(const Siv&) = delete;
  Siv& operator=(const Siv&) = delete;
  // Wipes what it holds of the key.
  ~Siv();

  // Takes the kKeySize bytes at `key`. False when the library fails.
  bool SetKey(const unsigned char* key);

  // Enciphers the `size` bytes (1 to INT_MAX) at `plain`, bound to `ad`, into the
  // kIvSize + `size` bytes at `sealed`: the synthetic IV, then the cipher text. False when
  // the library fails.
  bool Seal(AssociatedData ad, const unsigned char* plain, std::size_t size,
            unsigned char* sealed) const;

  // Deciphers the `size` bytes (more than kIvSize, at most kIvSize + INT_MAX) at `sealed`
  // into the `size` - kIvSize bytes at `plain`. False when they are not authentic under the
  // key with `ad`, or the library fails; `plain` then holds nothing of the text.
  bool Open(AssociatedData ad, const unsigned char* sealed, std::size_t size,
            unsigned char* plain) const;

  // The cipher under this key with the leading components of some associated data taken
  // in, for one direction: calls whose associated data begins with them start from it and
  // take in only the rest, which costs less than a component each. Unchanged by the calls;
  // used by one thread at a time. Wipes what it holds of the key. Lives no longer than
  // the Siv that made it.
  class Start {
   public:
    Start();
    Start(const Start&) = delete;
    Start& operator=(const Start&) = delete;
    ~Start();

   private:
    friend class Siv;
    struct State;  // The backend's.
    std::unique_ptr<State> state_;
  };

  // Whether a Start saves work over the calls with the whole associated data: false where
  // the library cannot keep a cipher state part way through the associated data (libgcrypt),
  // whose Start takes its leading components in again at each call, so that keeping Starts
  // would only add the cost of finding them.
  static bool StartsSaveWork();

  // Makes `start` this key's state after `leading`, for Seal (`seal`) or Open. False when
  // the library fails.
  bool Begin(AssociatedData leading, bool seal, Start& start) const;

  // Seal and Open with the associated data that `start` (made by Begin, for the same
  // direction) took in followed by `rest`: the same bytes as the calls above give with the
  // whole of it.
  bool Seal(const Start& start, AssociatedData rest, const unsigned char* plain, std::size_t size,
            unsigned char* sealed) const;
  bool Open(const Start& start, AssociatedData rest, const unsigned char* sealed, std::size_t size,
            unsigned char* plain) const;

 private:
  struct State;  // The backend's.
  std::unique_ptr<State> state_;
};

// scrypt (RFC 7914) of `password` with `salt`, cost `n`, block size `r`, parallelism `p`,
// into the `size` bytes at `out`. False when the library fails (out of memory among others).
bool Scrypt(std::string_view password, std::string_view salt, std::uint64_t n, std::uint32_t r,
            std::uint32_t p, unsigned char* out, std::size_t size);

constexpr std::size_t kHmacSha256Size = 32;

// HMAC-SHA-256 (RFC 2104) of `message` under `key` into the kHmacSha256Size bytes at `out`.
// False when the library fails.
bool HmacSha256(std::string_view key, std::string_view message, unsigned char* out);

// HMAC-SHA-256 under one key set up once, for many messages: each costs a fraction of a
// HmacSha256 call, which sets the library up anew. One thread at a time.
class HmacSha256Key {
 public:
  HmacSha256Key();
  HmacSha256Key(const HmacSha256Key&) = delete;
  HmacSha256Key& operator=(const HmacSha256Key&) = delete;
  // Wipes what it holds of the key.
  ~HmacSha256Key();

  // Takes `key`. False when the library fails.
  bool SetKey(std::string_view key);

  // The HMAC of `message` into the kHmacSha256Size bytes at `out`, as HmacSha256 gives it.
  // False when no key is set or the library fails.
  bool Sign(std::string_view message, unsigned char* out);

 private:
  struct State;  // The backend's.
  std::unique_ptr<State> state_;
};

// Fills the `size` bytes at `out` from a cryptographically strong generator: the crypto
// library's, or on Windows the system's. False when it fails.
bool RandomBytes(unsigned char* out, std::size_t size);

}  // namespace cipher

#endif  // CONFIGFILE_CIPHER_CRYPTO_H
