// Everything the tool writes: standard output, byte for byte, JSON text, and the one-line
// messages on standard error.
#ifndef CONFIGFILE_TOOLS_OUTPUT_H
#define CONFIGFILE_TOOLS_OUTPUT_H

#include <string>
#include <string_view>
#include <vector>

// `bytes` as a JSON string literal, quotes included. Valid UTF-8 passes through (control
// characters, '"' and '\\' escaped); each byte that is not part of valid UTF-8 becomes
// \u00XX, so the result always parses, and bytes stand as the code points of their values.
std::string JsonString(std::string_view bytes);

// `items` as a JSON array of strings.
std::string JsonArray(const std::vector<std::string>& items);

// Appends `text` to standard output. Write errors show when the output is finished.
void Print(std::string_view text);

// Flushes standard output; false when any of it could not be written.
bool FinishOutput();

#endif  // CONFIGFILE_TOOLS_OUTPUT_H
