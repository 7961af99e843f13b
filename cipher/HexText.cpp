#include "cipher/HexText.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>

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

#if defined(__SSE2__)
// The eight bytes that the sixteen digits at `hex` spell, to `bytes`; false when a character
// is no hex digit. Signed comparisons: a byte from 0x80 up is below every digit.
bool FromHexBlock(const char* hex, unsigned char* bytes) {
  const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hex));
  const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(text, _mm_set1_epi8('0' - 1)),
                                      _mm_cmplt_epi8(text, _mm_set1_epi8('9' + 1)));
  const __m128i small = _mm_or_si128(text, _mm_set1_epi8(0x20));
  const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(small, _mm_set1_epi8('a' - 1)),
                                       _mm_cmplt_epi8(small, _mm_set1_epi8('f' + 1)));
  if (_mm_movemask_epi8(_mm_or_si128(digit, letter)) != 0xFFFF) return false;
  // A digit's value is its low four bits; a letter's, its low four bits (1 to 6) plus 9.
  const __m128i values = _mm_add_epi8(_mm_and_si128(text, _mm_set1_epi8(0x0F)),
                                      _mm_and_si128(letter, _mm_set1_epi8(9)));
  // Each pair of digits, high then low, into the low byte of its 16 bits, then side by side.
  const __m128i pairs = _mm_and_si128(
      _mm_or_si128(_mm_slli_epi16(values, 4), _mm_srli_epi16(values, 8)), _mm_set1_epi16(0x00FF));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes), _mm_packus_epi16(pairs, pairs));
  return true;
}
#endif

}  // namespace

void ToHex(const unsigned char* bytes, std::size_t size, char* hex) {
  for (std::size_t i = 0; i < size; ++i) {
    hex[2 * i] = kHexDigits[bytes[i] >> 4];
    hex[2 * i + 1] = kHexDigits[bytes[i] & 0x0F];
  }
}

bool FromHex(std::string_view hex, unsigned char* bytes) {
  std::size_t at = 0;
#if defined(__SSE2__)
  for (; at + 16 <= hex.size(); at += 16) {
    if (!FromHexBlock(hex.data() + at, bytes + at / 2)) return false;
  }
#endif
  return FromHexByBytes(hex.substr(at), bytes + at / 2);
}

}  // namespace cipher
