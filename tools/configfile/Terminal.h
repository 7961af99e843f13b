// Terminal: reads of standard input and of files that may hold secrets, with echo off at
// a prompt, that leave no copy behind and end when a caught signal comes (Signals.h).
#ifndef CONFIGFILE_TOOLS_CONFIGFILE_TERMINAL_H
#define CONFIGFILE_TOOLS_CONFIGFILE_TERMINAL_H

#include <sys/types.h>

#include <cstddef>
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

// Reads a value from standard input into `value`: on a terminal one line as ReadInputLine
// does; otherwise the whole input, less one closing LF or CRLF. False with `error` set when
// the input is empty, holds more than one line or a zero byte, or cannot be read.
bool ReadInputValue(const std::string& prompt, std::string& value, std::string& error);

// Reads what is left of the open file `fd` into `text`; false when it cannot be read. The
// text may be a secret: no copy of it is left behind as the buffer grows.
bool ReadAll(int fd, std::string& text);

// read(), unless one of the caught signals came (before the read or while it waits): then -1
// with errno EINTR.
ssize_t ReadUnlessInterrupted(int fd, void* buffer, std::size_t size);

#endif  // CONFIGFILE_TOOLS_CONFIGFILE_TERMINAL_H
