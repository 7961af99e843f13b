// Passwords: where the tool gets the password of a file: a password file, an environment
// variable, the default password or the terminal.
#ifndef CONFIGFILE_TOOLS_CONFIGFILE_PASSWORDS_H
#define CONFIGFILE_TOOLS_CONFIGFILE_PASSWORDS_H

#include <optional>
#include <string>

#include "tools/configfile/Outcome.h"
#include "tools/configfile/Secret.h"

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

#endif  // CONFIGFILE_TOOLS_CONFIGFILE_PASSWORDS_H
