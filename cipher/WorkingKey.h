// WorkingKey: the key of the cipher behind CDes for one password. Internal to the cipher.
#ifndef CONFIGFILE_CIPHER_WORKINGKEY_H
#define CONFIGFILE_CIPHER_WORKINGKEY_H

#include <array>
#include <cstddef>

#include "cipher/Crypto.h"

namespace cipher {

// The 64 bytes of an AES-256-SIV key, wiped when released, and the cipher set up under them.
struct WorkingKey {
  static constexpr std::size_t kSize = Siv::kKeySize;

  WorkingKey() = default;
  WorkingKey(const WorkingKey&) = delete;
  WorkingKey& operator=(const WorkingKey&) = delete;
  ~WorkingKey() { util::WipeBytes(bytes.data(), bytes.size()); }

  std::array<unsigned char, kSize> bytes{};
  Siv siv;  // Set up under `bytes`.
};

}  // namespace cipher

#endif  // CONFIGFILE_CIPHER_WORKINGKEY_H
