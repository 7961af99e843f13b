#include "cipher/HexText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cipher {
namespace {

// The value of `c` as a hex digit, or -1: the definition, one character at a time.
int DigitValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Every byte value spells and reads back, in both cases of letters.
TEST(HexText, EveryByteRoundTripsInEitherCase) {
  std::vector<unsigned char> bytes(256);
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<unsigned char>(i);
  std::string hex(2 * bytes.size(), '\0');
  ToHex(bytes.data(), bytes.size(), hex.data());
  for (int i = 0; i < 256; ++i) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    ASSERT_EQ(hex.substr(2 * i, 2), std::string({kDigits[i >> 4], kDigits[i & 15]})) << i;
  }
  std::string lower = hex;
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'F' ? c + 32 : c);
  for (const std::string& text : {hex, lower}) {
    std::vector<unsigned char> back(bytes.size());
    EXPECT_TRUE(FromHex(text, back.data()));
    EXPECT_EQ(back, bytes);
  }
}

// Each character value at each place of a text long enough for several words and a tail
// (every place within a word and after the last) is taken as the definition takes it: a
// digit of its value, anything else refused.
TEST(HexText, EachCharacterAtEachPlaceReadsAsItsDigitOrIsRefused) {
  const std::string base = "0123456789abcdefABCDEF0f1e2d3c4b5a6978";  // 38 digits
  std::vector<unsigned char> expected(base.size() / 2);
  for (std::size_t place = 0; place < base.size(); ++place) {
    for (int c = 0; c < 256; ++c) {
      std::string text = base;
      text[place] = static_cast<char>(c);
      const int value = DigitValue(static_cast<unsigned char>(c));
      std::vector<unsigned char> bytes(expected.size());
      const bool read = FromHex(text, bytes.data());
      ASSERT_EQ(read, value >= 0) << "place " << place << ", character " << c;
      if (!read) continue;
      for (std::size_t i = 0; i < expected.size(); ++i) {
        expected[i] =
            static_cast<unsigned char>(DigitValue(static_cast<unsigned char>(text[2 * i])) << 4 |
                                       DigitValue(static_cast<unsigned char>(text[2 * i + 1])));
      }
      ASSERT_EQ(bytes, expected) << "place " << place << ", character " << c;
    }
  }
}

// Texts shorter than a word and of a word's length exactly read as well.
TEST(HexText, ShortTextsRead) {
  const struct {
    const char* hex;
    std::vector<unsigned char> bytes;
  } cases[] = {{"", {}},
               {"7f", {0x7F}},
               {"00FFa5", {0x00, 0xFF, 0xA5}},
               {"DEADbeef", {0xDE, 0xAD, 0xBE, 0xEF}},
               {"0102030405", {1, 2, 3, 4, 5}}};
  for (const auto& c : cases) {
    std::vector<unsigned char> bytes(c.bytes.size());
    EXPECT_TRUE(FromHex(c.hex, bytes.data())) << c.hex;
    EXPECT_EQ(bytes, c.bytes) << c.hex;
  }
}

}  // namespace
}  // namespace cipher
