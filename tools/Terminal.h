// Lines typed or piped on standard input, read without echo on a terminal.
#ifndef CONFIGFILE_TOOLS_TERMINAL_H
#define CONFIGFILE_TOOLS_TERMINAL_H

#include <string>

// True when standard input is a terminal.
bool StdinIsTerminal();

// Reads one line from standard input into `line` (emptied first), its newline removed. On a
// terminal, shows `prompt` on standard error first and turns echo off while reading, so that
// what is typed does not show. Reads byte by byte, so that no copy stays in a stdio buffer
// and the rest of the input is left unread. Returns false on a read error.
bool ReadInputLine(const std::string& prompt, std::string& line);

#endif  // CONFIGFILE_TOOLS_TERMINAL_H
