/*
 * Splits the text of a profile file into lines, reads each line as a blank, a header or an entry,
 * and turns values into stored text and back. FindLineEnd marks where a line's content stops and
 * the next line starts; ParseLine then takes the content alone, which ParseLineAt combines into
 * one call. The views they hand out point into the caller's bytes, so those bytes must outlive
 * them. EncodeValue and Unquote are a pair: what one adds, the other removes. No function here
 * keeps state between calls.
 */
#include "util/ProfileText.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace util {

namespace {

constexpr bool IsQuote(char c) { return c == '"' || c == '\''; }

bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// Letters past "f" get values too, up to 35 for "z", and 99 lies above every base, so the caller's
// single test against its base ends the number at any foreign character.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

}  // namespace

// Names and values are short: eight bytes a step rather than a call of memchr.
std::string_view UpToZeroByte(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  std::size_t at = 0;
  if (text.size() >= 8) {
    for (;;) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + at, 8);
      // A borrow may also flag a byte above a real zero byte, but never a word without one, so the
      // test is exact for the word; the loop below then finds the first zero from the start of
      // this word.
      if (((word - kOnes) & ~word & (kOnes << 7)) != 0) break;  // a zero byte among them
      // With 11 bytes the words start at 0 and 3; the second ends exactly at the text's end, so
      // nothing is left over.
      if (at + 8 == text.size()) return text;
      // The last step overlaps the one before, instead of a byte at a time.
      at = std::min(at + 8, text.size() - 8);
    }
  }
  for (; at < text.size(); ++at) {
    if (text[at] == '\0') return text.substr(0, at);
  }
  return text;
}

std::size_t ByteOrderMarkLength(std::string_view bytes) {
  // substr clamps to the text, so input shorter than the mark just compares unequal.
  return bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark ? kByteOrderMark.size() : 0;
}

namespace {

// The first "=" in `line` from `at` on, or its size. Eight bytes a step where eight remain:
// a name is passed in a step or two, inline, where a call would cost more than the name.
std::size_t FindEquals(std::string_view line, std::size_t at) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighs = 0x8080808080808080u;
  for (; at + 8 <= line.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, line.data() + at, 8);
    const std::uint64_t x = word ^ ('=' * kOnes);  // a zero byte where "=" stands
    // A borrow can flag a byte only above a zero byte: the lowest one flagged is the first.
    const std::uint64_t zero = (x - kOnes) & ~x & kHighs;
    // On a little-endian machine the lowest flagged bit belongs to the earliest byte: for
    // "name=abc" it is bit 39, and 39 / 8 gives offset 4.
    if (zero != 0) return at + static_cast<std::size_t>(__builtin_ctzll(zero)) / 8;
  }
#endif
  while (at < line.size() && line[at] != '=') ++at;
  return at;
}

}  // namespace

LineInfo ParseLine(std::string_view line) {
  LineInfo info;
  std::size_t begin = 0;
  while (begin < line.size() && IsBlank(line[begin])) ++begin;
  if (begin == line.size()) return info;
  if (line[begin] == '[') {
    const std::size_t close = line.rfind(']');
    if (close != std::string_view::npos && close > begin) {
      info.kind = LineInfo::Kind::kHeader;
      info.name = TrimBlanks(line.substr(begin + 1, close - begin - 1));
      return info;
    }
  }
  // A "[" with no "]" after it lands here as well: "[b" is an entry named "[b".
  info.kind = LineInfo::Kind::kEntry;
  info.comment = line[begin] == ';';
  const std::size_t equals = FindEquals(line, begin);
  if (equals == line.size()) {
    info.name = TrimBlanks(line.substr(begin));
    // The name is a view into the line, so the pointer difference is its offset. For "  k " both
    // ends are 3, right after the name and before the trailing blank.
    info.valueBegin = info.valueEnd =
        static_cast<std::size_t>(info.name.data() - line.data()) + info.name.size();
    return info;
  }
  info.name = TrimBlanks(line.substr(begin, equals - begin));
  info.hasValue = true;
  // The end is trimmed first and stops at the start, so a value of blanks only becomes an empty
  // span just after the "=": "k=  " gives 2 and 2.
  std::size_t valueBegin = equals + 1, valueEnd = line.size();
  while (valueEnd > valueBegin && IsBlank(line[valueEnd - 1])) --valueEnd;
  while (valueBegin < valueEnd && IsBlank(line[valueBegin])) ++valueBegin;
  info.value = line.substr(valueBegin, valueEnd - valueBegin);
  info.valueBegin = valueBegin;
  info.valueEnd = valueEnd;
  return info;
}

LineSpan FindLineEnd(std::string_view bytes, std::size_t begin) {
  // memchr for "\n", then for a "\r" before it: both run a word at a time.
  const char* const data = bytes.data();
  const std::size_t size = bytes.size();
  // Returning here keeps the subtraction below from wrapping and memchr from being given an empty
  // view's pointer, which may be null.
  if (begin >= size) return {begin, begin};
  std::size_t end = size;
  if (const void* lf = std::memchr(data + begin, '\n', size - begin)) {
    end = static_cast<std::size_t>(static_cast<const char*>(lf) - data);
  }
  // Searching only up to the "\n" makes whichever break comes first win. In "a\rb\n" the line ends
  // at 1, not at 3.
  if (const void* cr = std::memchr(data + begin, '\r', end - begin)) {
    end = static_cast<std::size_t>(static_cast<const char*>(cr) - data);
  }
  if (end == size) return {end, end};
  // Only "\r\n" counts as one break; "\n\r" ends two lines, the second of them empty.
  if (data[end] == '\r' && end + 1 < size && data[end + 1] == '\n') return {end, end + 2};
  return {end, end + 1};
}

bool EditKeepsLineKind(std::string_view before, std::string_view removed,
                       std::string_view inserted) {
  if (HasLineBreak(before) || HasLineBreak(removed) || HasLineBreak(inserted)) return false;
  std::size_t first = 0;
  while (first < before.size() && IsBlank(before[first])) ++first;
  return first < before.size() && before[first] != '[' &&
         before.find('=', first) != std::string_view::npos;
}

std::size_t StartOfLinesAnEditReaches(std::string_view bytes, std::size_t from, std::size_t at) {
  if (at <= from) return from;
  // The byte at `at` itself is left out, since the edit may remove it. For "a\nb\nc" with `from` 0
  // and `at` 3, the last "\n" before is at 1, so the result is 2.
  const std::size_t lf = bytes.substr(from, at - from).rfind('\n');
  return lf == std::string_view::npos ? from : from + lf + 1;
}

std::size_t StartOfLinesAfterAnEdit(std::string_view bytes, std::size_t at, std::size_t limit) {
  if (at >= limit) return limit;
  const void* lf = std::memchr(bytes.data() + at, '\n', limit - at);
  return lf == nullptr ? limit
                       : static_cast<std::size_t>(static_cast<const char*>(lf) - bytes.data()) + 1;
}

// `begin` may equal the size, which reads as a blank line; past the size, substr throws.
LineInfo ParseLineAt(std::string_view bytes, std::size_t begin) {
  return ParseLine(bytes.substr(begin, FindLineEnd(bytes, begin).contentEnd - begin));
}

// Takes off one pair only, and a lone quote character stays, as it cannot be both ends of a pair.
std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

std::string_view DefaultText(std::string_view text) {
  std::size_t end = text.size();
  while (end > 1 && text[end - 1] == ' ') --end;
  return Unquote(text.substr(0, end));
}

// A value already in quotes gets a second pair, because reading removes one: "'a'" with its single
// quotes is stored inside double quotes and returns with the single ones intact.
std::string EncodeValue(std::string_view value) {
  const bool quote = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()) ||
                                        Unquote(value).size() != value.size());
  if (!quote) return std::string(value);
  std::string text;
  text.reserve(value.size() + 2);
  text += '"';
  text += value;
  text += '"';
  return text;
}

// A header reads to its line's last "]", so "]" inside a name reads back as written.
const char* WhyNotStorableSection(std::string_view section) {
  return HasLineBreak(section) ? "it holds a line break" : nullptr;
}

// The key must come already trimmed: blanks at its ends are not refused here, yet ParseLine would
// drop them.
const char* WhyNotStorableKey(std::string_view key) {
  if (HasLineBreak(key)) return "it holds a line break";
  if (key.find('=') != std::string_view::npos) return "it holds \"=\"";
  if (!key.empty() && key.front() == ';') return "it starts with \";\", as a comment does";
  if (!key.empty() && key.front() == '[') return "it starts with \"[\", as a header does";
  return nullptr;
}

const char* WhyNotStorableValue(std::string_view value) {
  return HasLineBreak(value) ? "it holds a line break" : nullptr;
}

// The three predicates ask the functions that give the reason, so a verdict and its phrase cannot
// disagree.
bool IsStorableSection(std::string_view section) {
  return WhyNotStorableSection(section) == nullptr;
}

bool IsStorableKey(std::string_view key) { return WhyNotStorableKey(key) == nullptr; }

bool IsStorableValue(std::string_view value) { return WhyNotStorableValue(value) == nullptr; }

std::uint32_t ParseInteger(std::string_view text) {
  // The cut comes before anything is skipped, so leading blanks, the sign and the prefix use up
  // part of the 29.
  text = text.substr(0, 29);
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int base = 10;
  // Only small prefix letters count: "0x1F" is 31, while "0X1F" stays decimal and stops at the "X"
  // with 0. A leading zero alone does not mean octal, so "010" is 10.
  if (i + 1 < text.size() && text[i] == '0') {
    switch (text[i + 1]) {
      case 'x':
        base = 16;
        break;
      case 'o':
        base = 8;
        break;
      case 'b':
        base = 2;
        break;
      default:
        break;
    }
    if (base != 10) i += 2;
  }
  std::uint32_t number = 0;  // unsigned: wraps modulo 2^32 by definition
  for (; i < text.size(); ++i) {
    const int digit = DigitValue(text[i]);
    if (digit >= base) break;
    number = number * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
  }
  // Subtracting from zero gives the two's complement: "-1" becomes 4294967295.
  return negative ? 0u - number : number;
}

}  // namespace util
