/*
 * Converts value text to truth values, integers and doubles and back; the numbers go through
 * std::from_chars and std::to_chars, which ignore the program's locale. Both numeric readers first
 * strip blanks and a plus sign, then share one template that chooses between success and the two
 * error phrases. An output is written only on success.
 */
#include "util/TypedText.h"

#include <charconv>
#include <limits>
#include <system_error>

#include "util/ProfileText.h"

namespace util {

namespace {

// `lower` must already be in lower case, since only `text` is folded, and only its letters A to Z.
bool EqualsIgnoringCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// `text` without its blanks and one leading "+", which from_chars does not take; empty when
// the "+" stands before another sign.
std::string_view NumberPart(std::string_view text) {
  text = TrimBlanks(text);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // Without this test "+-5" would lose its "+" and read as -5; the empty result is refused by
    // Parsed instead.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return {};
  }
  return text;
}

// Whether from_chars took all of `text`, and why not.
template <typename Number>
const char* Parsed(std::string_view text, Number& value, const char* notOfType,
                   const char* outOfRange) {
  // A local takes the number because from_chars stores 12 for "12x" before the end check refuses
  // it.
  Number parsed{};
  std::from_chars_result result{};
  if constexpr (std::is_floating_point_v<Number>) {
    result =
        std::from_chars(text.data(), text.data() + text.size(), parsed, std::chars_format::general);
  } else {
    result = std::from_chars(text.data(), text.data() + text.size(), parsed);
  }
  // Tested before the range: 9223372036854775808 is consumed whole and reported as out of range,
  // but with an "x" after it as not of the type.
  if (text.empty() || result.ptr != text.data() + text.size()) return notOfType;
  if (result.ec == std::errc::result_out_of_range) return outOfRange;
  if (result.ec != std::errc()) return notOfType;
  value = parsed;
  return nullptr;
}

template <typename Number>
std::string Text(Number value) {
  // Ample: a long long needs at most 20 characters and a shortest double 24. to_chars adds no zero
  // byte, so the end pointer bounds the string.
  char digits[64];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  return std::string(digits, end.ptr);
}

}  // namespace

const char* ParseBool(std::string_view text, bool& value) {
  // Only blanks are stripped here, so "+1" is no truth value although ParseInteger64 reads it as
  // 1.
  text = TrimBlanks(text);
  for (const std::string_view yes : {"1", "true", "yes", "on"}) {
    if (EqualsIgnoringCase(text, yes)) {
      value = true;
      return nullptr;
    }
  }
  for (const std::string_view no : {"0", "false", "no", "off"}) {
    if (EqualsIgnoringCase(text, no)) {
      value = false;
      return nullptr;
    }
  }
  return "the value is not a truth value (1/0, true/false, yes/no, on/off)";
}

const char* ParseInteger64(std::string_view text, long long& value) {
  return Parsed(NumberPart(text), value, "the value is not a decimal integer",
                "the value is out of the range of a 64-bit integer");
}

const char* ParseDouble(std::string_view text, double& value) {
  return Parsed(NumberPart(text), value, "the value is not a decimal number",
                "the value is out of the range of a double");
}

std::string BoolText(bool value) { return value ? "1" : "0"; }

std::string Integer64Text(long long value) { return Text(value); }

std::string DoubleText(double value) { return Text(value); }

}  // namespace util
