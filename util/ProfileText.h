// ProfileText: how one line of a profile file reads, and how names and values are written so
// that they read back as given. Pure text rules, no I/O.
#ifndef CONFIGFILE_UTIL_PROFILETEXT_H
#define CONFIGFILE_UTIL_PROFILETEXT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "util/NameHash.h"  // NameHash, which agrees with NamesEqual

namespace util {

// Blanks around names, "=" and values do not count: space, tab, vertical tab, form feed, and
// Ctrl-Z (0x1A), which Windows takes for a blank in every code page: a file then reads alike
// on both systems, and a write quotes a value that it would otherwise lose there.
constexpr bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\x1a';
}
constexpr bool IsLineBreak(char c) { return c == '\n' || c == '\r'; }

// `text` without the blanks at either end.
inline std::string_view TrimBlanks(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// The eight bytes of `word` with the ASCII capitals among them made small, all at once: a
// byte below 0x80 gets its 0x20 bit when it lies in 'A'..'Z'.
inline std::uint64_t FoldCaseOfWord(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighs = 0x8080808080808080u;
  const std::uint64_t low = word & ~kHighs;                     // each byte's low seven bits
  const std::uint64_t atLeastA = low + (0x80 - 'A') * kOnes;    // high bit: >= 'A'
  const std::uint64_t aboveZ = low + (0x80 - 'Z' - 1) * kOnes;  // high bit: > 'Z'
  const std::uint64_t capital = atLeastA & ~aboveZ & ~word & kHighs;
  return word | (capital >> 2);
}

// The `n` (below 8) bytes at `p` as the low bytes of a word, the others zero: in at most
// three loads, where a copy of a length unknown here would be a call.
inline std::uint64_t LoadPartialWord(const char* p, std::size_t n) {
  if (n >= 4) {
    std::uint32_t low, high;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + n - 4, 4);
    return low | (std::uint64_t{high} << (8 * (n - 4)));
  }
  if (n == 0) return 0;
  const auto byte = [p](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])}; };
  return byte(0) | byte(n / 2) << (8 * (n / 2)) | byte(n - 1) << (8 * (n - 1));
}

// Names compare without regard to ASCII case; other bytes compare exactly. Eight bytes a
// step, as the hash, and inline: every lookup compares names, a small section each of its own.
inline bool NamesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Folding changes nothing but the 0x20 bit of a byte: words that differ in another bit are
  // other names without being folded, as most names that a lookup passes are.
  constexpr std::uint64_t kFoldedBits = 0x2020202020202020u;
  const auto same = [](std::uint64_t x, std::uint64_t y) {
    const std::uint64_t differ = x ^ y;
    return differ == 0 || ((differ & ~kFoldedBits) == 0 && FoldCaseOfWord(x) == FoldCaseOfWord(y));
  };
  std::size_t at = 0;
  for (; at + 8 <= a.size(); at += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a.data() + at, 8);
    std::memcpy(&y, b.data() + at, 8);
    if (!same(x, y)) return false;
  }
  return at == a.size() || same(LoadPartialWord(a.data() + at, a.size() - at),
                                LoadPartialWord(b.data() + at, b.size() - at));
}

// A text as C strings carry it: up to its first zero byte.
std::string_view UpToZeroByte(std::string_view text);

// The UTF-8 byte order mark, which a reader takes for no part of the file's first line.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// The length of a leading UTF-8 byte order mark of `bytes` (3), or 0.
std::size_t ByteOrderMarkLength(std::string_view bytes);

// One line, its line break excluded, as it reads. Spans point into the line.
struct LineInfo {
  enum class Kind {
    kBlank,   // empty or blanks only: no part of any section's entries
    kHeader,  // "[name]": the name runs to the line's last "]", text after it is ignored
    kEntry,   // anything else: "name=value", or a name alone (no value)
  };
  Kind kind = Kind::kBlank;
  std::string_view name;   // section name of a header, entry name of an entry (trimmed)
  bool hasValue = false;   // the entry has "=" (an entry without one is found, but has no value)
  std::string_view value;  // the entry's value, trimmed; quotes still on
  bool comment = false;    // the entry starts with ";": never listed
  // Where a new value goes when the entry is updated: the bytes of the trimmed value, or
  // after the name when the entry has no "=".
  std::size_t valueBegin = 0, valueEnd = 0;
};
LineInfo ParseLine(std::string_view line);

// A listed entry: one with "=" that is no comment.
inline bool IsListedEntry(const LineInfo& info) {
  return info.kind == LineInfo::Kind::kEntry && info.hasValue && !info.comment;
}

// The bytes that the format gives a meaning: the line breaks and blanks, "[", "]", "=" and
// ";" of ParseLine, the quotes of Unquote, the bytes of the byte order mark and the zero byte
// at which a listing cuts a name. Every other byte reads as a letter does (the digits, signs
// and prefixes of ParseInteger count only inside a value read as an integer). The random
// tests build their documents of these.
inline constexpr std::string_view kSignificantBytes{"\n\r \t\v\f\x1a[]=;\"'\xEF\xBB\xBF\0", 17};

// Whether an edit of a line leaves it the same kind of line with the same name at the same
// place, the same "=" and comment mark: only its value and what follows it on the line move.
// `before` is the line from its start up to the edit, `removed` what the edit takes out and
// `inserted` what it puts in. True only for an edit after the "=" of an entry whose line
// does not start with "[" (a "]" anywhere after would make it a header) that neither takes
// out nor puts in a line break. Such an edit leaves a byte order mark as it is: it makes
// none, as "=" stands before it, and reaches none, as a mark is no part of a line.
bool EditKeepsLineKind(std::string_view before, std::string_view removed,
                       std::string_view inserted);

// The end of the line that starts at `begin` (before its break) and the start of the next.
struct LineSpan {
  std::size_t contentEnd;
  std::size_t next;
};
LineSpan FindLineEnd(std::string_view bytes, std::size_t begin);

// Whether an edit that starts at `at`, at or after the start of `line`, can change how that
// line reads: it starts inside the line or its break, or at the end of the last line, which
// has none. (One that starts right after a lone "\r" can make it half of a "\r\n": the line
// reads as it did, its break ends past it.)
constexpr bool EditReachesLine(LineSpan line, std::size_t at) {
  return at < line.next || line.next == line.contentEnd;
}

// Where the lines start whose reading an edit at `at` of `bytes` may change, `from` (a
// line's start) at the earliest: after the last "\n" before it, which ends a line whatever
// the edit does, where a "\r" may become half of a "\r\n".
std::size_t StartOfLinesAnEditReaches(std::string_view bytes, std::size_t from, std::size_t at);
// Where the first line starts, `limit` at the latest, that an edit which ends at `at` of the
// new `bytes` leaves in place: after the first "\n" from `at` on.
std::size_t StartOfLinesAfterAnEdit(std::string_view bytes, std::size_t at, std::size_t limit);

// Whether an edit that starts at `at` may make a file's first bytes a byte order mark, or
// unmake one.
constexpr bool EditReachesByteOrderMark(std::size_t at) { return at < kByteOrderMark.size(); }

// The line of `bytes` that starts at `begin`, as it reads.
LineInfo ParseLineAt(std::string_view bytes, std::size_t begin);

// A stored value as a reader gets it: one enclosing pair of matching quotes (" or ') off.
std::string_view Unquote(std::string_view value);

// A caller's default as a reader gets it: trailing spaces off (its first character always
// stays), then one enclosing pair of matching quotes off.
std::string_view DefaultText(std::string_view text);

// `value` as it must stand in the file to read back exactly: enclosed in double quotes when
// it has blanks at either end or starts and ends with the same quote character.
std::string EncodeValue(std::string_view value);

// Whether a write may store these trimmed names and this value so that they read back as
// given: no line breaks; no "=" in a key, which also must not start like a comment or a
// header. A section name may hold "]": its header "[p]q]" reads back as "p]q".
bool IsStorableSection(std::string_view section);
bool IsStorableKey(std::string_view key);
bool IsStorableValue(std::string_view value);
// Why not, as a phrase ("it holds \"=\""), or null when it is storable.
const char* WhyNotStorableSection(std::string_view section);
const char* WhyNotStorableKey(std::string_view key);
const char* WhyNotStorableValue(std::string_view value);

// A value read as an integer: optional leading blanks and one sign, then digits, "0x" hex,
// "0o" octal or "0b" binary, up to the first character that is no digit, wrapping modulo
// 2^32; only the first 29 characters count.
std::uint32_t ParseInteger(std::string_view text);

}  // namespace util

#endif  // CONFIGFILE_UTIL_PROFILETEXT_H
