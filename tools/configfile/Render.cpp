// What the reading commands print, one function per format.
#include "tools/configfile/Render.h"

#include <algorithm>
#include <string_view>

#include "tools/configfile/Output.h"
#include "util/ProfileText.h"

namespace {

// A name made into the name of a shell variable: each byte that may not stand there is "_",
// and a leading digit gets one "_" before it.
std::string ShellName(std::string_view name) {
  std::string shell;
  for (const char c : name) {
    // Explicit ranges keep the result independent of the locale. The test is per byte, so a
    // two-byte UTF-8 letter becomes "__".
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    shell += allowed ? c : '_';
  }
  // "2nd key" becomes "_2nd_key" and an empty name becomes "_", as a shell variable needs a name
  // that does not start with a digit.
  if (shell.empty() || (shell[0] >= '0' && shell[0] <= '9')) shell.insert(0, "_");
  return shell;
}

bool HasLineBreak(std::string_view text) {
  return std::any_of(text.begin(), text.end(), util::IsLineBreak);
}

// The renderers return this in the middle of their work, when `text` may already hold earlier
// entries; it is complete only with kExitDone.
Outcome CannotPrint(const std::string& what, std::string_view format) {
  return Refused("cannot print " + what + " as " + std::string(format) +
                 " (--format json shows every name and value)");
}

Outcome RenderIni(const std::vector<SectionEntries>& sections, std::string& text) {
  for (size_t i = 0; i < sections.size(); ++i) {
    const SectionEntries& s = sections[i];
    // The name is tested without its outer blanks, as PlainNamesMatch compares names without them
    // too.
    if (!util::IsStorableSection(util::TrimBlanks(s.name))) {
      return CannotPrint("section name [" + s.name + "]", "ini");
    }
    // Keys before the first header are the section "".
    if (!(i == 0 && s.name.empty())) text += "[" + s.name + "]\n";
    for (const auto& [key, value] : s.entries) {
      if (!util::IsStorableKey(util::TrimBlanks(key)) || !util::IsStorableValue(value)) {
        return CannotPrint("the entry " + key + " of [" + s.name + "]", "ini");
      }
      // EncodeValue makes the written form of the value; it is reached only for values that
      // IsStorableValue accepted above.
      text += key + "=" + util::EncodeValue(value) + "\n";
    }
  }
  return Done();
}

Outcome RenderSh(const std::vector<SectionEntries>& sections, bool oneSection, std::string& text) {
  // Holds the variables made so far over all sections, since the assignments share one set of
  // shell names.
  std::vector<std::string> names;
  for (const SectionEntries& s : sections) {
    for (const auto& [key, value] : s.entries) {
      // With several sections the section name is put in front, which can still clash: key "c" of
      // [a b] and key "b_c" of [a] both make a_b_c.
      std::string name = ShellName(oneSection ? key : s.name + "_" + key);
      // Of two assignments to one variable the shell would keep only the later, losing a value
      // unseen, so the whole output is refused.
      if (std::find(names.begin(), names.end(), name) != names.end()) {
        return CannotPrint(
            "[" + s.name + "] " + key + ": another name makes the variable " + name + " too", "sh");
      }
      // The name needs no quoting because ShellName leaves only letters, digits and "_". The value
      // may hold line breaks, which single quotes keep.
      text += name + "=" + ShellQuote(value) + "\n";
      names.push_back(std::move(name));
    }
  }
  return Done();
}

// Each field one shell word, so that every line splits back into its fields.
Outcome RenderLines(const std::vector<SectionEntries>& sections, std::string& text) {
  for (const SectionEntries& s : sections) {
    for (const auto& [key, value] : s.entries) {
      // ShellWord could quote a line break, but the entry would then spread over two lines and
      // break the rule of one entry a line.
      if (HasLineBreak(s.name) || HasLineBreak(key) || HasLineBreak(value)) {
        return CannotPrint("the entry " + key + " of [" + s.name + "]", "lines");
      }
      // The section "" with key "a b" and value "1" gives '' 'a b' 1, so an empty field still
      // counts as a word.
      text += ShellWord(s.name) + " " + ShellWord(key) + " " + ShellWord(value) + "\n";
    }
  }
  return Done();
}

std::string JsonObject(const SectionEntries& s) {
  std::string json = "{";
  for (size_t i = 0; i < s.entries.size(); ++i) {
    // The separator goes before each entry but the first, so no comma is left at the end, which
    // JSON does not allow.
    json += (i > 0 ? ", " : "") + JsonString(s.entries[i].first) + ": " +
            JsonString(s.entries[i].second);
  }
  return json + "}";
}

Outcome RenderJson(const std::vector<SectionEntries>& sections, bool oneSection,
                   std::string& text) {
  // One section is printed as a bare object of its keys, without its name around it, and an empty
  // list gives "{}". Only the first element is looked at.
  if (oneSection) {
    text += (sections.empty() ? "{}" : JsonObject(sections[0])) + "\n";
    return Done();
  }
  text += "{";
  for (size_t i = 0; i < sections.size(); ++i) {
    text += (i > 0 ? ", " : "") + JsonString(sections[i].name) + ": " + JsonObject(sections[i]);
  }
  text += "}\n";
  return Done();
}

}  // namespace

Outcome Render(const std::vector<SectionEntries>& sections, OutputFormat format, bool oneSection,
               std::string& text) {
  switch (format) {
    // For entries the default is the ini form, unlike RenderNames, where it is the bare names.
    case OutputFormat::kDefault:
    case OutputFormat::kIni:
      return RenderIni(sections, text);
    case OutputFormat::kSh:
      return RenderSh(sections, oneSection, text);
    case OutputFormat::kLines:
      return RenderLines(sections, text);
    case OutputFormat::kJson:
      return RenderJson(sections, oneSection, text);
  }
  return Done();
}

// A `section` that is not null means that `names` are its keys: it then goes in front of each name
// in the lines format and makes the sh variable "keys" instead of "sections".
Outcome RenderNames(const std::vector<std::string>& names, const std::string* section,
                    OutputFormat format, std::string& text) {
  switch (format) {
    case OutputFormat::kDefault:
      for (const std::string& name : names) text += name + "\n";
      return Done();
    case OutputFormat::kLines:
      for (const std::string& name : names) {
        // The section is tested as well because it is printed on the same line as the name.
        if (HasLineBreak(name) || (section != nullptr && HasLineBreak(*section))) {
          return CannotPrint("the name " + name, "lines");
        }
        text += (section != nullptr ? ShellWord(*section) + " " : "") + ShellWord(name) + "\n";
      }
      return Done();
    case OutputFormat::kJson:
      text += "[";
      // An empty list gives "[]", which is still valid JSON.
      for (size_t i = 0; i < names.size(); ++i) text += (i > 0 ? ", " : "") + JsonString(names[i]);
      text += "]\n";
      return Done();
    case OutputFormat::kSh: {
      std::string joined;
      for (const std::string& name : names) {
        // The names are joined by line breaks in one variable, so a name that holds one would read
        // back as two.
        if (HasLineBreak(name)) return CannotPrint("the name " + name, "sh");
        joined += (joined.empty() ? "" : "\n") + name;
      }
      text +=
          std::string(section != nullptr ? "keys" : "sections") + "=" + ShellQuote(joined) + "\n";
      return Done();
    }
    case OutputFormat::kIni:
      for (const std::string& name : names) {
        // Each name is written as a header here, so it must pass the same test as a section name
        // in RenderIni.
        if (!util::IsStorableSection(util::TrimBlanks(name))) {
          return CannotPrint("section name [" + name + "]", "ini");
        }
        text += "[" + name + "]\n";
      }
      return Done();
  }
  return Done();
}
