// What the reading commands print, in each output format.
#ifndef CONFIGFILE_TOOLS_CONFIGFILE_RENDER_H
#define CONFIGFILE_TOOLS_CONFIGFILE_RENDER_H

#include <string>
#include <utility>
#include <vector>

#include "tools/configfile/CommandLine.h"
#include "tools/configfile/Outcome.h"

// One section as read: its name and its entries, key and value, in file order.
struct SectionEntries {
  std::string name;
  std::vector<std::pair<std::string, std::string>> entries;
};

// `sections` printed in `format` into `text`: an INI document that reads back as the
// profile reads (kDefault and kIni), shell assignments (named by key alone when
// `oneSection`), "SECTION KEY VALUE" lines of shell words, or JSON (with `oneSection`, the
// one section's object). Refused when a name or value cannot be printed so.
Outcome Render(const std::vector<SectionEntries>& sections, OutputFormat format, bool oneSection,
               std::string& text);

// `names`, of sections or (with `section`) of the keys of `section`, printed in `format`
// into `text`: one a line, "[name]" lines (sections only: the keys' kIni is the section as
// Render prints it), "SECTION KEY" lines of shell words, one shell assignment, or a JSON
// array.
Outcome RenderNames(const std::vector<std::string>& names, const std::string* section,
                    OutputFormat format, std::string& text);

#endif  // CONFIGFILE_TOOLS_CONFIGFILE_RENDER_H
