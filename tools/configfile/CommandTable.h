// The table of commands: what each takes and runs, and the help texts.
#ifndef CONFIGFILE_TOOLS_CONFIGFILE_COMMANDTABLE_H
#define CONFIGFILE_TOOLS_CONFIGFILE_COMMANDTABLE_H

#include <cstddef>
#include <string>
#include <string_view>

#include "tools/configfile/Context.h"
#include "tools/configfile/Outcome.h"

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

// The overview: usage, every command in one line, options, password sources, exit status.
std::string GeneralHelp();
// The usage and full description of one command.
std::string CommandHelp(const CommandSpec& command);
// "configfile VERSION".
std::string VersionText();

#endif  // CONFIGFILE_TOOLS_CONFIGFILE_COMMANDTABLE_H
