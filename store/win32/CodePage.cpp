/*
 * Tests whether bytes survive a trip to UTF-16 and back by making the trip with the Windows
 * conversion calls and comparing the result with the input. Both checks end in the strict widening
 * step, whose nullopt counts as "does not carry"; pure ASCII skips the conversion.
 */
#include "store/win32/CodePage.h"

#include <algorithm>
#include <climits>
#include <string>

namespace store {

namespace {

bool IsAscii(std::string_view text) {
  // Where char is signed, 0xE9 is negative and would pass as below 0x80 without the cast.
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::optional<std::wstring> Widened(std::string_view text, UINT codePage) {
  // MultiByteToWideChar fails on a length of 0, so empty text would otherwise be reported as
  // undefined.
  if (text.empty()) return std::wstring();
  if (text.size() > INT_MAX) return std::nullopt;
  const int length = static_cast<int>(text.size());
  // Bytes that the code page does not define are refused here rather than replaced.
  const int wideLength =
      ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (wideLength <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
  if (::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(),
                            wideLength) != wideLength) {
    return std::nullopt;
  }
  return wide;
}

bool CarriesExactly(std::string_view text, UINT codePage) {
  if (IsAscii(text)) return true;
  const std::optional<std::wstring> wide = Widened(text, codePage);
  if (!wide) return false;
  // And characters that come back as other bytes (a best-fit or default character) show in
  // the comparison.
  const int wideLength = static_cast<int>(wide->size());
  const int backLength =
      ::WideCharToMultiByte(codePage, 0, wide->data(), wideLength, nullptr, 0, nullptr, nullptr);
  // The cast cannot overflow, since Widened has refused anything above INT_MAX.
  if (backLength != static_cast<int>(text.size())) return false;
  std::string back(static_cast<std::size_t>(backLength), '\0');
  return ::WideCharToMultiByte(codePage, 0, wide->data(), wideLength, back.data(), backLength,
                               nullptr, nullptr) == backLength &&
         back == text;
}

bool FileCarriesExactly(std::string_view bytes) {
  const std::string_view utf16le = "\xFF\xFE", utf16be = "\xFE\xFF", utf8 = "\xEF\xBB\xBF";
  // After a UTF-16 mark no code page applies, so the remaining bytes are not examined.
  if (bytes.substr(0, 2) == utf16le || bytes.substr(0, 2) == utf16be) return true;
  if (bytes.substr(0, 3) == utf8) return CarriesExactly(bytes.substr(3), CP_UTF8);
  return CarriesExactly(bytes);
}

}  // namespace store
