#include "cipher/DigestKey.h"

#include <optional>

#include "cipher/Crypto.h"

namespace cipher {

// Trivially destroyed, so that it stays readable while the process exits.
const std::array<unsigned char, 32>* DigestKeyOfProcess() {
  static const std::optional<std::array<unsigned char, 32>> key =
      []() -> std::optional<std::array<unsigned char, 32>> {
    std::array<unsigned char, 32> bytes;
    if (!RandomBytes(bytes.data(), bytes.size())) return std::nullopt;
    return bytes;
  }();
  return key ? &*key : nullptr;
}

}  // namespace cipher
