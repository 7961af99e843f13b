// configfile: reads and writes profile files, plain or encrypted, from the command line.
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "tools/configfile/CommandLine.h"
#include "tools/configfile/CommandTable.h"
#include "tools/configfile/Context.h"
#include "tools/configfile/Outcome.h"
#include "tools/configfile/Output.h"
#include "tools/configfile/Passwords.h"
#include "tools/configfile/Profile.h"
#include "tools/configfile/Secret.h"
#include "tools/configfile/Signals.h"
#include "tools/configfile/Terminal.h"

namespace {

// The message is not reported here: Run hands outcome.message to ReportMessage at its end, after
// standard output is finished.
Outcome UsageError(const std::string& what) { return Refused(what + " (see configfile --help)"); }

// The command that help is asked for: "COMMAND --help" or "FILE COMMAND --help".
const CommandSpec* HelpTopic(const Invocation& invocation) {
  // Only the first two operands are tried, so an argument further on that happens to spell a
  // command's name never picks the topic. The first match wins, and null makes Run print the
  // general help.
  for (size_t i = 0; i < invocation.operands.size() && i < 2; ++i) {
    if (const CommandSpec* command = FindCommand(invocation.operands[i])) return command;
  }
  return nullptr;
}

// Checks what the command line asks for against the command's table entry.
Outcome CheckInvocation(const Invocation& invocation, const CommandSpec*& command) {
  // On success `command` is non-null, which Run relies on when it dereferences it. The checks from
  // the operand count down read the table entry, so they must stay below the lookup.
  const std::vector<std::string>& operands = invocation.operands;
  if (operands.empty()) return UsageError("give a FILE and a COMMAND");
  if (operands.size() < 2) {
    // A lone operand that names a command means FILE was left out; anything else is taken to be
    // FILE.
    return UsageError(FindCommand(operands[0]) != nullptr ? "give the FILE before the command"
                                                          : "give a COMMAND after the FILE");
  }
  command = FindCommand(operands[1]);
  if (command == nullptr) {
    // The second operand is no command but the first is: the two were probably swapped, which says
    // more than "unknown command".
    if (FindCommand(operands[0]) != nullptr) return UsageError("give the FILE before the command");
    return UsageError("unknown command \"" + operands[1] + "\"");
  }
  // FILE and COMMAND are not counted: an entry with minOperands 1 and maxOperands 2 accepts three
  // or four operands in all.
  const size_t count = operands.size() - 2;
  if (count < command->minOperands || count > command->maxOperands) {
    return UsageError("usage: configfile FILE " + std::string(command->synopsis));
  }
  // Keeps the options given that the entry lacks: given bits 0110 against accepted bits 0010 leave
  // 0100, and only that option is named.
  const unsigned foreign = invocation.commandOptions & ~command->options;
  if (foreign != 0) {
    return UsageError(OptionNames(foreign) + " does not go with " + std::string(command->name));
  }
  // Where --out is accepted it is also required. RunCommand dereferences invocation.out for a
  // command with encryptsCopy, so the entry of such a command must list kOptionOut.
  if ((command->options & kOptionOut) != 0 && !invocation.out) {
    return UsageError(std::string(command->name) + " needs --out FILE2");
  }
  if (invocation.encrypted && command->fileForm == FileForm::kPlain) {
    return UsageError(std::string(command->name) + " reads a plain FILE; leave out --encrypted");
  }
  const bool passwordGiven =
      invocation.password.file || invocation.password.environment || invocation.defaultPassword;
  // Only kAsOptioned is held to this: a kEncrypted command uses a password without the option, and
  // a kPlain one may need it for the encrypted copy it writes.
  if (passwordGiven && command->fileForm == FileForm::kAsOptioned && !invocation.encrypted) {
    return UsageError("a password is only used with --encrypted (-e)");
  }
  return Done();
}

// True when the file at `path` is missing or lists no section yet.
bool HoldsNoSection(const std::string& path) {
  std::vector<std::string> sections;
  // Called before the password is known, so the file is opened as a plain one; only whether a
  // section is listed matters, not its name.
  CConfigFile(path).ReadSections(sections);
  return sections.empty();
}

Outcome OutOfMemoryForKey(const std::string& file) {
  return Refused("out of memory: the key of the password for " + file + " could not be derived");
}

// Runs the command once the command line is known to be well formed.
Outcome RunCommand(const Invocation& invocation, const CommandSpec& command) {
  // Needs at least two operands, as CheckInvocation ensures; with fewer, begin() + 2 below would
  // pass the end.
  const std::string& path = invocation.operands[0];
  // A copy, because a value read from input may replace one of its entries further down.
  std::vector<std::string> args(invocation.operands.begin() + 2, invocation.operands.end());
  const bool encrypted = command.fileForm == FileForm::kEncrypted ||
                         (command.fileForm == FileForm::kAsOptioned && invocation.encrypted);

  // An unreadable FILE is refused before any password is asked for.
  const Outcome readable = CheckReadable(path);
  if (readable.status != kExitDone) return readable;

  const bool newPasswordToo = (command.options & kOptionNewPassword) != 0;
  if (encrypted || command.encryptsCopy) KeepSecretsOutOfCoreDumps();
  Secret password;
  if (encrypted || command.encryptsCopy) {
    // The prompt and the refusals name the file this password is for: the copy when the command
    // encrypts one, otherwise FILE.
    const std::string& owner = command.encryptsCopy ? *invocation.out : path;
    // A password that makes a new encrypted file is asked twice: a typo would leave the
    // file unreadable.
    const bool confirm =
        command.encryptsCopy || ((command.options & kOptionVerbose) != 0 && HoldsNoSection(path));
    const Outcome got = GetPassword(invocation.password, "Password for " + owner, owner, confirm,
                                    invocation.defaultPassword, password);
    if (got.status != kExitDone) return got;
    // Tried before the Profile is built, so that a key that cannot be derived is reported as lack
    // of memory and not confused with a wrong password.
    if (!CipherWorks(password)) return OutOfMemoryForKey(owner);
  }
  Secret newPassword;
  if (newPasswordToo) {
    const Outcome got = GetPassword(invocation.newPassword, "New password for " + path, path, true,
                                    invocation.defaultPassword, newPassword);
    if (got.status != kExitDone) return got;
    if (!CipherWorks(newPassword)) return OutOfMemoryForKey(path);
  }
  // A negative valueOperand means that no operand can come from input. Otherwise it indexes args,
  // so 1 stands for operands[3].
  if (command.valueOperand >= 0 &&
      invocation.AsksForInput(static_cast<size_t>(command.valueOperand))) {
    std::string error;
    if (!ReadInputValue("Value: ", args[command.valueOperand], error)) return Refused(error);
  }

  Profile profile = encrypted ? Profile(path, password) : Profile(path);
  // Set before the profile is asked anything, so that the check below and the command both work
  // with this reading of the lines.
  if (invocation.hashComments) profile.ReadHashLinesAsComments();
  // Refused before command.run, so a command never gets to work on a file whose sections the
  // password does not open.
  if (profile.NoSectionDeciphers()) {
    return Refused("no section of " + path + " deciphers under this password");
  }
  Context context{invocation, args, profile, password, newPassword};
  const Outcome outcome = command.run(context);
  // Goes to stderr, so that standard output carries only what the command prints; a failed command
  // reports its message instead.
  if (invocation.verbose && outcome.status == kExitDone) {
    std::fputs(context.changed ? "changed\n" : "unchanged\n", stderr);
  }
  return outcome;
}

int Run(const std::vector<std::string>& args) {
  Invocation invocation;
  std::string error;
  Outcome outcome;
  const CommandSpec* command = nullptr;
  // Version and help come before CheckInvocation, so neither needs a FILE or a valid command; both
  // leave `outcome` as constructed, and its status becomes the exit status.
  if (!ParseCommandLine(args, invocation, error)) {
    outcome = UsageError(error);
  } else if (invocation.version) {
    Print(VersionText());
  } else if (invocation.help) {
    const CommandSpec* topic = HelpTopic(invocation);
    Print(topic != nullptr ? CommandHelp(*topic) : GeneralHelp());
  } else {
    outcome = CheckInvocation(invocation, command);
    if (outcome.status == kExitDone) outcome = RunCommand(invocation, *command);
  }
  // FinishOutput stands first in the condition so that it runs after a failure too. Its own
  // failure replaces only a success, never an earlier refusal.
  if (!FinishOutput() && outcome.status == kExitDone) {
    outcome = Refused("cannot write to standard output");
  }
  ReportMessage(outcome.message);
  return outcome.status;
}

}  // namespace

int main(int argc, char** argv) {
  // Whatever escapes is reported in one line, never as a crash.
  CatchSignals();
  try {
    const int status = Run(std::vector<std::string>(argv + 1, argv + argc));
    // Only now, with every temporary file removed, does a caught signal end the process.
    ReraiseCaughtSignal();
    return status;
  } catch (const std::bad_alloc&) {
    // Caught ahead of std::exception, its base class, which would otherwise take it and report it
    // as unexpected.
    ReportMessage("out of memory");
  } catch (const std::exception& e) {
    ReportMessage(std::string("unexpected error: ") + e.what());
  }
  // Reached only from the handlers above.
  return kExitRefused;
}
