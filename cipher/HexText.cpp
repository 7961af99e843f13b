#include "cipher/HexText.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace cipher {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// The value of each hex digit, either case; 0xFF for every other character.
constexpr std::array<unsigned char, 256> kHexValues = [] {
  std::array<unsigned char, 256> values{};
  for (unsigned char& value : values) value = 0xFF;
  for (int i = 0; i < 10; ++i) values['0' + i] = static_cast<unsigned char>(i);
  for (int i = 0; i < 6; ++i) {
    values['A' + i] = values['a' + i] = static_cast<unsigned char>(10 + i);
  }
  return values;
}();

// The digits one by one; false when one is no hex digit.
bool FromHexByBytes(std::string_view hex, unsigned char* bytes) {
  unsigned char invalid = 0;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const unsigned char high = kHexValues[static_cast<unsigned char>(hex[i])];
    const unsigned char low = kHexValues[static_cast<unsigned char>(hex[i + 1])];
    invalid |= static_cast<unsigned char>((high | low) & 0xF0);
    bytes[i / 2] = static_cast<unsigned char>(high << 4 | (low & 0x0F));
  }
  return invalid == 0;
}

constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kHighs = 0x8080808080808080;

// The high bit of each byte of `word` (whose bytes are below 0x80) that is at least `lo`
// and at most `hi`: adding 0x80 - lo sets a byte's high bit when it is at least lo, and no
// byte carries into the next.
constexpr std::uint64_t InRange(std::uint64_t word, unsigned lo, unsigned hi) {
  return (word + (0x80 - lo) * kOnes) & ~(word + (0x80 - hi - 1) * kOnes) & kHighs;
}

// The four bytes that the eight digits of `word` (the first in its lowest byte) spell, the
// first in the lowest byte; `invalid` gets a bit where a character is no hex digit.
std::uint32_t FromHexWord(std::uint64_t word, std::uint64_t& invalid) {
  const std::uint64_t ascii = word & ~kHighs;
  const std::uint64_t digit = InRange(ascii, '0', '9');
  const std::uint64_t letter = InRange(ascii | 0x20 * kOnes, 'a', 'f');
  invalid |= (word & kHighs) | (~(digit | letter) & kHighs);
  // A digit's value is its low four bits; a letter's, its low four bits (1 to 6) plus 9.
  const std::uint64_t values = (ascii & 0x0F * kOnes) + (letter >> 7) * 9;
  // Each pair of digits, high then low, into the low byte of its 16 bits; then the four
  // bytes side by side.
  std::uint64_t pairs = ((values & 0x00FF00FF00FF00FF) << 4) | ((values >> 8) & 0x00FF00FF00FF00FF);
  pairs = (pairs | (pairs >> 8)) & 0x0000FFFF0000FFFF;
  return static_cast<std::uint32_t>(pairs | (pairs >> 16));
}

}  // namespace

void ToHex(const unsigned char* bytes, std::size_t size, char* hex) {
  for (std::size_t i = 0; i < size; ++i) {
    hex[2 * i] = kHexDigits[bytes[i] >> 4];
    hex[2 * i + 1] = kHexDigits[bytes[i] & 0x0F];
  }
}

bool FromHex(std::string_view hex, unsigned char* bytes) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::uint64_t invalid = 0;
  std::size_t at = 0;
  for (; at + 8 <= hex.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, hex.data() + at, sizeof word);
    const std::uint32_t four = FromHexWord(word, invalid);
    std::memcpy(bytes + at / 2, &four, sizeof four);
  }
  return FromHexByBytes(hex.substr(at), bytes + at / 2) && invalid == 0;
#else
  return FromHexByBytes(hex, bytes);
#endif
}

}  // namespace cipher
