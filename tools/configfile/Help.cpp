/*
 * Builds the help and version texts as strings and leaves printing to the caller. The fixed blocks
 * below are constants, and the two help functions join them with what the command table supplies,
 * so a command's name, summary, synopsis and help come from its CommandSpec. The password and exit
 * status blocks appear in both the general and the per-command help, so an edit there changes
 * both.
 */
#include "tools/configfile/Help.h"

#ifndef CONFIGFILE_VERSION
#error "CONFIGFILE_VERSION must be defined by the build"
#endif

namespace {

constexpr std::string_view kUsage = "Usage: configfile [OPTIONS] FILE COMMAND [ARGS]\n";

// Plain text that nothing here ties to the option parser: a changed option has to be changed here
// by hand. Each block ends with its own line break, so the single "\n" added after it makes a
// blank line.
constexpr std::string_view kOptions =
    "Options (anywhere on the line; \"--\" ends them):\n"
    "  -e, --encrypted         FILE is encrypted: every name and value is cipher text\n"
    "                          under the password\n"
    "      --password-file PATH  the password is the first line of PATH\n"
    "      --password-env NAME   the password is the value of environment variable NAME\n"
    "      --json              get, get-int, sections, keys, dump: print JSON\n"
    "      --default VALUE     get, get-int: print VALUE when the key is missing\n"
    "  -o, --out FILE2         encrypt, decrypt: the file to write\n"
    "  -f, --force             encrypt, decrypt: replace FILE2 when it exists\n"
    "      --new-password-file PATH, --new-password-env NAME\n"
    "                          rekey: where the new password comes from\n"
    "  -h, --help              show this help, or with a COMMAND that command's\n"
    "      --version           show the version\n";

constexpr std::string_view kPasswords =
    "Passwords never come from the command line. Without --password-file or\n"
    "--password-env, the password is asked for without echo when standard input is a\n"
    "terminal (an empty answer selects the default password); otherwise the default\n"
    "password applies: the value of CONFIGFILE_DEFAULT_PASSWORD, or the empty text when\n"
    "it is unset. A file under the default password is obscured, not protected. A\n"
    "password file or variable that holds an empty password is refused. When FILE lists\n"
    "sections but none of their names deciphers, the password is taken to be wrong and\n"
    "every command stops with exit status 2.\n";

constexpr std::string_view kNames =
    "On a plain file, section and key names match without regard to ASCII case and to\n"
    "blanks around them; on an encrypted file they match byte for byte.\n"
    "JSON output is UTF-8; a byte that is not part of valid UTF-8 is written as \\u00XX\n"
    "(XX its value), so the output always parses.\n";

constexpr std::string_view kExitStatus =
    "Exit status:\n"
    "  0  done\n"
    "  1  not found or not done: a missing key or section, nothing to list, exists false\n"
    "  2  a usage error or a refused operation (unreadable file or password file, wrong\n"
    "     password, a value the file cannot hold, an unwritable file), told in one line\n"
    "     on standard error\n";

}  // namespace

std::string GeneralHelp() {
  std::string text(kUsage);
  text += "Reads and writes profile (INI) files, plain or encrypted.\n\nCommands:\n";
  for (const CommandSpec& command : AllCommands()) {
    std::string line = "  " + std::string(command.name);
    // Pads the name to a column of 12: "  get-int" has 9 characters and gets 3 blanks. resize also
    // cuts, so a name needs at most 9 characters to keep a blank before its summary, and one of
    // more than 10 would lose its end.
    line.resize(12, ' ');
    text += line + std::string(command.summary) + "\n";
  }
  text += "\n";
  text += kOptions;
  text += "\n";
  text += kPasswords;
  text += "\n";
  text += kNames;
  text += "\n";
  text += kExitStatus;
  text += "\nSee configfile COMMAND --help and man configfile.\n";
  return text;
}

std::string CommandHelp(const CommandSpec& command) {
  std::string text = "Usage: configfile [-e] [--password-file PATH | --password-env NAME] FILE ";
  // The synopsis follows FILE directly, so it has to supply the rest of the usage line, the
  // command's name included.
  text += std::string(command.synopsis) + "\n\n";
  text += command.help;
  text += "\n";
  text += kPasswords;
  text += "\n";
  text += kExitStatus;
  return text;
}

// The macro must expand to a quoted string: it is appended to a std::string, and a bare number
// such as 1.2 would not compile.
std::string VersionText() { return std::string("configfile ") + CONFIGFILE_VERSION + "\n"; }
