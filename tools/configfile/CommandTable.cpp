#include "tools/configfile/CommandTable.h"

namespace {

constexpr unsigned kCopyOptions = kOptionOut | kOptionForce;

}  // namespace

const std::vector<CommandSpec>& AllCommands() {
  static const std::vector<CommandSpec> kCommands = {
      {"get", 2, 2, kOptionDefault | kOptionJson, FileForm::kAsOptioned, false, -1,
       "get SECTION KEY [--default TEXT] [--json]", "print a value",
       "Prints the value of KEY in SECTION and a newline, nothing else. An empty value is\n"
       "printed as an empty line; a missing key prints TEXT when --default is given, else\n"
       "nothing, with exit status 1. With --json, prints the value as a JSON string.\n",
       RunGet},
      {"get-int", 2, 2, kOptionDefault | kOptionJson, FileForm::kAsOptioned, false, -1,
       "get-int SECTION KEY [--default N] [--json]", "print a value read as an integer",
       "Prints the value of KEY in SECTION read as an integer: optional blanks and sign,\n"
       "then decimal digits, up to the first other character (on a plain file \"0x\" starts\n"
       "hexadecimal digits); text without digits reads as 0. An empty value on a plain file\n"
       "reads as N (0 without --default). A missing key prints N when --default is given,\n"
       "else nothing, with exit status 1.\n",
       RunGetInt},
      {"set", 3, 3, 0, FileForm::kAsOptioned, false, 2, "set SECTION KEY VALUE", "set a value",
       "Sets KEY in SECTION to VALUE, creating the file, the section and the key as needed.\n"
       "A VALUE of \"-\" reads the value from standard input instead: one line, its newline\n"
       "removed, without echo on a terminal, so that secrets stay out of the process list;\n"
       "an input that ends before any byte is refused, so that a failed command before\n"
       "the pipe cannot set an empty value.\n"
       "(Put \"--\" before a VALUE that starts with \"-\".) Refused (exit status 2, file\n"
       "untouched) when the entry cannot be read back as given: on a plain file, a line\n"
       "break in a name or the value, a key name holding \"=\" or starting with \";\" or\n"
       "\"[\", a section name holding \"]\"; a value longer than 2047 bytes (1006 on an\n"
       "encrypted file, where any other byte is fine); or when the file cannot be written.\n",
       RunSet},
      {"set-int", 3, 3, 0, FileForm::kAsOptioned, false, -1, "set-int SECTION KEY N",
       "set an integer value",
       "Sets KEY in SECTION to the decimal text of N, a whole number in the range of a\n"
       "32-bit int.\n",
       RunSetInt},
      {"delete", 2, 2, 0, FileForm::kAsOptioned, false, -1, "delete SECTION KEY", "remove a key",
       "Removes KEY from SECTION. Removing a missing key succeeds and changes nothing.\n",
       RunDelete},
      {"erase", 1, 1, 0, FileForm::kAsOptioned, false, -1, "erase SECTION", "remove a section",
       "Removes SECTION with all its lines. Removing a missing section succeeds and\n"
       "changes nothing.\n",
       RunErase},
      {"sections", 0, 0, kOptionJson, FileForm::kAsOptioned, false, -1, "sections [--json]",
       "list the section names",
       "Prints the section names in file order, one a line (with --json, a JSON array).\n"
       "Exit status 1 when the file has none.\n",
       RunSections},
      {"keys", 1, 1, kOptionJson, FileForm::kAsOptioned, false, -1, "keys SECTION [--json]",
       "list the key names of a section",
       "Prints the key names of SECTION in file order, one a line (with --json, a JSON\n"
       "array). Exit status 1 when the section has no keys.\n",
       RunKeys},
      {"dump", 0, 1, kOptionJson, FileForm::kAsOptioned, false, -1, "dump [SECTION] [--json]",
       "print the sections and their entries",
       "Prints every section (or only SECTION) as a \"[name]\" line followed by one\n"
       "\"key=value\" line per key, in file order, values as they read back. With --json,\n"
       "prints an object of sections, each an object of keys and values (with SECTION,\n"
       "that section's object). Exit status 1 when there is nothing to print.\n",
       RunDump},
      {"exists", 1, 2, 0, FileForm::kAsOptioned, false, -1, "exists SECTION [KEY]",
       "test whether a section or a key exists",
       "Exit status 0 when SECTION has at least one key (with KEY: when SECTION has\n"
       "KEY), else 1. Prints nothing.\n",
       RunExists},
      {"encrypt", 0, 0, kCopyOptions, FileForm::kPlain, true, -1, "encrypt --out FILE2 [--force]",
       "write an encrypted copy of a plain file",
       "Writes every entry of the plain FILE into FILE2, encrypted under the password\n"
       "(FILE2's password: from --password-file, --password-env or the prompt, asked\n"
       "twice). FILE is never changed. Refused when FILE2 exists, unless --force is given.\n"
       "FILE2 is written beside its final place and moved there only when it reads back\n"
       "entry for entry, so it is never left half written; it gets FILE's permission bits.\n"
       "Sections without keys are not copied.\n",
       RunEncrypt},
      {"decrypt", 0, 0, kCopyOptions, FileForm::kEncrypted, false, -1,
       "decrypt --out FILE2 [--force]", "write a plain copy of an encrypted file",
       "Writes every entry of the encrypted FILE into FILE2 as a plain file; the password\n"
       "is FILE's. Otherwise as encrypt; refused when a name or value of FILE does not\n"
       "decipher, or cannot be held by a plain file (a line break, say).\n",
       RunDecrypt},
      {"rekey", 0, 0, kOptionNewPassword, FileForm::kEncrypted, false, -1,
       "rekey [--new-password-file PATH | --new-password-env NAME]",
       "encipher an encrypted file under a new password",
       "Enciphers every section, key and value of the encrypted FILE under a new password,\n"
       "from --new-password-file, --new-password-env or a second prompt (asked twice). The\n"
       "new file is written beside FILE and replaces it only when it reads back entry for\n"
       "entry, so FILE stays whole until then; it keeps FILE's permission bits. Refused\n"
       "when a name or value of FILE does not decipher under the old password.\n",
       RunRekey},
  };
  return kCommands;
}

const CommandSpec* FindCommand(std::string_view name) {
  for (const CommandSpec& command : AllCommands()) {
    if (command.name == name) return &command;
  }
  return nullptr;
}
