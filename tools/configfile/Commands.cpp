// The commands on single entries and listings, the Profile they work on, and what they
// print.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "cryptconfigfile/CryptConfigFile.h"
#include "util/ProfileText.h"
#include "util/posix/Paths.h"
#include "util/posix/UniqueFd.h"
#include "tools/configfile/Tool.h"

// --- Profile

Profile::Profile(std::string path)
    : path_(std::move(path)), encrypted_(false), file_(std::make_unique<CConfigFile>(path_)) {}

Profile::Profile(std::string path, const Secret& password)
    : path_(std::move(path)),
      encrypted_(true),
      file_(std::make_unique<CCryptConfigFile>(path_, password.text())) {}

bool PlainNamesMatch(std::string_view a, std::string_view b) {
  return util::NamesEqual(util::TrimBlanks(a), util::TrimBlanks(b));
}

bool Profile::SameName(std::string_view a, std::string_view b) const {
  return encrypted_ ? a == b : PlainNamesMatch(a, b);
}

std::vector<std::string> Profile::Distinct(std::vector<std::string> names) const {
  std::vector<std::string> distinct;
  for (std::string& name : names) {
    const bool seen = std::any_of(distinct.begin(), distinct.end(),
                                  [&](const std::string& d) { return SameName(d, name); });
    if (!seen) distinct.push_back(std::move(name));
  }
  return distinct;
}

std::vector<std::string> Profile::Sections() {
  std::vector<std::string> names;
  file_->ReadSections(names);
  return Distinct(std::move(names));
}

std::vector<std::string> Profile::Keys(const std::string& section) {
  std::vector<std::string> names;
  file_->ReadSection(section, names);
  return Distinct(std::move(names));
}

std::optional<std::string> Profile::Find(const std::string& section, const std::string& key) {
  std::vector<std::string> keys;
  file_->ReadSection(section, keys);
  const bool listed =
      std::any_of(keys.begin(), keys.end(), [&](const std::string& k) { return SameName(k, key); });
  if (!listed) return std::nullopt;
  std::string value;
  file_->ReadString(section, key, "", value);
  return value;
}

bool Profile::NoSectionDeciphers() {
  if (!encrypted_) return false;
  std::vector<std::string> stored;
  CConfigFile(path_).ReadSections(stored);
  if (stored.empty()) return false;
  std::vector<std::string> deciphered;
  file_->ReadSections(deciphered);
  const bool allEmpty = std::all_of(deciphered.begin(), deciphered.end(),
                                    [](const std::string& name) { return name.empty(); });
  // A section whose name is the empty text lists as "" too, but holds keys to find.
  return allEmpty && !file_->SectionExists("");
}

// --- Output

namespace {

// The length of the valid UTF-8 sequence at the start of `s`, or 0 when it is not one
// (overlong forms, surrogates and code points above U+10FFFF are not valid).
size_t Utf8SequenceLength(std::string_view s) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  size_t length;
  unsigned long codePoint;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07;
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (byte(i) & 0x3F);
  }
  const bool overlong = (length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000);
  const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
  if (overlong || surrogate || codePoint > 0x10FFFF) return 0;
  return length;
}

void AppendUnicodeEscape(std::string& out, unsigned char c) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\u00";
  out += kHex[c >> 4];
  out += kHex[c & 0x0F];
}

}  // namespace

std::string JsonString(std::string_view bytes) {
  std::string out = "\"";
  while (!bytes.empty()) {
    const auto c = static_cast<unsigned char>(bytes.front());
    const size_t length = Utf8SequenceLength(bytes);
    if (length > 1) {
      out.append(bytes.substr(0, length));
      bytes.remove_prefix(length);
      continue;
    }
    bytes.remove_prefix(1);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (length == 1 && c >= 0x20 && c != 0x7F) {
          out += static_cast<char>(c);
        } else {
          AppendUnicodeEscape(out, c);
        }
    }
  }
  out += '"';
  return out;
}

void Print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

bool FinishOutput() { return std::fflush(stdout) == 0 && !std::ferror(stdout); }

void ReportMessage(const std::string& message) {
  if (message.empty()) return;
  std::fflush(stdout);
  std::fprintf(stderr, "configfile: %s\n", message.c_str());
}

// --- File checks

namespace {

// Which of the names or the value (those given) a plain file cannot hold so that it reads
// back as given, or "".
std::string FormatProblem(const std::string& section, const std::string* key,
                          const std::string* value) {
  const char* what = nullptr;
  if (!util::IsStorableSection(util::TrimBlanks(section))) {
    what = "the section name";
  } else if (key != nullptr && !util::IsStorableKey(util::TrimBlanks(*key))) {
    what = "the key name";
  } else if (value != nullptr && !util::IsStorableValue(*value)) {
    what = "the value";
  }
  if (what == nullptr) return "";
  return std::string("a plain file cannot hold ") + what +
         " so that it reads back as given (see configfile set --help)";
}

// What about `path` or its directory keeps it from being written, or "".
std::string FileProblem(const std::string& path) {
  const std::string directory = util::DirectoryOf(path);
  struct stat st {};
  if (stat(directory.c_str(), &st) != 0) {
    if (errno == ENOENT) return "directory " + directory + " does not exist";
    return "directory " + directory + ": " + std::strerror(errno);
  }
  if (!S_ISDIR(st.st_mode)) return directory + " is not a directory";
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return path + " is a directory";
    if (access(path.c_str(), W_OK) != 0)
      return "the file is not writable: " + std::string(std::strerror(errno));
  }
  if (access(directory.c_str(), W_OK | X_OK) != 0) {
    return "directory " + directory + " is not writable: " + std::strerror(errno);
  }
  return "";
}

}  // namespace

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

Outcome CheckReadable(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return Done();
  if (S_ISDIR(st.st_mode)) return Refused("cannot read " + path + ": it is a directory");
  if (access(path.c_str(), R_OK) != 0) {
    return Refused("cannot read " + path + ": " + std::strerror(errno));
  }
  return Done();
}

Outcome ReadFileBytes(const std::string& path, std::string& bytes) {
  bytes.clear();
  const util::UniqueFd fd(util::RetryOnInterrupt(
      [&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }));
  if (!fd.valid()) {
    if (errno == ENOENT) return Done();
    return Refused("cannot read " + path + ": " + std::strerror(errno));
  }
  if (!ReadAll(fd.get(), bytes))
    return Refused("cannot read " + path + ": " + std::strerror(errno));
  return Done();
}

Outcome WriteRefused(const std::string& path, bool encrypted, const std::string& section,
                     const std::string* key, const std::string* value) {
  // Enciphered names and values are hexadecimal text, which the format always holds.
  std::string cause = encrypted ? "" : FormatProblem(section, key, value);
  if (cause.empty()) cause = FileProblem(path);
  if (cause.empty()) return Refused("could not write " + path);
  return Refused("could not write " + path + ": " + cause);
}

// --- Commands

namespace {

// Reads `text` as a whole int: optional sign, decimal digits, nothing else.
std::optional<int> ParseInt(const std::string& text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (begin != end && *begin == '+') ++begin;
  int value = 0;
  const auto [last, error] = std::from_chars(begin, end, value);
  if (begin == end || error != std::errc() || last != end) return std::nullopt;
  return value;
}

// Exit status 1 for `what` missing from the profile, or for the whole file missing.
Outcome Missing(const Profile& profile, const std::string& what) {
  if (!Exists(profile.path())) return NotFound(profile.path() + " does not exist");
  return NotFound(what + " in " + profile.path());
}

std::string KeyMissing(const std::string& section, const std::string& key) {
  return "no key \"" + key + "\" in section [" + section + "]";
}

std::string SectionMissing(const std::string& section) { return "no section [" + section + "]"; }

// --- What the reading commands print

struct Section {
  std::string name;
  std::vector<std::pair<std::string, std::string>> entries;  // key and value, in file order
};

// The section's entries as they read.
Section ReadEntries(Profile& profile, const std::string& name) {
  Section section{name, {}};
  for (std::string& key : profile.Keys(name)) {
    std::string value;
    profile.file().ReadString(name, key, "", value);
    section.entries.emplace_back(std::move(key), std::move(value));
  }
  return section;
}

// A name made into the name of a shell variable: each byte that may not stand there is "_",
// and a leading digit gets one "_" before it.
std::string ShellName(std::string_view name) {
  std::string shell;
  for (const char c : name) {
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    shell += allowed ? c : '_';
  }
  if (shell.empty() || (shell[0] >= '0' && shell[0] <= '9')) shell.insert(0, "_");
  return shell;
}

bool HasLineBreak(std::string_view text) {
  return std::any_of(text.begin(), text.end(), util::IsLineBreak);
}

Outcome CannotPrint(const std::string& what, std::string_view format) {
  return Refused("cannot print " + what + " as " + std::string(format) +
                 " (--format json shows every name and value)");
}

// `sections` printed in `format` into `text`: an INI document that reads back as the
// profile reads, shell assignments (named by key alone when `oneSection`), "SECTION KEY
// VALUE" lines, or JSON (with `oneSection`, the one section's object).
Outcome Render(const std::vector<Section>& sections, OutputFormat format, bool oneSection,
               std::string& text) {
  switch (format) {
    case OutputFormat::kDefault:
    case OutputFormat::kIni:
      for (size_t i = 0; i < sections.size(); ++i) {
        const Section& s = sections[i];
        if (!util::IsStorableSection(util::TrimBlanks(s.name))) {
          return CannotPrint("section name [" + s.name + "]", "ini");
        }
        // Keys before the first header are the section "".
        if (!(i == 0 && s.name.empty())) text += "[" + s.name + "]\n";
        for (const auto& [key, value] : s.entries) {
          if (!util::IsStorableKey(util::TrimBlanks(key)) || !util::IsStorableValue(value)) {
            return CannotPrint("the entry " + key + " of [" + s.name + "]", "ini");
          }
          text += key + "=" + util::EncodeValue(value) + "\n";
        }
      }
      return Done();
    case OutputFormat::kSh: {
      std::vector<std::string> names;
      for (const Section& s : sections) {
        for (const auto& [key, value] : s.entries) {
          std::string name = ShellName(oneSection ? key : s.name + "_" + key);
          if (std::find(names.begin(), names.end(), name) != names.end()) {
            return CannotPrint(
                "[" + s.name + "] " + key + ": another name makes the variable " + name + " too",
                "sh");
          }
          text += name + "=" + ShellQuote(value) + "\n";
          names.push_back(std::move(name));
        }
      }
      return Done();
    }
    case OutputFormat::kLines:
      for (const Section& s : sections) {
        for (const auto& [key, value] : s.entries) {
          if (HasLineBreak(s.name) || HasLineBreak(key) || HasLineBreak(value)) {
            return CannotPrint("the entry " + key + " of [" + s.name + "]", "lines");
          }
          text += s.name + " " + key + " " + value + "\n";
        }
      }
      return Done();
    case OutputFormat::kJson: {
      const auto object = [](const Section& s) {
        std::string json = "{";
        for (size_t i = 0; i < s.entries.size(); ++i) {
          json += (i > 0 ? ", " : "") + JsonString(s.entries[i].first) + ": " +
                  JsonString(s.entries[i].second);
        }
        return json + "}";
      };
      if (oneSection) {
        text += (sections.empty() ? "{}" : object(sections[0])) + "\n";
        return Done();
      }
      text += "{";
      for (size_t i = 0; i < sections.size(); ++i) {
        text += (i > 0 ? ", " : "") + JsonString(sections[i].name) + ": " + object(sections[i]);
      }
      text += "}\n";
      return Done();
    }
  }
  return Done();
}

// `names` (of sections, or the keys of `section`) printed in `format` into `text`.
Outcome RenderNames(Profile& profile, const std::vector<std::string>& names,
                    const std::string* section, OutputFormat format, std::string& text) {
  switch (format) {
    case OutputFormat::kDefault:
      for (const std::string& name : names) text += name + "\n";
      return Done();
    case OutputFormat::kLines:
      for (const std::string& name : names) {
        if (HasLineBreak(name)) return CannotPrint("the name " + name, "lines");
        text += (section != nullptr ? *section + " " : "") + name + "\n";
      }
      return Done();
    case OutputFormat::kJson:
      text += "[";
      for (size_t i = 0; i < names.size(); ++i) text += (i > 0 ? ", " : "") + JsonString(names[i]);
      text += "]\n";
      return Done();
    case OutputFormat::kSh: {
      std::string joined;
      for (const std::string& name : names) {
        if (HasLineBreak(name)) return CannotPrint("the name " + name, "sh");
        joined += (joined.empty() ? "" : "\n") + name;
      }
      text +=
          std::string(section != nullptr ? "keys" : "sections") + "=" + ShellQuote(joined) + "\n";
      return Done();
    }
    case OutputFormat::kIni:
      if (section != nullptr) return Render({ReadEntries(profile, *section)}, format, false, text);
      for (const std::string& name : names) {
        if (!util::IsStorableSection(util::TrimBlanks(name))) {
          return CannotPrint("section name [" + name + "]", "ini");
        }
        text += "[" + name + "]\n";
      }
      return Done();
  }
  return Done();
}

// Prints one value (`number` when it is an integer's text) in the format of the invocation.
Outcome PrintValue(Context& c, const std::string& value, bool number) {
  const std::string& section = c.args[0];
  const std::string& key = c.args[1];
  std::string text;
  switch (c.invocation.format) {
    case OutputFormat::kDefault:
      text = value + "\n";
      break;
    case OutputFormat::kJson:
      text = (number ? value : JsonString(value)) + "\n";
      break;
    case OutputFormat::kIni:
    case OutputFormat::kSh:
    case OutputFormat::kLines: {
      const Outcome rendered =
          Render({Section{section, {{key, value}}}}, c.invocation.format, true, text);
      if (rendered.status != kExitDone) return rendered;
      break;
    }
  }
  Print(text);
  return Done();
}

// The section name as the file spells it, when the file has it.
std::string SpelledAsInFile(Profile& profile, const std::string& section) {
  for (std::string& name : profile.Sections()) {
    if (profile.SameName(name, section)) return name;
  }
  return section;
}

// True when the file has `section`: a header of that name, or (the section "") keys
// before the first header.
bool HasSection(Profile& profile, const std::string& section) {
  const std::vector<std::string> sections = profile.Sections();
  const bool listed = std::any_of(sections.begin(), sections.end(), [&](const std::string& s) {
    return profile.SameName(s, section);
  });
  return listed || !profile.Keys(section).empty();
}

// Sets `key` in `section` to `value` (written by `write`) unless it has that value already.
template <typename Write>
Outcome SetValue(Context& c, const std::string& value, Write write) {
  const std::string& section = c.args[0];
  const std::string& key = c.args[1];
  const std::optional<std::string> current = c.profile.Find(section, key);
  if (!current && c.invocation.existing) return Missing(c.profile, KeyMissing(section, key));
  // Nothing to change: done, also where the file cannot be written.
  if (current && *current == value) return Done();
  if (write() != 0) {
    return WriteRefused(c.profile.path(), c.profile.encrypted(), section, &key, &value);
  }
  c.changed = true;
  return Done();
}

}  // namespace

std::string ShellQuote(std::string_view text) {
  std::string quoted = "'";
  for (const char ch : text) {
    if (ch == '\'') {
      quoted += "'\\''";
    } else {
      quoted += ch;
    }
  }
  return quoted + "'";
}

Outcome RunGet(Context& c) {
  const std::string& section = c.args[0];
  const std::string& key = c.args[1];
  std::optional<std::string> value = c.profile.Find(section, key);
  if (!value) value = c.invocation.defaultValue;
  if (!value) return Missing(c.profile, KeyMissing(section, key));
  return PrintValue(c, *value, false);
}

Outcome RunGetInt(Context& c) {
  const std::string& section = c.args[0];
  const std::string& key = c.args[1];
  std::optional<int> fallback;
  if (c.invocation.defaultValue) {
    fallback = ParseInt(*c.invocation.defaultValue);
    if (!fallback)
      return Refused("--default of get-int takes a whole number, not \"" +
                     *c.invocation.defaultValue + "\"");
  }
  const bool listed = c.profile.Find(section, key).has_value();
  if (!listed && !fallback) return Missing(c.profile, KeyMissing(section, key));
  const int value =
      listed ? c.profile.file().ReadInteger(section, key, fallback.value_or(0)) : *fallback;
  return PrintValue(c, std::to_string(value), true);
}

Outcome RunSet(Context& c) {
  const std::string& value = c.args[2];
  return SetValue(c, value,
                  [&] { return c.profile.file().WriteString(c.args[0], c.args[1], value); });
}

Outcome RunSetInt(Context& c) {
  const std::optional<int> value = ParseInt(c.args[2]);
  if (!value) {
    return Refused("set-int takes a whole number in the range of an int, not \"" + c.args[2] +
                   "\"");
  }
  return SetValue(c, std::to_string(*value),
                  [&] { return c.profile.file().WriteInteger(c.args[0], c.args[1], *value); });
}

Outcome RunDelete(Context& c) {
  const std::string& section = c.args[0];
  const std::string& key = c.args[1];
  if (!c.profile.Find(section, key)) {
    // Nothing to remove: done, also where the file cannot be written.
    return c.invocation.existing ? Missing(c.profile, KeyMissing(section, key)) : Done();
  }
  if (c.profile.file().DeleteKey(section, key) != 0) {
    return WriteRefused(c.profile.path(), c.profile.encrypted(), section, &key);
  }
  c.changed = true;
  return Done();
}

Outcome RunErase(Context& c) {
  const std::string& section = c.args[0];
  if (!HasSection(c.profile, section)) {
    return c.invocation.existing ? Missing(c.profile, SectionMissing(section)) : Done();
  }
  if (c.profile.file().EraseSection(section) != 0) {
    return WriteRefused(c.profile.path(), c.profile.encrypted(), section);
  }
  c.changed = true;
  return Done();
}

Outcome RunSections(Context& c) {
  const std::vector<std::string> sections = c.profile.Sections();
  std::string text;
  const Outcome rendered = RenderNames(c.profile, sections, nullptr, c.invocation.format, text);
  if (rendered.status != kExitDone) return rendered;
  Print(text);
  if (sections.empty()) return Missing(c.profile, "no sections");
  return Done();
}

Outcome RunKeys(Context& c) {
  const std::string section = SpelledAsInFile(c.profile, c.args[0]);
  const std::vector<std::string> keys = c.profile.Keys(section);
  std::string text;
  const Outcome rendered = RenderNames(c.profile, keys, &section, c.invocation.format, text);
  if (rendered.status != kExitDone) return rendered;
  Print(text);
  if (keys.empty()) return Missing(c.profile, SectionMissing(c.args[0]));
  return Done();
}

Outcome RunDump(Context& c) {
  std::vector<Section> sections;
  if (c.args.size() == 1) {
    Section section = ReadEntries(c.profile, SpelledAsInFile(c.profile, c.args[0]));
    if (!section.entries.empty()) sections.push_back(std::move(section));
  } else {
    std::vector<std::string> names = c.profile.Sections();
    const bool emptyListed = std::any_of(names.begin(), names.end(), [&](const std::string& n) {
      return c.profile.SameName(n, "");
    });
    if (!emptyListed && !c.profile.Keys("").empty()) names.insert(names.begin(), "");
    for (const std::string& name : names) sections.push_back(ReadEntries(c.profile, name));
  }
  std::string text;
  const Outcome rendered = Render(sections, c.invocation.format, c.args.size() == 1, text);
  if (rendered.status != kExitDone) return rendered;
  Print(text);
  if (sections.empty()) {
    return Missing(c.profile, c.args.size() == 1 ? SectionMissing(c.args[0]) : "no sections");
  }
  return Done();
}

Outcome RunExists(Context& c) {
  const std::string& section = c.args[0];
  const bool exists = c.args.size() == 1 ? c.profile.file().SectionExists(section)
                                         : c.profile.Find(section, c.args[1]).has_value();
  return exists ? Done() : Outcome{kExitNotFound, ""};
}

namespace {

std::string_view LineBreakName(std::string_view lineBreak) {
  if (lineBreak == "\r\n") return "CRLF";
  return lineBreak == "\r" ? "CR" : "LF";
}

}  // namespace

Outcome RunLint(Context& c) {
  std::string bytes;
  const Outcome read = ReadFileBytes(c.profile.path(), bytes);
  if (read.status != kExitDone) return read;
  std::vector<std::string> findings;
  size_t lineNumber = 0;
  const auto report = [&](const std::string& finding) {
    findings.push_back(c.profile.path() + ":" + std::to_string(lineNumber) + ": " + finding);
  };
  struct Seen {
    std::string name;
    size_t line;
  };
  std::vector<Seen> sections;  // every header so far
  std::vector<Seen> keys;      // the keys of the section being read
  bool sectionCounts = true;   // false in a repeated section, whose lines are never read
  bool beforeFirstHeader = true;
  std::string_view firstBreak;  // the line break of the first line that has one
  for (size_t begin = util::ByteOrderMarkLength(bytes); begin < bytes.size();) {
    const util::LineSpan span = util::FindLineEnd(bytes, begin);
    const std::string_view line(bytes.data() + begin, span.contentEnd - begin);
    const std::string_view lineBreak(bytes.data() + span.contentEnd, span.next - span.contentEnd);
    begin = span.next;
    ++lineNumber;
    if (!lineBreak.empty()) {
      if (firstBreak.empty()) {
        firstBreak = lineBreak;
      } else if (lineBreak != firstBreak) {
        report("line break " + std::string(LineBreakName(lineBreak)) +
               " where the file began with " + std::string(LineBreakName(firstBreak)));
        firstBreak = lineBreak;
      }
    }
    if (line.find("\xEF\xBB\xBF") != std::string_view::npos) {
      report("a byte order mark inside the file (only one at the very start is skipped)");
    }
    const util::LineInfo info = util::ParseLine(line);
    const std::string name(info.name);
    switch (info.kind) {
      case util::LineInfo::Kind::kBlank:
        break;
      case util::LineInfo::Kind::kHeader: {
        beforeFirstHeader = false;
        keys.clear();
        const auto first = std::find_if(sections.begin(), sections.end(), [&](const Seen& s) {
          return util::NamesEqual(s.name, name);
        });
        sectionCounts = first == sections.end();
        if (!sectionCounts) {
          report("section [" + name + "] again (first at line " + std::to_string(first->line) +
                 "): only the first counts, these lines are not read");
        }
        sections.push_back({name, lineNumber});
        if (util::TrimBlanks(line).back() != ']') {
          report("text after the \"]\" of section [" + name + "] is ignored");
        }
        break;
      }
      case util::LineInfo::Kind::kEntry:
        if (info.comment) break;
        if (!name.empty() && name[0] == '#') {
          report(info.hasValue
                     ? "\"#\" starts no comment (\";\" does): this line is the key \"" + name + "\""
                     : "\"#\" starts no comment (\";\" does): this line is no key and "
                       "is ignored");
          if (!info.hasValue) break;
        } else if (!info.hasValue) {
          report("neither a header, a key=value line nor a comment: ignored");
          break;
        }
        if (beforeFirstHeader) {
          report("key \"" + name + "\" before the first header: it is in the section \"\"");
        }
        if (!sectionCounts) break;
        const auto first = std::find_if(keys.begin(), keys.end(), [&](const Seen& k) {
          return util::NamesEqual(k.name, name);
        });
        if (first != keys.end()) {
          report("key \"" + name + "\" again in its section (first at line " +
                 std::to_string(first->line) + "): only the first counts");
        }
        keys.push_back({name, lineNumber});
        break;
    }
  }
  for (const std::string& finding : findings) Print(finding + "\n");
  return findings.empty() ? Done() : Outcome{kExitNotFound, ""};
}
