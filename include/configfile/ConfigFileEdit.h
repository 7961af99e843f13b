// ReplaceConfigFile: replaces a profile file whole, as one write of this library, for a
// program that changes more of a file at once than one entry (a copy of every entry under a
// new password, a merge of two files) and must not lose a write that another thread or
// process makes through this library meanwhile. POSIX systems only.
#ifndef CONFIGFILE_CONFIGFILEEDIT_H
#define CONFIGFILE_CONFIGFILEEDIT_H

#if !defined(_WIN32)

// The one public header that needs more than C++11 (std::optional); below C++17 its #error is
// the only complaint.
#if __cplusplus < 201703L
#error "configfile/ConfigFileEdit.h needs C++17 (-std=c++17); the classes' headers C++11"
#else

#include <functional>
#include <optional>
#include <string>

#include "configfile/Export.h"

// What to make of a file: given its current bytes (null when there is no file), the bytes
// that it is to hold instead, or nullopt to leave it as it is.
using ConfigFileEdit = std::function<std::optional<std::string>(const std::string* pstrCurrent)>;

// Replaces the file at `strFileName` (taken up to its first zero byte) with what `fnEdit`
// makes of its current bytes. The whole call holds the process-wide lock of every
// CConfigFile operation, and the file's own write lock from the read of its bytes to its
// replacement: a write of this library by another thread or process waits for it, and is
// never lost.
//
// The replacement is done as every write of this library does it, and durable when the call
// returns (the new file and its directory synced), atomic where the file can be replaced
// (else rewritten in place), the file keeping everything but its content, symbolic links
// followed as those writes follow them (README, "Guarantees"). New bytes equal to the
// current ones leave the file untouched. When there is no file, `fnEdit` is called with
// null, and bytes that it returns create the file (mode 0666 less the umask), whole or not
// at all.
//
// `fnEdit` may be called more than once: again, with the file's bytes as they are then,
// when another writer created the file first, or when a program that does not take the
// lock changed it meanwhile. Only the result of its last call counts.
//
// Returns 0 when done: the file holds the bytes that `fnEdit` returned, or it returned
// nullopt and the file (or its absence) is as it was. Returns 1 when not, the file as it
// was: the path is empty, names something other than a regular file or a file in a missing
// directory, or a symbolic link that the writes do not follow; the file cannot be
// read, written or locked (another program has held its lock for longer than a few
// seconds, or kept replacing the file for as long); or the new bytes are more than a read
// takes (2 GiB less one byte). Also 1, the one case where the file may have changed, when
// its directory cannot be synced after the replacement: then the new bytes may not survive
// a power cut. An exception
// from `fnEdit` passes through to the caller, the file as it was and every lock released.
//
// `fnEdit` runs while both locks are held. It may use this library on other files (on a
// private copy of the bytes, say), but not on this same file: such a call waits for the
// file's lock held here, and fails. A child process that it forks must exec or exit.
CONFIGFILE_API long ReplaceConfigFile(std::string strFileName, const ConfigFileEdit& fnEdit);

#endif  // C++17
#endif  // !_WIN32

#endif  // CONFIGFILE_CONFIGFILEEDIT_H
