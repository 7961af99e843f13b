// The table of commands and the help texts.
#include "tools/configfile/CommandTable.h"

#include "configfile/Version.h"
#include "tools/configfile/Commands.h"
#include "tools/configfile/Copies.h"
#include "tools/configfile/Lint.h"

namespace {

// Holds the command table and builds the help texts from it and from fixed blocks. Each row joins
// a command's name, option mask and texts with the function that runs it, so lookup and help read
// the same data and a new row shows up in both. FindCommand hands out a pointer to a row, which
// CommandHelp can turn into that command's page; GeneralHelp walks the rows in table order and
// adds the blocks on options, passwords, names and exit status. These functions return text or
// pointers and print nothing. The table never changes once built, so the pointers stay valid until
// statics are destroyed at exit.
constexpr unsigned kCopyOptions = kOptionOut | kOptionForce | kOptionVerbose;
// With the bits of CommandOption this is 32 | 64 = 96, and kCopyOptions is 4 | 8 | 64 = 76. Both
// masks hold --verbose, which the synopses leave to the general help.
constexpr unsigned kEditOptions = kOptionExisting | kOptionVerbose;
// What reads entries takes --hash-comments.
constexpr unsigned kReadOptions = kOptionFormat | kOptionHashComments;

// Every command, in the order of the overview.
const std::vector<CommandSpec>& AllCommands() {
  // Built on the first call and kept from then on; the language makes that construction happen
  // once even when threads race for it. Being inside the function, the table is also ready for a
  // caller that runs while other statics are still being initialised. The rows are filled by
  // position, so a member added in the middle of CommandSpec shifts every value after it. The two
  // numbers after the name agree with the operands in the synopsis: 0, 1 for dump [SECTION] and 2,
  // 2 for get SECTION KEY. The mask of get works out as 2 | 1 | 128 = 131.
  static const std::vector<CommandSpec> kCommands = {
      {"get", 2, 2, kOptionDefault | kReadOptions, FileForm::kAsOptioned, false, -1,
       "get SECTION KEY [--default TEXT] [--format F | --json] [--hash-comments]", "print a value",
       "Prints the value of KEY in SECTION and a newline, nothing else. An empty value is\n"
       "printed as an empty line; a missing key prints TEXT when --default is given, else\n"
       "nothing, with exit status 1. --format json prints a JSON string, ini a \"[SECTION]\"\n"
       "line and a \"KEY=value\" line, sh an assignment KEY='value', lines\n"
       "\"SECTION KEY value\".\n",
       RunGet},
      {"get-int", 2, 2, kOptionDefault | kReadOptions, FileForm::kAsOptioned, false, -1,
       "get-int SECTION KEY [--default N] [--format F | --json] [--hash-comments]",
       "print a value read as an integer",
       "Prints the value of KEY in SECTION read as an integer: optional blanks and sign,\n"
       "then decimal digits, up to the first other character (on a plain file \"0x\" starts\n"
       "hexadecimal digits); text without digits reads as 0. An empty value on a plain file\n"
       "reads as N (0 without --default). A missing key prints N when --default is given,\n"
       "else nothing, with exit status 1. Formats as for get (json: a number). A value that\n"
       "is not wholly such a number in the range of a 32-bit int (text after the digits, no\n"
       "digits, too many) is read so all the same, with a warning on standard error.\n",
       RunGetInt},
      {"set", 3, 3, kEditOptions, FileForm::kAsOptioned, false, 2,
       "set SECTION KEY VALUE [--existing]", "set a value",
       "Sets KEY in SECTION to VALUE, creating the file, the section and the key as needed\n"
       "(with --existing, exit status 1 and no change when the key is not there). Setting\n"
       "the value a key has changes nothing and succeeds, also on a file that cannot be\n"
       "written. A VALUE of \"-\" reads the value from standard input: one line, without\n"
       "echo on a terminal, so that secrets stay out of the process list; a closing LF or\n"
       "CRLF is removed, and an input of more than one line, or one that ends before any\n"
       "byte (a failed command before the pipe), is refused. After \"--\", \"-\" is the\n"
       "value itself, as is any VALUE that starts with \"-\".\n"
       "Refused (exit status 2, file untouched) when the entry cannot be read back as\n"
       "given: on a plain file, a line break in a name or the value, a key name holding\n"
       "\"=\" or starting with \";\" or \"[\", a section name that cannot stand in a header\n"
       "(on an encrypted file every byte is fine); or when the file cannot be written.\n",
       RunSet},
      {"set-int", 3, 3, kEditOptions, FileForm::kAsOptioned, false, -1,
       "set-int SECTION KEY N [--existing]", "set an integer value",
       "Sets KEY in SECTION to the decimal text of N, a whole number in the range of a\n"
       "32-bit int; otherwise as set.\n",
       RunSetInt},
      {"delete", 2, 2, kEditOptions, FileForm::kAsOptioned, false, -1,
       "delete SECTION KEY [--existing]", "remove a key",
       "Removes KEY from SECTION. Removing a missing key succeeds and changes nothing\n"
       "(with --existing: exit status 1), also on a file that cannot be written.\n",
       RunDelete},
      {"erase", 1, 1, kEditOptions, FileForm::kAsOptioned, false, -1, "erase SECTION [--existing]",
       "remove a section",
       "Removes SECTION with all its lines. Removing a missing section succeeds and\n"
       "changes nothing (with --existing: exit status 1), also on a file that cannot be\n"
       "written.\n",
       RunErase},
      {"merge", 0, 2, kEditOptions | kOptionHashComments | kOptionHashIsKey, FileForm::kAsOptioned,
       false, -1, "merge [INI [SECTION]] [--existing] [--hash-comments | --hash-is-key]",
       "set every entry of an INI document",
       "Reads the INI document INI (standard input when INI is \"-\" or not given) and sets\n"
       "every entry that a reader of it finds in FILE, in one replacement of the file: every\n"
       "entry or none. The document reads as FILE would: of a repeated section or key only\n"
       "the first counts, and a later \"[]\" header repeats the section \"\" and is not read.\n"
       "Entries before the document's first header go to SECTION (the section \"\" when not\n"
       "given). With --existing only the entries that FILE has already are updated; the\n"
       "others are left out. Writers of FILE meanwhile wait for it; none of their writes is\n"
       "lost. Refused (exit status 2, file untouched) when any entry cannot be stored as set\n"
       "would refuse it, and when a line of the document starts with \"#\" (a key to this\n"
       "format, a comment to many others) unless --hash-comments (such lines are comments\n"
       "and set nothing) or --hash-is-key (they are keys, as FILE reads them) says which.\n",
       RunMerge},
      {"sections", 0, 0, kOptionFormat, FileForm::kAsOptioned, false, -1,
       "sections [--format F | --json]", "list the section names",
       "Prints the section names in file order, one a line (--format json: a JSON array;\n"
       "ini: \"[name]\" lines; sh: the assignment sections='...' of the names, one a line).\n"
       "Exit status 1 when the file has none.\n",
       RunSections},
      {"keys", 1, 1, kReadOptions, FileForm::kAsOptioned, false, -1,
       "keys SECTION [--format F | --json] [--hash-comments]", "list the key names of a section",
       "Prints the key names of SECTION in file order, one a line (--format json: a JSON\n"
       "array; lines: \"SECTION KEY\"; ini: the section as dump prints it; sh: the\n"
       "assignment keys='...' of the names, one a line). Exit status 1 when the section\n"
       "has no keys.\n",
       RunKeys},
      {"dump", 0, 1, kReadOptions, FileForm::kAsOptioned, false, -1,
       "dump [SECTION] [--format F | --json] [--hash-comments]",
       "print the sections and their entries",
       "Prints every section (or only SECTION) as an INI document that reads back as FILE\n"
       "reads: a \"[name]\" line followed by one \"key=value\" line per key, in file order,\n"
       "each value written as set would write it (in double quotes when blanks at its ends\n"
       "or enclosing quotes would otherwise be lost). Keys before the first header come\n"
       "first. --format json prints an object of sections, each an object of keys and\n"
       "values (with SECTION, that section's object); sh one assignment SECTION_KEY='value'\n"
       "per key (with SECTION, KEY='value'), every byte of a name that may not stand in a\n"
       "shell variable's name made \"_\"; lines one \"SECTION KEY value\" line per key.\n"
       "Refused when a name or value cannot be printed so in the format asked for (a line\n"
       "break in ini or lines, two names that make one shell variable). Exit status 1 when\n"
       "there is nothing to print.\n",
       RunDump},
      {"exists", 1, 2, kOptionHashComments, FileForm::kAsOptioned, false, -1,
       "exists SECTION [KEY] [--hash-comments]", "test whether a section or a key exists",
       "Exit status 0 when SECTION has at least one key (with KEY: when SECTION has\n"
       "KEY), else 1. Prints nothing.\n",
       RunExists},
      {"watch", 0, 2, kOptionDefault | kReadOptions | kOptionOnce, FileForm::kAsOptioned, false, -1,
       "watch [SECTION [KEY]] [--once] [--default TEXT] [--format F | --json] [--hash-comments]",
       "print a value, a section or the file, and again at each change",
       "Prints KEY in SECTION as get does, or SECTION as dump SECTION does, or the whole\n"
       "file as dump does, in the --format asked for, and prints it again each time FILE\n"
       "changes (its content, by any program: a write in place, a new file renamed over\n"
       "it, its removal or creation), until interrupted. A change is seen at once where\n"
       "the system tells of it, else within 50 ms; a rewrite with the same bytes is no\n"
       "change. What is missing at a print (the key, the section, the file) is told on\n"
       "standard error, and the watch goes on. --once exits with status 0 after the print\n"
       "that follows the first change.\n",
       RunWatch},
      {"lint", 0, 0, kOptionHashComments, FileForm::kPlain, false, -1, "lint [--hash-comments]",
       "report what may surprise a reader of the file",
       "Reads FILE as text and prints one line \"FILE:LINE: finding\" for each thing that\n"
       "reads otherwise than it may look: a repeated section or key (only the first\n"
       "counts), a line that is no header, key or comment, a line starting with \"#\" (a\n"
       "key, not a comment: comments start with \";\"; none with --hash-comments), text\n"
       "after a header's \"]\", keys before the first header, a byte order mark inside the\n"
       "file, and line breaks that change style within the file. Exit status 1 when it\n"
       "found any, 0 when none.\n",
       RunLint},
      {"encrypt", 0, 0, kCopyOptions, FileForm::kPlain, true, -1, "encrypt --out FILE2 [--force]",
       "write an encrypted copy of a plain file",
       "Writes every entry of the plain FILE into FILE2, encrypted under the password\n"
       "(FILE2's password: from --password-file, --password-env or the prompt, asked\n"
       "twice). FILE is never changed. Refused when FILE2 exists, unless --force is given.\n"
       "FILE2 is built apart and moved into place only when it reads back entry for entry,\n"
       "so it is never left half written. A new FILE2 gets FILE's permission bits, a\n"
       "replaced one keeps its own owner, group and permissions; set-id bits are never\n"
       "copied. Keys before the first header are copied; sections without keys are not.\n",
       RunEncrypt},
      {"decrypt", 0, 0, kCopyOptions, FileForm::kEncrypted, false, -1,
       "decrypt --out FILE2 [--force]", "write a plain copy of an encrypted file",
       "Writes every entry of the encrypted FILE into FILE2 as a plain file; the password\n"
       "is FILE's. A new FILE2 is readable by its owner only (0600). Otherwise as encrypt;\n"
       "refused when a name or value of FILE does not decipher, or cannot be held by a\n"
       "plain file (a line break, say).\n",
       RunDecrypt},
      {"rekey", 0, 0, kOptionNewPassword | kOptionVerbose, FileForm::kEncrypted, false, -1,
       "rekey [--new-password-file PATH | --new-password-env NAME]",
       "encipher an encrypted file under a new password",
       "Enciphers every section, key and value of the encrypted FILE under a new password,\n"
       "from --new-password-file, --new-password-env or a second prompt (asked twice). The\n"
       "new file replaces FILE only when it reads back entry for entry, so FILE stays whole\n"
       "until then; it keeps FILE's owner, group, permissions, ACL and extended attributes.\n"
       "Writers of FILE meanwhile wait for it; none of their writes is lost. Refused when a\n"
       "name or value of FILE does not decipher under the old password.\n",
       RunRekey},
  };
  // Returned by reference because FindCommand gives out addresses of rows, which would dangle if
  // they pointed into a temporary copy of the vector.
  return kCommands;
}

}  // namespace

// Looks a command up by its exact name, case included. Abbreviations do not match, so "get" finds
// get and never get-int, wherever the rows stand. The caller gets a pointer into the shared table,
// which it must not delete and need not copy.
const CommandSpec* FindCommand(std::string_view name) {
  for (const CommandSpec& command : AllCommands()) {
    if (command.name == name) return &command;
  }
  // An unknown name, the empty one included, is told by null; test for it before passing the
  // result to CommandHelp, which takes a reference.
  return nullptr;
}

// --- Help

namespace {

// Ends with its own newline, so GeneralHelp can go straight on with the next sentence. CommandHelp
// writes a usage line of its own, since that one names the password options and the command's
// operands.
constexpr std::string_view kUsage = "Usage: configfile [OPTIONS] FILE COMMAND [ARGS]\n";

// Written by hand and not made from the parser's option table, so an option added or renamed there
// calls for an edit here as well. Neighbouring literals join into one text with nothing between
// them: each line needs its own newline, or it runs into the next. The wide indents make long
// names start in the same column whether or not a short form precedes them.
constexpr std::string_view kOptionsHelp =
    "Options (anywhere on the line; \"--\" ends them):\n"
    "  -e, --encrypted         FILE is encrypted: every name and value is cipher text\n"
    "                          under the password\n"
    "      --password-file PATH  the password is the first line of PATH\n"
    "      --password-env NAME   the password is the value of environment variable NAME\n"
    "      --default-password  where no other source is given, use the library's default\n"
    "                          password (CONFIGFILE_DEFAULT_PASSWORD, else empty)\n"
    "      --format F          get, get-int, sections, keys, dump, watch: print F, one\n"
    "                          of ini, json, sh (assignments for eval) and lines\n"
    "      --json              the same as --format json\n"
    "      --default VALUE     get, get-int: print VALUE when the key is missing\n"
    "      --existing          set, set-int, delete, erase: exit status 1, and no change,\n"
    "                          when the key (erase: the section) is not there; merge:\n"
    "                          update only the keys that are there\n"
    "      --hash-comments     get, get-int, keys, dump, exists, lint, merge: a line that\n"
    "                          starts with \"#\" is a comment (to the library, as on\n"
    "                          Windows, it is a key)\n"
    "      --hash-is-key       merge: a line of the document that starts with \"#\" is a\n"
    "                          key, as FILE reads it\n"
    "      --once              watch: exit after the first change\n"
    "  -v, --verbose           commands that write: say \"changed\" or \"unchanged\" on\n"
    "                          standard error\n"
    "  -o, --out FILE2         encrypt, decrypt: the file to write\n"
    "  -f, --force             encrypt, decrypt: replace FILE2 when it exists\n"
    "      --new-password-file PATH, --new-password-env NAME\n"
    "                          rekey: where the new password comes from\n"
    "  -h, --help              show this help, or with a COMMAND that command's\n"
    "      --version           show the version\n";

// Printed by the general help alone; the command pages point to it in their last line, so that the
// rules need not be repeated on each. Exit status 2 for a wrong password is stated both here and
// in kExitStatus; keep the two in step.
constexpr std::string_view kPasswords =
    "Passwords never come from the command line. Without --password-file or\n"
    "--password-env, the password is asked for without echo when standard input is a\n"
    "terminal; otherwise the command is refused, unless --default-password selects the\n"
    "default password: the value of CONFIGFILE_DEFAULT_PASSWORD, or the empty text when\n"
    "it is unset (a warning says so: a file under the empty password is obscured, not\n"
    "protected). An empty password from a file, a variable or the prompt is refused. A\n"
    "password file must belong to you or root and be writable by its owner only. When\n"
    "FILE lists sections but none of their names deciphers, the password is taken to be\n"
    "wrong and every command stops with exit status 2.\n";

constexpr std::string_view kNames =
    "On a plain file, section and key names match without regard to ASCII case and to\n"
    "blanks around them; on an encrypted file they match byte for byte.\n"
    "JSON output is UTF-8; a byte that is not part of valid UTF-8 is written as \\u00XX\n"
    "(XX its value), so the output always parses.\n";

// Several rows of the table state status 1 for their own case, such as get for a missing key and
// lint for a finding, so a change of meaning here has to be carried into those texts too.
constexpr std::string_view kExitStatus =
    "Exit status:\n"
    "  0  done\n"
    "  1  not found or not done: a missing key or section, nothing to list, exists false,\n"
    "     lint found something\n"
    "  2  a usage error or a refused operation (unreadable file or password file, wrong\n"
    "     password, a value the file cannot hold, an unwritable file), told in one line\n"
    "     on standard error\n";

}  // namespace

// Puts the general page together in reading order: usage, one line per command, options,
// passwords, names, exit status. It returns a fresh string each time and leaves it to the caller
// where to print it.
std::string GeneralHelp() {
  // The parentheses matter: std::string takes a string_view only through an explicit constructor,
  // so "= kUsage" would not compile.
  std::string text(kUsage);
  text += "Reads and writes profile (INI) files, plain or encrypted.\n\nCommands:\n";
  for (const CommandSpec& command : AllCommands()) {
    std::string line = "  " + std::string(command.name);
    // Pads the name column to 12 characters, indent included: "  get" grows from 5 to 12, "
    // sections" from 10. resize also cuts, so a name of more than ten characters would lose its
    // end, and one of exactly ten would touch its summary; keep new names to nine or widen the
    // column.
    line.resize(12, ' ');
    text += line + std::string(command.summary) + "\n";
  }
  // The blocks end with a newline of their own, so each of these single newlines makes a blank
  // line between two of them. Without a block's closing newline, this one would merely end its
  // last line and the gap would vanish.
  text += "\n";
  text += kOptionsHelp;
  text += "\n";
  text += kPasswords;
  text += "\n";
  text += kNames;
  text += "\n";
  text += kExitStatus;
  text += "\nSee configfile COMMAND --help and man configfile.\n";
  return text;
}

// Builds one command's page from its row: a usage line, the longer help text, then a pointer to
// the general help for what the commands share. For erase the first line ends in "FILE erase
// SECTION [--existing]". The row's summary is not used here; it serves the list in GeneralHelp.
std::string CommandHelp(const CommandSpec& command) {
  // The trailing space parts FILE from the synopsis, which itself begins with the command's name,
  // so the name is not added again. FILE comes before the command because the operands are taken
  // in that order.
  std::string text = "Usage: configfile [-e] [--password-file PATH | --password-env NAME] FILE ";
  text += std::string(command.synopsis) + "\n\n";
  text += command.help;
  text += "\nPasswords, name matching and exit statuses: see configfile --help.\n";
  return text;
}

// Starting from a std::string makes both + signs string concatenation; two literals joined by +
// would be a sum of pointers, which does not compile. The macro is expanded at compile time, so a
// new version shows only after a rebuild.
std::string VersionText() { return std::string("configfile ") + CONFIGFILE_VERSION_STRING + "\n"; }
