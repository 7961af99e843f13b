// The commands on single entries and listings.
#include "tools/configfile/Commands.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <utility>

#include "tools/configfile/Output.h"
#include "tools/configfile/Profile.h"
#include "tools/configfile/Render.h"
#include "tools/configfile/Signals.h"
#include "util/ProfileText.h"

namespace {

// Reads `text` as a whole int: optional sign, decimal digits, nothing else.
std::optional<int> ParseInt(const std::string& text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  // from_chars takes a leading "-" but no "+", so the plus is stepped over here: "+5" reads as 5.
  // It skips no blanks either, so " 5" is turned down.
  if (begin != end && *begin == '+') ++begin;
  int value = 0;
  const auto [last, error] = std::from_chars(begin, end, value);
  // Three cases fail here: no characters left ("" or "+"), an error from from_chars (no digits, or
  // out of range, such as 2147483648 for a 32-bit int), and leftover text, as in "12x", where last
  // stops at the x.
  if (begin == end || error != std::errc() || last != end) return std::nullopt;
  return value;
}

// True when all of `text` (blanks around it aside) is the number `value`: an optional sign
// and decimal digits, or on a plain file also "0x", "0o" or "0b" and digits of that base.
// The library reads other text too, as far as it makes a number (text after the digits is
// ignored, none reads as 0, a plain file wraps and an encrypted one clamps what is out of
// range): get-int warns of such a value.
bool IsWholeNumber(std::string_view text, bool encrypted, int value) {
  text = util::TrimBlanks(text);
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
  int base = 10;
  if (!encrypted && text.size() > 2 && text[0] == '0') {
    const std::string_view bases = "xob";
    const std::size_t which = bases.find(text[1]);
    if (which != std::string_view::npos) {
      base = which == 0 ? 16 : which == 1 ? 8 : 2;
      text.remove_prefix(2);
    }
  }
  unsigned long long magnitude = 0;
  const auto [last, error] =
      std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (text.empty() || error != std::errc() || last != text.data() + text.size()) return false;
  const unsigned long long limit = negative ? 2147483648ull : 2147483647ull;
  if (magnitude > limit) return false;
  const long long number = static_cast<long long>(magnitude);
  return (negative ? -number : number) == value;
}

// Exit status 1 for `what` missing from the profile, or for the whole file missing.
Outcome Missing(const Profile& profile, const std::string& what) {
  // The file is tested first, so that the message names the real cause: where there is no file,
  // every section and key is missing too.
  if (IsMissing(profile.path())) return NotFound(profile.path() + " does not exist");
  return NotFound(what + " in " + profile.path());
}

Outcome SectionMissing(const Profile& profile, const std::string& section) {
  return Missing(profile, "no section [" + section + "]");
}

// The key missing, or its whole section.
Outcome KeyMissing(Profile& profile, const std::string& section, const std::string& key) {
  if (!profile.HasSection(section)) return SectionMissing(profile, section);
  return Missing(profile, "no key \"" + key + "\" in section [" + section + "]");
}

Outcome DoesNotDecipher(const Profile& profile, const std::string& section,
                        const std::string& key) {
  return Refused("the value of [" + section + "] " + key + " in " + profile.path() +
                 " does not decipher under this password");
}

// The value of `key` in `section` into `value`: nothing when the key is missing; refused
// when its value does not decipher, which the library reads as missing.
Outcome FindValue(Profile& profile, const std::string& section, const std::string& key,
                  std::optional<std::string>& value) {
  value = profile.Find(section, key);
  // An empty result from Find has two meanings, and this second question tells them apart. Without
  // it, get --default would print the default in place of a value that is there but cannot be
  // read. An empty value together with Done therefore means that the key is missing.
  if (!value && profile.ValueDoesNotDecipher(section, key)) {
    return DoesNotDecipher(profile, section, key);
  }
  return Done();
}

// The entries of section `name` as they read into `section`; refused when a value does not
// decipher.
Outcome ReadEntries(Profile& profile, const std::string& name, SectionEntries& section) {
  // Starts afresh, so that nothing from an earlier use remains. After a refusal the entries read
  // so far are still in it, and callers must drop them.
  section = SectionEntries{name, {}};
  for (std::string& key : profile.Keys(name)) {
    std::optional<std::string> value;
    const Outcome found = FindValue(profile, name, key, value);
    if (found.status != kExitDone) return found;
    // The key is moved out only after FindValue has used it. A key that was listed but is not
    // found when read is kept with an empty value.
    section.entries.emplace_back(std::move(key), value.value_or(""));
  }
  return Done();
}

// Prints one value (`number` when it is an integer's text) in the format of the invocation.
Outcome PrintValue(Context& c, const std::string& value, bool number) {
  // Needs two operands, which the rows of get and get-int demand. The names are printed as they
  // were typed, not as the file spells them.
  const std::string& section = c.args[0];
  const std::string& key = c.args[1];
  std::string text;
  switch (c.invocation.format) {
    case OutputFormat::kDefault:
      text = value + "\n";
      break;
    case OutputFormat::kJson:
      // The text 42 comes out as 42 from get-int and as "42", with quotes, from get.
      text = (number ? value : JsonString(value)) + "\n";
      break;
    case OutputFormat::kIni:
    case OutputFormat::kSh:
    case OutputFormat::kLines: {
      // The true is what dump passes when it is given a SECTION, so sh prints KEY='value' without
      // the section in front. Nothing is printed until rendering has succeeded.
      const Outcome rendered =
          Render({SectionEntries{section, {{key, value}}}}, c.invocation.format, true, text);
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

// Sets `key` in `section` to `value` (written by `write`) unless it has that value already.
template <typename Write>
Outcome SetValue(Context& c, const std::string& value, Write write) {
  const std::string& section = c.args[0];
  const std::string& key = c.args[1];
  const std::optional<std::string> current = c.profile.Find(section, key);
  if (!current && c.invocation.existing) return KeyMissing(c.profile, section, key);
  // Nothing to change: done, also where the file cannot be written.
  if (current && *current == value) return Done();
  if (write() != 0) return WriteFailed(c.profile.path());
  c.changed = true;
  return Done();
}

}  // namespace

Outcome RunGet(Context& c) {
  const std::string& section = c.args[0];
  const std::string& key = c.args[1];
  std::optional<std::string> value;
  const Outcome found = FindValue(c.profile, section, key, value);
  if (found.status != kExitDone) return found;
  // The default stands in for a missing key alone: a key with an empty value prints an empty line,
  // and so does --default "" for a missing one.
  if (!value) value = c.invocation.defaultValue;
  if (!value) return KeyMissing(c.profile, section, key);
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
  std::optional<std::string> found;
  const Outcome read = FindValue(c.profile, section, key, found);
  if (read.status != kExitDone) return read;
  const bool listed = found.has_value();
  if (!listed && !fallback) return KeyMissing(c.profile, section, key);
  const int value =
      listed ? c.profile.file().ReadInteger(section, key, fallback.value_or(0)) : *fallback;
  // An empty value of a plain file reads as the default, as a missing key does.
  const bool readsAsDefault = !c.profile.encrypted() && found && found->empty();
  if (listed && !readsAsDefault && !IsWholeNumber(*found, c.profile.encrypted(), value)) {
    // The value itself stays unshown: on an encrypted file it may be a secret.
    ReportMessage("warning: the value of [" + section + "] " + key + " in " + c.profile.path() +
                  " is not a whole number in the range of an int; it reads as " +
                  std::to_string(value));
  }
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
  // The comparison in SetValue is between texts: setting 7 where the file holds "007" counts as a
  // change and rewrites the value as "7".
  return SetValue(c, std::to_string(*value),
                  [&] { return c.profile.file().WriteInteger(c.args[0], c.args[1], *value); });
}

Outcome RunDelete(Context& c) {
  const std::string& section = c.args[0];
  const std::string& key = c.args[1];
  if (!c.profile.Find(section, key)) {
    // Nothing to remove: done, also where the file cannot be written.
    return c.invocation.existing ? KeyMissing(c.profile, section, key) : Done();
  }
  if (c.profile.file().DeleteKey(section, key) != 0) return WriteFailed(c.profile.path());
  c.changed = true;
  return Done();
}

Outcome RunErase(Context& c) {
  const std::string& section = c.args[0];
  if (!c.profile.HasSection(section)) {
    return c.invocation.existing ? SectionMissing(c.profile, section) : Done();
  }
  if (c.profile.file().EraseSection(section) != 0) return WriteFailed(c.profile.path());
  c.changed = true;
  return Done();
}

Outcome RunSections(Context& c) {
  const std::vector<std::string> sections = c.profile.Sections();
  std::string text;
  const Outcome rendered = RenderNames(sections, nullptr, c.invocation.format, text);
  if (rendered.status != kExitDone) return rendered;
  // Printed before the test for an empty list, so that a reader of JSON still gets output to parse
  // along with exit status 1.
  Print(text);
  if (sections.empty()) return Missing(c.profile, "no sections");
  return Done();
}

Outcome RunKeys(Context& c) {
  const std::string section = SpelledAsInFile(c.profile, c.args[0]);
  const std::vector<std::string> keys = c.profile.Keys(section);
  std::string text;
  Outcome rendered;
  if (c.invocation.format == OutputFormat::kIni) {
    SectionEntries entries;
    rendered = ReadEntries(c.profile, section, entries);
    if (rendered.status == kExitDone)
      rendered = Render({entries}, c.invocation.format, false, text);
  } else {
    rendered = RenderNames(keys, &section, c.invocation.format, text);
  }
  if (rendered.status != kExitDone) return rendered;
  Print(text);
  if (keys.empty()) return SectionMissing(c.profile, c.args[0]);
  return Done();
}

Outcome RunDump(Context& c) {
  std::vector<SectionEntries> sections;
  if (c.args.size() == 1) {
    SectionEntries section;
    const Outcome read = ReadEntries(c.profile, SpelledAsInFile(c.profile, c.args[0]), section);
    if (read.status != kExitDone) return read;
    // A section without entries is left out, so that the test below reports it as missing. A dump
    // of the whole file keeps such sections.
    if (!section.entries.empty()) sections.push_back(std::move(section));
  } else {
    std::vector<std::string> names = c.profile.Sections();
    const bool emptyListed = std::any_of(names.begin(), names.end(), [&](const std::string& n) {
      return c.profile.SameName(n, "");
    });
    // Keys before the first header belong to the section "". It is put in front when it has keys
    // and the file does not list it already, so it is printed first and not twice.
    if (!emptyListed && !c.profile.Keys("").empty()) names.insert(names.begin(), "");
    for (const std::string& name : names) {
      sections.emplace_back();
      const Outcome read = ReadEntries(c.profile, name, sections.back());
      if (read.status != kExitDone) return read;
    }
  }
  std::string text;
  const Outcome rendered = Render(sections, c.invocation.format, c.args.size() == 1, text);
  if (rendered.status != kExitDone) return rendered;
  Print(text);
  if (sections.empty()) {
    return c.args.size() == 1 ? SectionMissing(c.profile, c.args[0])
                              : Missing(c.profile, "no sections");
  }
  return Done();
}

Outcome RunExists(Context& c) {
  const std::string& section = c.args[0];
  if (c.args.size() == 1) {
    // SectionExists as the profile lists keys (without "#" lines that are comments).
    return c.profile.Keys(section).empty() ? Outcome{kExitNotFound, ""} : Done();
  }
  std::optional<std::string> value;
  const Outcome found = FindValue(c.profile, section, c.args[1], value);
  if (found.status != kExitDone) return found;
  return value ? Done() : Outcome{kExitNotFound, ""};
}

// Prints as get (SECTION KEY) or dump (SECTION, or nothing) would, then again after each
// change of the file. What is missing at one print is told on standard error and watched
// on; what cannot be printed (a value that does not decipher) ends the watch.
Outcome RunWatch(Context& c) {
  CConfigFile& file = c.profile.file();
  for (bool changed = false;; changed = true) {
    // Taken before the print: a change during it is printed again.
    const unsigned long long stamp = file.ChangeStamp();
    const Outcome shown = c.args.size() == 2 ? RunGet(c) : RunDump(c);
    if (shown.status == kExitRefused) return shown;
    if (!FinishOutput()) return Refused("cannot write the output");
    ReportMessage(shown.message);
    if (changed && c.invocation.once) return Done();
    // In slices, to stop soon after a signal.
    while (file.WaitForChange(stamp, 100) != 0) {
      if (Interrupted()) return Refused("interrupted");
    }
    if (Interrupted()) return Refused("interrupted");
  }
}
