// The commands of the tool, each run on FILE once the command line is checked, the
// passwords are at hand and FILE is known to be readable (and, encrypted, to decipher).
#ifndef CONFIGFILE_TOOLS_COMMANDS_H
#define CONFIGFILE_TOOLS_COMMANDS_H

#include <string>
#include <vector>

#include "tools/configfile/CommandLine.h"
#include "tools/configfile/Outcome.h"
#include "tools/configfile/Profile.h"
#include "tools/configfile/Secret.h"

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
};

// Reading and writing single entries and listing (Commands.cpp).
Outcome RunGet(Context& context);
Outcome RunGetInt(Context& context);
Outcome RunSet(Context& context);
Outcome RunSetInt(Context& context);
Outcome RunDelete(Context& context);
Outcome RunErase(Context& context);
Outcome RunSections(Context& context);
Outcome RunKeys(Context& context);
Outcome RunDump(Context& context);
Outcome RunExists(Context& context);

// Whole-file copies (Copy.cpp).
Outcome RunEncrypt(Context& context);
Outcome RunDecrypt(Context& context);
Outcome RunRekey(Context& context);

#endif  // CONFIGFILE_TOOLS_COMMANDS_H
