// What a command of the tool comes to: its exit status and the one line it reports.
#ifndef CONFIGFILE_TOOLS_CONFIGFILE_OUTCOME_H
#define CONFIGFILE_TOOLS_CONFIGFILE_OUTCOME_H

#include <string>
#include <utility>

// Exit statuses of the tool.
constexpr int kExitDone = 0;
// Not found or not done: a missing key or section, `exists` false.
constexpr int kExitNotFound = 1;
// A usage error, or an operation refused (unreadable file, bad password, unwritable file).
constexpr int kExitRefused = 2;

// The exit status and, unless the command simply succeeded, one line for standard error
// that names the file and the cause.
struct Outcome {
  int status = kExitDone;
  // Empty, or the line (without "configfile: " and newline) to show on standard error.
  std::string message;
};

inline Outcome Done() { return {}; }
inline Outcome NotFound(std::string message) { return {kExitNotFound, std::move(message)}; }
inline Outcome Refused(std::string message) { return {kExitRefused, std::move(message)}; }

// Writes "configfile: MESSAGE" on standard error (after what standard output holds so far),
// unless the message is empty.
void ReportMessage(const std::string& message);

#endif  // CONFIGFILE_TOOLS_CONFIGFILE_OUTCOME_H
