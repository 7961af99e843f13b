// Case scripts of the compatibility check: the parser, and the notation in which scripts
// spell strings and outputs print them (tests/compat/README.md describes both).
#ifndef CONFIGFILE_TESTS_COMPAT_CASESCRIPT_H
#define CONFIGFILE_TESTS_COMPAT_CASESCRIPT_H

#include <string>
#include <string_view>
#include <vector>

namespace case_script {

// The operations of CConfigFile that a script can call.
enum class Operation {
  kReadString,
  kReadInteger,
  kWriteString,
  kWriteInteger,
  kReadSection,
  kReadSections,
  kReadSectionValues,
  kEraseSection,
  kDeleteKey,
  kValueExists,
  kSectionExists,
  kUpdateFile,
  // The profile calls themselves, as an application of the Win32 functions makes them:
  // names may be null, and the caller gives the buffer's size.
  kGetPrivateProfileString,
  kWritePrivateProfileString,
};

// One argument of an operation, in the kind the operation's signature asks for.
struct Argument {
  bool is_number = false;
  bool is_null = false;  // a string argument given as null
  std::string text;      // a string argument; may hold zero bytes
  int number = 0;        // a number argument
};

struct Step {
  enum class Kind { kFile, kUse, kDump, kOperation };
  Kind kind = Kind::kOperation;
  int line = 0;                     // where the directive starts, for messages
  std::string name;                 // kFile, kDump: the file ("" = the current one); kUse: the
                                    // file; kOperation: the operation's name as spelled
  std::string content;              // kFile: the file's bytes
  Operation operation{};            // kOperation
  std::vector<Argument> arguments;  // kOperation
};

struct ParseResult {
  std::vector<Step> steps;
  std::string error;  // empty when the whole script parsed; else "line N: why"
};

ParseResult ParseScript(std::string_view script);

// `bytes` in the scripts' notation: double-quoted pieces with the escapes \" \\ \r \n \t and
// \xHH for any other byte outside printable ASCII, a run of 16 or more equal bytes as "c"*N,
// pieces joined by " + ". The empty string is "".
std::string Notation(std::string_view bytes);

}  // namespace case_script

#endif  // CONFIGFILE_TESTS_COMPAT_CASESCRIPT_H
