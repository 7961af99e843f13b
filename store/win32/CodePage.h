// CodePage: what the ANSI profile functions carry. They convert every name, value and path
// from the system's ANSI code page to UTF-16 and back, and a text that the code page does not
// define (a lead byte without a trail byte it pairs with, a pair it assigns no character)
// comes back as other bytes.
#ifndef CONFIGFILE_STORE_WIN32_CODEPAGE_H
#define CONFIGFILE_STORE_WIN32_CODEPAGE_H

#include <string_view>

namespace store {

// Whether `text` comes back byte for byte through the ANSI code page, to UTF-16 and back.
// ASCII always does.
bool CarriesExactly(std::string_view text);

}  // namespace store

#endif  // CONFIGFILE_STORE_WIN32_CODEPAGE_H
