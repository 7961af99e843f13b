// HexText: the hexadecimal spelling of the stored texts of encrypted profile files, both
// ways. Internal to the cipher behind CDes.
#ifndef CONFIGFILE_CIPHER_HEXTEXT_H
#define CONFIGFILE_CIPHER_HEXTEXT_H

#include <cstddef>
#include <string_view>

namespace cipher {

// Writes the 2 * `size` uppercase hex digits of the `size` bytes at `bytes` to `hex`, each
// byte's high digit first.
void ToHex(const unsigned char* bytes, std::size_t size, char* hex);

// Writes the hex.size() / 2 bytes that `hex` (of even length) spells, in either case of
// letters, to `bytes`; false when a character is no hex digit (`bytes` then holds garbage).
// Sixteen digits at a time where the processor has SSE2: every read deciphers a value's
// digits.
bool FromHex(std::string_view hex, unsigned char* bytes);

}  // namespace cipher

#endif  // CONFIGFILE_CIPHER_HEXTEXT_H
