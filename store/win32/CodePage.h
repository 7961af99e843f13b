// CodePage: what the ANSI profile functions carry. They convert every name, value and path
// from the system's ANSI code page to UTF-16 and back, and a text that the code page does not
// define (a lead byte without a trail byte it pairs with, a pair it assigns no character)
// comes back as other bytes.
#ifndef CONFIGFILE_STORE_WIN32_CODEPAGE_H
#define CONFIGFILE_STORE_WIN32_CODEPAGE_H

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace store {

// `text` in UTF-16 through `codePage` (CP_ACP: the ANSI code page); nullopt where the code
// page defines no character for some of its bytes.
std::optional<std::wstring> Widened(std::string_view text, UINT codePage = CP_ACP);

// Whether `text` comes back byte for byte through `codePage`, to UTF-16 and back. ASCII
// always does.
bool CarriesExactly(std::string_view text, UINT codePage = CP_ACP);

// Whether a file of these bytes comes back byte for byte when the profile functions read it
// and write it again: they read a file as UTF-16 after its byte order mark, as UTF-8 after
// the UTF-8 one, else through the ANSI code page, and write it back the same way.
bool FileCarriesExactly(std::string_view bytes);

}  // namespace store

#endif  // CONFIGFILE_STORE_WIN32_CODEPAGE_H
