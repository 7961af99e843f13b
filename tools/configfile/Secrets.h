// The terminal, passwords, signals and the memory that holds secrets.
#ifndef CONFIGFILE_TOOLS_CONFIGFILE_SECRETS_H
#define CONFIGFILE_TOOLS_CONFIGFILE_SECRETS_H

#include <optional>
#include <string>

#include "tools/configfile/Outcome.h"

// A password held in one buffer that is wiped when the secret goes away.
class Secret {
 public:
  Secret() = default;
  // Takes `text` over; the caller's string is left empty and wiped (a short string moved
  // from keeps its bytes in its own inline buffer).
  explicit Secret(std::string&& text);
  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret();

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The options that name one password's source; at most one of them is set.
struct PasswordSource {
  std::optional<std::string> file;         // the first line of this file, newline removed
  std::optional<std::string> environment;  // the value of this environment variable
};

// Gets the password of `file` into `password`:
// - from the source's file or environment variable; a missing or unreadable file, an unset
//   variable or an empty password is refused, and so is a password file that others than
//   the caller and root could have written (a warning when others can read it);
// - else, with `useDefault`, empty, which the library takes as its default password (with
//   a warning when that is empty too: the file is only obscured);
// - else, when standard input is a terminal, by asking with `prompt` without echo (twice
//   when `confirm`); an empty answer is refused;
// - else refused, naming the options that give a password.
Outcome GetPassword(const PasswordSource& source, const std::string& prompt,
                    const std::string& file, bool confirm, bool useDefault, Secret& password);

// Catches SIGINT, SIGTERM, SIGHUP and SIGQUIT: the terminal's settings are put back at once,
// reads of the terminal and of input stop, and the commands stop at their next step, so
// that what they made is removed on the way out; ReraiseCaughtSignal then ends the process
// by the signal. On SIGTSTP the terminal has its settings back while the process is
// stopped, and echo goes off again when it is continued at the prompt.
void CatchSignals();
// True once one of those signals came.
bool Interrupted();
void ReraiseCaughtSignal();

// No core dump, and no other process of the caller's, can read the process's memory from
// now on: called before a password is read.
void KeepSecretsOutOfCoreDumps();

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

#endif  // CONFIGFILE_TOOLS_CONFIGFILE_SECRETS_H
