#include "store/win32/CodePage.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <string>

namespace store {

bool CarriesExactly(std::string_view text) {
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return true;
  }
  if (text.size() > INT_MAX) return false;
  const int length = static_cast<int>(text.size());
  // Bytes that the code page does not define are refused here rather than replaced.
  const int wideLength =
      ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (wideLength <= 0) return false;
  std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
  if (::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(),
                            wideLength) != wideLength) {
    return false;
  }
  // And characters that come back as other bytes (a best-fit or default character) show in
  // the comparison.
  const int backLength =
      ::WideCharToMultiByte(CP_ACP, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
  if (backLength != length) return false;
  std::string back(static_cast<std::size_t>(backLength), '\0');
  return ::WideCharToMultiByte(CP_ACP, 0, wide.data(), wideLength, back.data(), backLength, nullptr,
                               nullptr) == backLength &&
         back == text;
}

}  // namespace store
