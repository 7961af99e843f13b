#include "cipher/DigestKey.h"

#include <optional>

namespace cipher {

// Trivially destroyed, so that it stays readable while the process exits.
const Digest* DigestKeyOfProcess() {
  static const std::optional<Digest> key = []() -> std::optional<Digest> {
    Digest bytes;
    if (!RandomBytes(bytes.data(), bytes.size())) return std::nullopt;
    return bytes;
  }();
  return key ? &*key : nullptr;
}

bool DigestOf(std::string_view password, Digest& digest) {
  const Digest* const key = DigestKeyOfProcess();
  return key != nullptr && HmacSha256(DigestKeyBytes(*key), password, digest.data());
}

}  // namespace cipher
