// Arbitrary text deciphered under a fixed password: no crash, no sanitizer report, and
// success only for text that EncryptBufferToHex gave. Whenever deciphering succeeds with
// some bytes, enciphering those bytes gives the text back (up to the case of hex letters);
// whenever it fails, the output is empty. Deciphering in place gives the same result.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cipher/Des.h"

namespace {

const std::string kPassword = "fuzz password";  // The seeds are enciphered under it.

unsigned int KeyLength() { return static_cast<unsigned int>(kPassword.size()); }

std::string Uppercase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The text that the call sees ends at the first zero byte.
  const std::string hex(reinterpret_cast<const char*>(data), size);
  const std::string text(hex.c_str());

  std::string plain = "stale output";
  const bool ok = CDes::DecryptBufferFromHex(text.c_str(), kPassword.data(), KeyLength(), plain);
  std::string inPlace = text;
  const bool okInPlace =
      CDes::DecryptBufferFromHex(inPlace.c_str(), kPassword.data(), KeyLength(), inPlace);
  if (okInPlace != ok || inPlace != plain) std::abort();
  if (!ok) {
    if (!plain.empty()) std::abort();
    return 0;
  }

  std::string again;
  if (!CDes::EncryptBufferToHex(plain.data(), plain.size(), kPassword.data(), KeyLength(), again) ||
      again != Uppercase(text)) {
    std::abort();
  }
  return 0;
}
