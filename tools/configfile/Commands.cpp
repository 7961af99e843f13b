// The commands on single entries and listings, the Profile they work on, and what they
// print.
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
#include "store/ProfileText.h"
#include "store/posix/Paths.h"
#include "tools/configfile/Tool.h"

// --- Profile

Profile::Profile(std::string path)
    : path_(std::move(path)), encrypted_(false), file_(std::make_unique<CConfigFile>(path_)) {}

Profile::Profile(std::string path, const Secret& password)
    : path_(std::move(path)),
      encrypted_(true),
      file_(std::make_unique<CCryptConfigFile>(path_, password.text())) {}

bool PlainNamesMatch(std::string_view a, std::string_view b) {
  return store::NamesEqual(store::TrimBlanks(a), store::TrimBlanks(b));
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

std::string JsonArray(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += JsonString(items[i]);
  }
  out += "]";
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

// Values come back through a buffer of 2048 bytes; enciphered, a value of n bytes is stored
// as 2 x (17 + n) hexadecimal digits.
constexpr size_t kMaxPlainValue = 2047;
constexpr size_t kMaxEncryptedValue = 1006;

// Which of the names or the value (those given) a plain file cannot hold so that it reads
// back as given, or "".
std::string FormatProblem(const std::string& section, const std::string* key,
                          const std::string* value) {
  const char* what = nullptr;
  if (!store::IsStorableSection(store::TrimBlanks(section))) {
    what = "the section name";
  } else if (key != nullptr && !store::IsStorableKey(store::TrimBlanks(*key))) {
    what = "the key name";
  } else if (value != nullptr && !store::IsStorableValue(*value)) {
    what = "the value";
  }
  if (what == nullptr) return "";
  return std::string("a plain file cannot hold ") + what +
         " so that it reads back as given (see configfile set --help)";
}

// What about `path` or its directory keeps it from being written, or "".
std::string FileProblem(const std::string& path) {
  const std::string directory = store::DirectoryOf(path);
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

std::string ValueTooLong(bool encrypted, const std::string& value) {
  const size_t limit = encrypted ? kMaxEncryptedValue : kMaxPlainValue;
  if (value.size() <= limit) return "";
  return "the value is " + std::to_string(value.size()) + " bytes; " +
         (encrypted ? "an encrypted file" : "a plain file") + " reads back at most " +
         std::to_string(limit);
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

// Prints `names` one a line, or as a JSON array.
void PrintNames(const std::vector<std::string>& names, bool json) {
  if (json) {
    Print(JsonArray(names) + "\n");
    return;
  }
  for (const std::string& name : names) Print(name + "\n");
}

// The section name as the file spells it, when the file has it.
std::string SpelledAsInFile(Profile& profile, const std::string& section) {
  for (std::string& name : profile.Sections()) {
    if (profile.SameName(name, section)) return name;
  }
  return section;
}

// The entries of `section` as "key=value" lines, or as a JSON object.
std::string SectionText(Profile& profile, const std::string& section,
                        const std::vector<std::string>& keys, bool json) {
  std::string text = json ? "{" : "";
  for (size_t i = 0; i < keys.size(); ++i) {
    std::string value;
    profile.file().ReadString(section, keys[i], "", value);
    if (json) {
      text += (i > 0 ? ", " : "") + JsonString(keys[i]) + ": " + JsonString(value);
    } else {
      text += keys[i] + "=" + value + "\n";
    }
  }
  if (json) text += "}";
  return text;
}

}  // namespace

Outcome RunGet(Context& c) {
  const std::string& section = c.args[0];
  const std::string& key = c.args[1];
  std::optional<std::string> value = c.profile.Find(section, key);
  if (!value) value = c.invocation.defaultValue;
  if (!value) return Missing(c.profile, KeyMissing(section, key));
  Print((c.invocation.json ? JsonString(*value) : *value) + "\n");
  return Done();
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
  Print(std::to_string(value) + "\n");
  return Done();
}

Outcome RunSet(Context& c) {
  const std::string& section = c.args[0];
  const std::string& key = c.args[1];
  const std::string& value = c.args[2];
  const std::string tooLong = ValueTooLong(c.profile.encrypted(), value);
  if (!tooLong.empty()) return Refused("could not write " + c.profile.path() + ": " + tooLong);
  if (c.profile.file().WriteString(section, key, value) != 0) {
    return WriteRefused(c.profile.path(), c.profile.encrypted(), section, &key, &value);
  }
  return Done();
}

Outcome RunSetInt(Context& c) {
  const std::string& section = c.args[0];
  const std::string& key = c.args[1];
  const std::optional<int> value = ParseInt(c.args[2]);
  if (!value) {
    return Refused("set-int takes a whole number in the range of an int, not \"" + c.args[2] +
                   "\"");
  }
  if (c.profile.file().WriteInteger(section, key, *value) != 0) {
    return WriteRefused(c.profile.path(), c.profile.encrypted(), section, &key);
  }
  return Done();
}

Outcome RunDelete(Context& c) {
  const std::string& section = c.args[0];
  const std::string& key = c.args[1];
  if (c.profile.file().DeleteKey(section, key) != 0) {
    return WriteRefused(c.profile.path(), c.profile.encrypted(), section, &key);
  }
  return Done();
}

Outcome RunErase(Context& c) {
  const std::string& section = c.args[0];
  if (c.profile.file().EraseSection(section) != 0) {
    return WriteRefused(c.profile.path(), c.profile.encrypted(), section);
  }
  return Done();
}

Outcome RunSections(Context& c) {
  const std::vector<std::string> sections = c.profile.Sections();
  PrintNames(sections, c.invocation.json);
  if (sections.empty()) return Missing(c.profile, "no sections");
  return Done();
}

Outcome RunKeys(Context& c) {
  const std::string& section = c.args[0];
  const std::vector<std::string> keys = c.profile.Keys(section);
  PrintNames(keys, c.invocation.json);
  if (keys.empty()) return Missing(c.profile, "no section [" + section + "]");
  return Done();
}

Outcome RunDump(Context& c) {
  const bool json = c.invocation.json;
  if (c.args.size() == 1) {
    const std::string section = SpelledAsInFile(c.profile, c.args[0]);
    const std::vector<std::string> keys = c.profile.Keys(section);
    if (keys.empty()) {
      if (json) Print("{}\n");
      return Missing(c.profile, "no section [" + c.args[0] + "]");
    }
    Print((json ? "" : "[" + section + "]\n") + SectionText(c.profile, section, keys, json) +
          (json ? "\n" : ""));
    return Done();
  }
  const std::vector<std::string> sections = c.profile.Sections();
  std::string text = json ? "{" : "";
  for (size_t i = 0; i < sections.size(); ++i) {
    const std::vector<std::string> keys = c.profile.Keys(sections[i]);
    const std::string entries = SectionText(c.profile, sections[i], keys, json);
    if (json) {
      text += (i > 0 ? ", " : "") + JsonString(sections[i]) + ": " + entries;
    } else {
      text += "[" + sections[i] + "]\n" + entries;
    }
  }
  if (json) text += "}\n";
  Print(text);
  if (sections.empty()) return Missing(c.profile, "no sections");
  return Done();
}

Outcome RunExists(Context& c) {
  const std::string& section = c.args[0];
  const bool exists = c.args.size() == 1 ? c.profile.file().SectionExists(section)
                                         : c.profile.Find(section, c.args[1]).has_value();
  return exists ? Done() : Outcome{kExitNotFound, ""};
}
