// NumberText: the decimal text of an integer as the library writes it.
#ifndef CONFIGFILE_UTIL_NUMBERTEXT_H
#define CONFIGFILE_UTIL_NUMBERTEXT_H

#include <charconv>
#include <limits>
#include <string>

namespace util {

// Decimal, "-" for negatives, no leading zeros: the text of _itoa with radix 10.
inline std::string NumberText(int value) {
  char digits[std::numeric_limits<int>::digits10 + 2];  // every digit and a sign
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  return std::string(digits, end.ptr);
}

}  // namespace util

#endif  // CONFIGFILE_UTIL_NUMBERTEXT_H
