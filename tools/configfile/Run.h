// The tool from its arguments to its exit status.
#ifndef CONFIGFILE_TOOLS_RUN_H
#define CONFIGFILE_TOOLS_RUN_H

#include <string>
#include <vector>

// Runs `configfile` with `args` (without the program name) and returns its exit status,
// having written its output and any message.
int Run(const std::vector<std::string>& args);

#endif  // CONFIGFILE_TOOLS_RUN_H
