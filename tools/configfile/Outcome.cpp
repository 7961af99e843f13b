/*
 * Shows a message on standard error, behind output already buffered.
 */
#include "tools/configfile/Outcome.h"

#include <cstdio>

void ReportMessage(const std::string& message) {
  if (message.empty()) return;
  std::fflush(stdout);
  std::fprintf(stderr, "configfile: %s\n", message.c_str());
}
