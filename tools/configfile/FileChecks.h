// What the tool checks on files itself, since the library reports a failure by its result
// alone: whether a file can be read, what a write can hold, and why a write was refused.
#ifndef CONFIGFILE_TOOLS_FILECHECKS_H
#define CONFIGFILE_TOOLS_FILECHECKS_H

#include <string>

#include "tools/configfile/Outcome.h"

// The directory that holds `path` ("." for a bare file name).
std::string ParentDirectory(const std::string& path);

// True when something exists at `path`.
bool Exists(const std::string& path);

// Refuses a `path` that exists but is a directory or cannot be read; a missing file is
// fine (it reads as empty).
Outcome CheckReadable(const std::string& path);

// Why `value` cannot be written so that it reads back whole, or "" when it can: a zero
// byte, or more bytes than one read returns (2047, on an encrypted file 1006).
std::string ValueTooLong(bool encrypted, const std::string& value);

// The outcome of a write to `path` that the library refused, with its likely cause: one of
// the names or the value (when given) that the plain format cannot hold, then the state of
// the file and its directory.
Outcome WriteRefused(const std::string& path, bool encrypted, const std::string& section,
                     const std::string* key = nullptr, const std::string* value = nullptr);

#endif  // CONFIGFILE_TOOLS_FILECHECKS_H
