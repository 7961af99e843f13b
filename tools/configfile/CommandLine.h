// The command line: the options and operands the tool was given.
#ifndef CONFIGFILE_TOOLS_CONFIGFILE_COMMANDLINE_H
#define CONFIGFILE_TOOLS_CONFIGFILE_COMMANDLINE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/configfile/Passwords.h"

// Options that only some commands take; a command lists the ones it takes as a mask.
enum CommandOption : unsigned {
  kOptionFormat = 1u << 0,  // --format, --json
  kOptionDefault = 1u << 1,
  kOptionOut = 1u << 2,
  kOptionForce = 1u << 3,
  kOptionNewPassword = 1u << 4,
  kOptionExisting = 1u << 5,
  kOptionVerbose = 1u << 6,  // taken by every command that writes
  kOptionHashComments = 1u << 7,
  kOptionHashIsKey = 1u << 8,
  kOptionOnce = 1u << 9,
};

// How get, keys, sections and dump print what they found.
enum class OutputFormat {
  kDefault,  // the command's own: get the value alone, dump ini, listings one name a line
  kIni,
  kJson,
  kSh,     // shell assignments, safe for eval
  kLines,  // "SECTION KEY VALUE" lines of shell words, as far as the command goes
};

struct Invocation {
  // The operands in order: FILE, COMMAND, then the command's own.
  std::vector<std::string> operands;
  // The index of the first operand after "--"; from there on "-" is no request to read
  // standard input.
  std::size_t firstLiteralOperand = SIZE_MAX;
  bool encrypted = false;
  bool defaultPassword = false;
  bool help = false;
  bool version = false;
  bool json = false;
  std::optional<std::string> formatName;
  OutputFormat format = OutputFormat::kDefault;  // from formatName and json
  bool existing = false;
  bool verbose = false;
  bool force = false;
  // How a line that starts with "#" reads: as a comment (--hash-comments), or as the
  // profile format has it, a key (--hash-is-key; the default, but merge asks for one).
  bool hashComments = false;
  bool hashIsKey = false;
  // watch: exit after the first change.
  bool once = false;
  PasswordSource password;
  PasswordSource newPassword;
  std::optional<std::string> out;
  std::optional<std::string> defaultValue;
  // The CommandOption bits of the options given.
  unsigned commandOptions = 0;

  // True when the command's operand `i` (after FILE and COMMAND) is "-" that asks for
  // standard input, not one after "--".
  bool AsksForInput(std::size_t i) const {
    return operands.size() > 2 + i && operands[2 + i] == "-" && 2 + i < firstLiteralOperand;
  }
};

// Parses `args` (without the program name) into `invocation`. Returns false with a one-line
// `error` on an unknown option, a missing option value, an option given twice, two sources
// for one password, or an attempt to give a password itself on the command line. "--" ends
// the options; "-" and negative numbers are operands. Also false for both --hash-comments
// and --hash-is-key.
bool ParseCommandLine(const std::vector<std::string>& args, Invocation& invocation,
                      std::string& error);

// The names of the options whose CommandOption bits are in `options`, for messages.
std::string OptionNames(unsigned options);

#endif  // CONFIGFILE_TOOLS_CONFIGFILE_COMMANDLINE_H
