// The tool's command line: `configfile [options] FILE COMMAND [ARGS]`, options anywhere.
#ifndef CONFIGFILE_TOOLS_COMMANDLINE_H
#define CONFIGFILE_TOOLS_COMMANDLINE_H

#include <optional>
#include <string>
#include <vector>

#include "tools/configfile/Password.h"

// Options that only some commands take; a command lists the ones it takes as a mask.
enum CommandOption : unsigned {
  kOptionJson = 1u << 0,
  kOptionDefault = 1u << 1,
  kOptionOut = 1u << 2,
  kOptionForce = 1u << 3,
  kOptionNewPassword = 1u << 4,
};

struct Invocation {
  // The operands in order: FILE, COMMAND, then the command's own.
  std::vector<std::string> operands;
  bool encrypted = false;
  bool help = false;
  bool version = false;
  bool json = false;
  bool force = false;
  PasswordSource password;
  PasswordSource newPassword;
  std::optional<std::string> out;
  std::optional<std::string> defaultValue;
  // The CommandOption bits of the options given.
  unsigned commandOptions = 0;
};

// Parses `args` (without the program name) into `invocation`. Returns false with a one-line
// `error` on an unknown option, a missing option value, an option given twice, two sources
// for one password, or an attempt to give a password itself on the command line. "--" ends
// the options; "-" and negative numbers are operands.
bool ParseCommandLine(const std::vector<std::string>& args, Invocation& invocation,
                      std::string& error);

#endif  // CONFIGFILE_TOOLS_COMMANDLINE_H
