// Lines typed or piped on standard input, read without echo on a terminal.
#ifndef CONFIGFILE_TOOLS_TERMINAL_H
#define CONFIGFILE_TOOLS_TERMINAL_H

#include <string>

// True when standard input is a terminal.
bool StdinIsTerminal();

enum class InputResult {
  kLine,        // a line, possibly empty; the last one may lack its newline
  kEndOfInput,  // the input ended before any byte
  kError,
};

// Reads one line from standard input into `line` (emptied first), its newline removed. On a
// terminal, turns echo off, shows `prompt` on standard error and reads, so that what is
// typed does not show. Reads byte by byte, so that no copy stays in a stdio buffer and the
// rest of the input is left unread.
InputResult ReadInputLine(const std::string& prompt, std::string& line);

#endif  // CONFIGFILE_TOOLS_TERMINAL_H
