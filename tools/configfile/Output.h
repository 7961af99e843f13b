// Standard output, and the quoting of texts for the shell and for JSON.
#ifndef CONFIGFILE_TOOLS_CONFIGFILE_OUTPUT_H
#define CONFIGFILE_TOOLS_CONFIGFILE_OUTPUT_H

#include <string>
#include <string_view>

// Appends `text` to standard output. Write errors show when the output is finished.
void Print(std::string_view text);
// Flushes standard output; false when any of it could not be written.
bool FinishOutput();

// `text` as one shell word in single quotes, which eval takes literally.
std::string ShellQuote(std::string_view text);
// `text` as one shell word: as it is when it holds only bytes that no shell treats
// specially (letters, digits and "@%+=:,./_-") and is not empty, else as ShellQuote.
std::string ShellWord(std::string_view text);

// `bytes` as a JSON string literal, quotes included. Valid UTF-8 passes through (control
// characters, '"' and '\\' escaped); each byte that is not part of valid UTF-8 becomes
// \u00XX, so the result always parses, and bytes stand as the code points of their values.
std::string JsonString(std::string_view bytes);

#endif  // CONFIGFILE_TOOLS_CONFIGFILE_OUTPUT_H
