// What every command runs on.
#ifndef CONFIGFILE_TOOLS_CONFIGFILE_CONTEXT_H
#define CONFIGFILE_TOOLS_CONFIGFILE_CONTEXT_H

#include <string>
#include <vector>

#include "tools/configfile/CommandLine.h"
#include "tools/configfile/Profile.h"
#include "tools/configfile/Secret.h"

// What a command runs on, once the command line is checked, the passwords are at hand and
// FILE is known to be readable (and, encrypted, to decipher).
struct Context {
  const Invocation& invocation;
  // The command's own operands (after FILE and COMMAND), a value "-" already read.
  const std::vector<std::string>& args;
  // FILE, plain or encrypted as the command reads it.
  Profile& profile;
  // The password of whichever file is encrypted (FILE, or the copy that encrypt writes).
  const Secret& password;
  // The new password of rekey.
  const Secret& newPassword;
  // Set by a command that writes when it changed FILE (or the file it writes).
  bool changed = false;
};

#endif  // CONFIGFILE_TOOLS_CONFIGFILE_CONTEXT_H
