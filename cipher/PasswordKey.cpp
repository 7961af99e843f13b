/*
 * Stretches a password into key bytes with scrypt, and sets up the process's one key cache with
 * that derivation as its maker of keys.
 */
#include "cipher/PasswordKey.h"

#include <array>
#include <cstddef>
#include <cstdint>

#include "cipher/Crypto.h"
#include "util/NoDestructor.h"

namespace cipher {

namespace {

// Changing the salt or a cost below gives the same password another key, so texts sealed before no
// longer open.
constexpr std::string_view kSalt = "configfile-password-v1";
// Scrypt's large table takes 128 * N * r bytes: 128 * 32768 * 8 is 32 MiB.
constexpr std::uint64_t kCost = 32768;     // N
constexpr std::uint32_t kBlockSize = 8;    // r
constexpr std::uint32_t kParallelism = 1;  // p

constexpr std::size_t kCachedPasswords = 16;

}  // namespace

bool DerivePasswordKey(std::string_view password, WorkingKey& key) {
  return Scrypt(password, kSalt, kCost, kBlockSize, kParallelism, key.bytes.data(),
                key.bytes.size());
}

KeyCache& PasswordKeys() {
  static util::NoDestructor<KeyCache> cache(
      kCachedPasswords, [](std::string_view password, WorkingKey& key) {
        // The order matters: SetKey reads the bytes just derived, and is skipped when deriving
        // fails.
        return DerivePasswordKey(password, key) && key.siv.SetKey(key.bytes.data());
      });
  return *cache;
}

}  // namespace cipher
