// The command line: the options and operands.
#include "tools/configfile/CommandLine.h"

#include <cctype>
#include <string_view>

namespace {

// Turns the argument list into an Invocation in one pass, guided by a table that ties each option
// name to the member it sets. An argument becomes an operand or is looked up in that table, and
// its value is stored through the row's member pointer or accessor function. Conflicts between
// options are checked after the pass, since options may come in any order, and the output format
// is settled last. The same table turns CommandOption bits back into names for messages. The first
// error ends the parse and leaves the Invocation partly filled.
struct OptionSpec {
  std::string_view longName;
  char shortName;
  // Where a flag is stored; null for options with a value.
  bool Invocation::*flag;
  // Where an option's value is stored; null for flags.
  std::optional<std::string>* (*value)(Invocation&);
  unsigned commandOption;
};

// Functions stand here because a pointer to member of Invocation cannot reach into the nested
// PasswordSource. Each returns an address inside `i`, valid only while `i` lives.
std::optional<std::string>* PasswordFile(Invocation& i) { return &i.password.file; }
std::optional<std::string>* PasswordEnv(Invocation& i) { return &i.password.environment; }
std::optional<std::string>* NewPasswordFile(Invocation& i) { return &i.newPassword.file; }
std::optional<std::string>* NewPasswordEnv(Invocation& i) { return &i.newPassword.environment; }
std::optional<std::string>* Out(Invocation& i) { return &i.out; }
std::optional<std::string>* Default(Invocation& i) { return &i.defaultValue; }
std::optional<std::string>* Format(Invocation& i) { return &i.formatName; }

// Each row sets exactly one of flag and value; the parser takes a null flag to mean that value can
// be called. Of rows that share a bit, the first gives the name that OptionNames prints.
constexpr OptionSpec kOptions[] = {
    {"encrypted", 'e', &Invocation::encrypted, nullptr, 0},
    {"default-password", 0, &Invocation::defaultPassword, nullptr, 0},
    {"help", 'h', &Invocation::help, nullptr, 0},
    {"version", 0, &Invocation::version, nullptr, 0},
    {"format", 0, nullptr, Format, kOptionFormat},
    {"json", 0, &Invocation::json, nullptr, kOptionFormat},
    {"existing", 0, &Invocation::existing, nullptr, kOptionExisting},
    {"verbose", 'v', &Invocation::verbose, nullptr, kOptionVerbose},
    {"force", 'f', &Invocation::force, nullptr, kOptionForce},
    {"hash-comments", 0, &Invocation::hashComments, nullptr, kOptionHashComments},
    {"hash-is-key", 0, &Invocation::hashIsKey, nullptr, kOptionHashIsKey},
    {"once", 0, &Invocation::once, nullptr, kOptionOnce},
    {"password-file", 0, nullptr, PasswordFile, 0},
    {"password-env", 0, nullptr, PasswordEnv, 0},
    {"new-password-file", 0, nullptr, NewPasswordFile, kOptionNewPassword},
    {"new-password-env", 0, nullptr, NewPasswordEnv, kOptionNewPassword},
    {"out", 'o', nullptr, Out, kOptionOut},
    {"default", 0, nullptr, Default, kOptionDefault},
};

// Names under which someone may try to hand over the password itself.
constexpr std::string_view kPasswordItself[] = {"password", "new-password", "pass", "pw", "p"};

constexpr struct {
  std::string_view name;
  OutputFormat format;
} kFormats[] = {{"ini", OutputFormat::kIni},
                {"json", OutputFormat::kJson},
                {"sh", OutputFormat::kSh},
                {"lines", OutputFormat::kLines}};

// Lets "-5" be an operand without "--" before it. Only digits may follow the sign: "-", "-1.5" and
// "-0x10" give false.
bool IsNegativeNumber(std::string_view arg) {
  if (arg.size() < 2 || arg[0] != '-') return false;
  for (const char c : arg.substr(1)) {
    // isdigit is undefined for a negative value other than EOF, which a byte above 127 would be
    // where char is signed.
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

const OptionSpec* FindLong(std::string_view name) {
  for (const OptionSpec& known : kOptions) {
    if (known.longName == name) return &known;
  }
  return nullptr;
}

const OptionSpec* FindShort(char name) {
  for (const OptionSpec& known : kOptions) {
    if (known.shortName != 0 && known.shortName == name) return &known;
  }
  return nullptr;
}

bool IsPasswordItself(std::string_view name) {
  for (const std::string_view itself : kPasswordItself) {
    if (name == itself) return true;
  }
  return false;
}

// Sets invocation.format from --format and --json (its short form).
bool ResolveFormat(Invocation& invocation, std::string& error) {
  if (invocation.formatName) {
    bool known = false;
    for (const auto& format : kFormats) {
      if (format.name == *invocation.formatName) {
        invocation.format = format.format;
        known = true;
      }
    }
    if (!known) {
      error = "--format takes ini, json, sh or lines, not \"" + *invocation.formatName + "\"";
      return false;
    }
  }
  if (invocation.json) {
    // "--format json --json" agrees and passes; "--format ini --json" fails.
    if (invocation.formatName && invocation.format != OutputFormat::kJson) {
      error = "--json is --format json; give one format only";
      return false;
    }
    invocation.format = OutputFormat::kJson;
  }
  return true;
}

}  // namespace

bool ParseCommandLine(const std::vector<std::string>& args, Invocation& invocation,
                      std::string& error) {
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-' || IsNegativeNumber(arg)) {
      invocation.operands.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      // With FILE set S K -- -, four operands precede "--", so the index is 4 and AsksForInput(2)
      // finds 2 + 2 < 4 false: the last "-" is plain text.
      invocation.firstLiteralOperand = invocation.operands.size();
      continue;
    }
    const bool isLong = arg[1] == '-';
    std::string_view name = isLong ? arg.substr(2) : arg.substr(1);
    // Kept apart from an empty text: "--out=" gives an empty value, while "--out" takes the next
    // argument.
    std::optional<std::string_view> attached;
    if (isLong) {
      const size_t equals = name.find('=');
      if (equals != std::string_view::npos) {
        attached = name.substr(equals + 1);
        name = name.substr(0, equals);
      }
    } else if (name.size() > 1) {
      error = "unknown option " + std::string(arg) + " (give short options one by one)";
      return false;
    }
    const std::string shown = std::string(isLong ? "--" : "-") + std::string(name);
    // Checked before the table lookup, so that "--password=x" gets this advice and not "unknown
    // option"; the message shows only the name before the "=".
    if (IsPasswordItself(name)) {
      error = shown +
              " is not taken: a password never goes on the command line; use "
              "--password-file, --password-env or the prompt";
      return false;
    }
    const OptionSpec* known = isLong ? FindLong(name) : FindShort(name[0]);
    if (known == nullptr) {
      error = "unknown option " + shown;
      return false;
    }
    invocation.commandOptions |= known->commandOption;
    if (known->flag != nullptr) {
      if (attached) {
        error = "option " + shown + " takes no value";
        return false;
      }
      invocation.*(known->flag) = true;
      continue;
    }
    std::optional<std::string>& target = *known->value(invocation);
    if (target) {
      error = "option " + shown + " is given twice";
      return false;
    }
    if (attached) {
      target = std::string(*attached);
    } else if (i + 1 < args.size()) {
      // The next argument is taken as it stands, even "--" or one that starts with "-"; the
      // increment keeps the loop from reading it again.
      target = args[++i];
    } else {
      error = "option " + shown + " needs a value";
      return false;
    }
  }
  for (const PasswordSource* source : {&invocation.password, &invocation.newPassword}) {
    if (source->file && source->environment) {
      error = "a password can come from one place only: a file or an environment variable";
      return false;
    }
  }
  if (invocation.hashComments && invocation.hashIsKey) {
    error = "a \"#\" line is a comment (--hash-comments) or a key (--hash-is-key); give one";
    return false;
  }
  return ResolveFormat(invocation, error);
}

std::string OptionNames(unsigned options) {
  std::string names;
  for (const OptionSpec& option : kOptions) {
    if ((options & option.commandOption) == 0) continue;
    if (!names.empty()) names += ", ";
    names += "--" + std::string(option.longName);
    // Clearing the bit lists a shared one once: for kOptionFormat | kOptionForce (1 | 8 = 9) the
    // result is "--format, --force", with no "--json".
    options &= ~option.commandOption;
  }
  return names;
}
