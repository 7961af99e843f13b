// The configfile tool: what its five parts share.
//
//   CommandLine.cpp  options, the command table and the help texts
//   Commands.cpp     the commands on single entries and listings, what they print, lint
//   Copies.cpp       the commands that write a whole file: encrypt, decrypt, rekey, merge
//   Secrets.cpp      the terminal, passwords, signals and the memory that holds secrets
//   main.cpp         from the arguments to the exit status
//
// The tool is a client of the library's public classes; the text rules of the format, the
// file helpers and the wiping of secrets are the library's own (store/, cipher/).
#ifndef CONFIGFILE_TOOLS_CONFIGFILE_TOOL_H
#define CONFIGFILE_TOOLS_CONFIGFILE_TOOL_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "configfile/ConfigFile.h"

// --- Outcomes ----------------------------------------------------------------------------

// Exit statuses of the tool.
constexpr int kExitDone = 0;
// Not found or not done: a missing key or section, `exists` false.
constexpr int kExitNotFound = 1;
// A usage error, or an operation refused (unreadable file, bad password, unwritable file).
constexpr int kExitRefused = 2;

// What a command came to: the exit status and, unless the command simply succeeded, one
// line for standard error that names the file and the cause.
struct Outcome {
  int status = kExitDone;
  // Empty, or the line (without "configfile: " and newline) to show on standard error.
  std::string message;
};

inline Outcome Done() { return {}; }
inline Outcome NotFound(std::string message) { return {kExitNotFound, std::move(message)}; }
inline Outcome Refused(std::string message) { return {kExitRefused, std::move(message)}; }

// Writes "configfile: MESSAGE" on standard error, unless the message is empty.
void ReportMessage(const std::string& message);

// --- Secrets (Secrets.cpp) ---------------------------------------------------------------

// A password held in one buffer that is wiped when the secret goes away.
class Secret {
 public:
  Secret() = default;
  // Takes `text` over; the caller's string is left empty and wiped (a short string moved
  // from keeps its bytes in its own inline buffer).
  explicit Secret(std::string&& text);
  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret();

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The options that name one password's source; at most one of them is set.
struct PasswordSource {
  std::optional<std::string> file;         // the first line of this file, newline removed
  std::optional<std::string> environment;  // the value of this environment variable
};

// Gets the password of `file` into `password`:
// - from the source's file or environment variable; a missing or unreadable file, an unset
//   variable or an empty password is refused, and so is a password file that others than
//   the caller and root could have written (a warning when others can read it);
// - else, with `useDefault`, empty, which the library takes as its default password (with
//   a warning when that is empty too: the file is only obscured);
// - else, when standard input is a terminal, by asking with `prompt` without echo (twice
//   when `confirm`); an empty answer is refused;
// - else refused, naming the options that give a password.
Outcome GetPassword(const PasswordSource& source, const std::string& prompt,
                    const std::string& file, bool confirm, bool useDefault, Secret& password);

// Catches SIGINT, SIGTERM and SIGHUP: the terminal's settings are put back at once, reads
// of the terminal and of input stop, and the commands stop at their next step, so that
// what they made is removed on the way out; ReraiseCaughtSignal then ends the process by
// the signal.
void CatchSignals();
// True once one of those signals came.
bool Interrupted();
void ReraiseCaughtSignal();

// No core dump, and no other process of the caller's, can read the process's memory from
// now on: called before a password is read.
void KeepSecretsOutOfCoreDumps();

// True when standard input is a terminal.
bool StdinIsTerminal();

enum class InputResult {
  kLine,        // a line, possibly empty; the last one may lack its newline
  kEndOfInput,  // the input ended before any byte
  kError,
};

// Reads one line from standard input into `line` (emptied first), its newline removed. On a
// terminal, turns echo off, shows `prompt` on standard error and reads, so that what is
// typed does not show. Reads byte by byte, so that no copy stays in a stdio buffer and the
// rest of the input is left unread.
InputResult ReadInputLine(const std::string& prompt, std::string& line);

// Reads a value from standard input into `value`: on a terminal one line as ReadInputLine
// does; otherwise the whole input, less one closing LF or CRLF. False with `error` set when
// the input is empty, holds more than one line or a zero byte, or cannot be read.
bool ReadInputValue(const std::string& prompt, std::string& value, std::string& error);

// Reads what is left of the open file `fd` into `text`; false when it cannot be read. The
// text may be a secret: no copy of it is left behind as the buffer grows.
bool ReadAll(int fd, std::string& text);

// --- The command line (CommandLine.cpp) --------------------------------------------------

// Options that only some commands take; a command lists the ones it takes as a mask.
enum CommandOption : unsigned {
  kOptionFormat = 1u << 0,  // --format, --json
  kOptionDefault = 1u << 1,
  kOptionOut = 1u << 2,
  kOptionForce = 1u << 3,
  kOptionNewPassword = 1u << 4,
  kOptionExisting = 1u << 5,
  kOptionVerbose = 1u << 6,  // taken by every command that writes
};

// How get, keys, sections and dump print what they found.
enum class OutputFormat {
  kDefault,  // the command's own: get the value alone, dump ini, listings one name a line
  kIni,
  kJson,
  kSh,     // shell assignments, safe for eval
  kLines,  // "SECTION KEY VALUE" lines, as far as the command goes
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

// The names of the options whose CommandOption bits are in `options`, for messages.
std::string OptionNames(unsigned options);

struct Context;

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

// --- Profiles and output (Commands.cpp) --------------------------------------------------

// True when a plain file takes `a` and `b` for one name.
bool PlainNamesMatch(std::string_view a, std::string_view b);

// One profile file as the tool works on it, plain or encrypted under one password, with the
// name matching and listings that the commands share.
class Profile {
 public:
  // The plain file at `path`.
  explicit Profile(std::string path);
  // The encrypted file at `path` under `password` (empty: the library's default password).
  Profile(std::string path, const Secret& password);

  const std::string& path() const { return path_; }
  bool encrypted() const { return encrypted_; }
  // The library object that reads and writes the file with plain names and values.
  CConfigFile& file() { return *file_; }

  // True when the file takes `a` and `b` for one name: on a plain file as the format's
  // rules say, on an encrypted file byte for byte.
  bool SameName(std::string_view a, std::string_view b) const;

  // The section names in file order, each name once (the first of names the file takes
  // for one).
  std::vector<std::string> Sections();
  // The key names of `section` in file order, each name once.
  std::vector<std::string> Keys(const std::string& section);
  // The value of `key` in `section`, or nothing when the section lists no such key: an
  // empty value is told from a missing key.
  std::optional<std::string> Find(const std::string& section, const std::string& key);

  // True for an encrypted file whose stored text lists sections but none of whose section
  // names deciphers under the password (the empty name, which lists as "" as well, found
  // with keys would decipher): almost surely the wrong password.
  bool NoSectionDeciphers();

 private:
  // Drops the names that an earlier name matches as one.
  std::vector<std::string> Distinct(std::vector<std::string> names) const;

  std::string path_;
  bool encrypted_;
  std::unique_ptr<CConfigFile> file_;
};

// `text` as one shell word in single quotes, which eval takes literally.
std::string ShellQuote(std::string_view text);

// `bytes` as a JSON string literal, quotes included. Valid UTF-8 passes through (control
// characters, '"' and '\\' escaped); each byte that is not part of valid UTF-8 becomes
// \u00XX, so the result always parses, and bytes stand as the code points of their values.
std::string JsonString(std::string_view bytes);

// Appends `text` to standard output. Write errors show when the output is finished.
void Print(std::string_view text);
// Flushes standard output; false when any of it could not be written.
bool FinishOutput();

// True when something exists at `path`.
bool Exists(const std::string& path);
// Refuses a `path` that exists but is a directory or cannot be read; a missing file is
// fine (it reads as empty).
Outcome CheckReadable(const std::string& path);

// The bytes of the file at `path` into `bytes`; a missing file has none.
Outcome ReadFileBytes(const std::string& path, std::string& bytes);

// The outcome of a write to `path` that the library refused, with its likely cause: one of
// the names or the value (when given) that a plain file cannot hold, else the state of the
// file and its directory.
Outcome WriteRefused(const std::string& path, bool encrypted, const std::string& section,
                     const std::string* key = nullptr, const std::string* value = nullptr);

// --- Commands (Commands.cpp, Copies.cpp) -------------------------------------------------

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
Outcome RunLint(Context& context);

// False when the cipher fails under `password`: the library gives no other reason for that
// than a want of memory (deriving the key takes tens of MiB).
bool CipherWorks(const Secret& password);

Outcome RunEncrypt(Context& context);
Outcome RunDecrypt(Context& context);
Outcome RunRekey(Context& context);
Outcome RunMerge(Context& context);

#endif  // CONFIGFILE_TOOLS_CONFIGFILE_TOOL_H
