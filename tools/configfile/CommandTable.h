// The table of commands: names, operands, the options each takes, how it reads FILE, its
// help text and the function that runs it.
#ifndef CONFIGFILE_TOOLS_COMMANDTABLE_H
#define CONFIGFILE_TOOLS_COMMANDTABLE_H

#include <cstddef>
#include <string_view>
#include <vector>

#include "tools/configfile/Commands.h"

// How a command reads FILE.
enum class FileForm {
  kAsOptioned,  // encrypted with --encrypted, else plain
  kPlain,
  kEncrypted,
};

struct CommandSpec {
  std::string_view name;
  std::size_t minOperands;
  std::size_t maxOperands;
  // The CommandOption bits the command takes.
  unsigned options;
  FileForm fileForm;
  // True when the command writes an encrypted copy under the password (encrypt).
  bool encryptsCopy;
  // The position among the command's operands of a value that "-" reads from standard
  // input, or -1.
  int valueOperand;
  std::string_view synopsis;  // the operands and options after "configfile FILE"
  std::string_view summary;   // one line for the overview
  std::string_view help;      // the full description
  Outcome (*run)(Context&);
};

// The command called `name`, or null.
const CommandSpec* FindCommand(std::string_view name);

// Every command, in the order of the overview.
const std::vector<CommandSpec>& AllCommands();

#endif  // CONFIGFILE_TOOLS_COMMANDTABLE_H
