// Where the tool gets a password: a file, an environment variable or a prompt, never the
// command line.
#ifndef CONFIGFILE_TOOLS_PASSWORD_H
#define CONFIGFILE_TOOLS_PASSWORD_H

#include <optional>
#include <string>

#include "tools/configfile/Outcome.h"
#include "tools/configfile/Secret.h"

// The options that name one password's source; at most one of them is set.
struct PasswordSource {
  std::optional<std::string> file;         // the first line of this file, newline removed
  std::optional<std::string> environment;  // the value of this environment variable
};

// Gets the password into `password`:
// - from the source's file or environment variable; a missing or unreadable file, an unset
//   variable or an empty password is refused (an empty one would silently select the
//   default password);
// - else, when standard input is a terminal, by asking with `prompt` without echo (twice
//   when `confirm`); an empty answer selects the default password;
// - else empty, which the library takes as its default password.
Outcome GetPassword(const PasswordSource& source, const std::string& prompt, bool confirm,
                    Secret& password);

#endif  // CONFIGFILE_TOOLS_PASSWORD_H
