#include "tools/configfile/Commands.h"

#include <charconv>
#include <optional>

#include "tools/configfile/FileChecks.h"
#include "tools/configfile/Output.h"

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
