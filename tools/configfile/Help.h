// The texts of --help, COMMAND --help and --version.
#ifndef CONFIGFILE_TOOLS_HELP_H
#define CONFIGFILE_TOOLS_HELP_H

#include <string>

#include "tools/configfile/CommandTable.h"

// The overview: usage, every command in one line, options, password sources, exit status.
std::string GeneralHelp();

// The usage and full description of one command, with the options every command takes.
std::string CommandHelp(const CommandSpec& command);

// "configfile VERSION".
std::string VersionText();

#endif  // CONFIGFILE_TOOLS_HELP_H
