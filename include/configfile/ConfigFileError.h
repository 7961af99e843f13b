// Why a call failed: the outcome of this thread's last call of CConfigFile or CCryptConfigFile.
//
// Every member of both classes (and every function of the C interface, configfile/configfile.h)
// sets it when it returns, success included, so that a result of 1 or a default handed back
// can be told apart from the others: a missing file, section or key, a file that may not be
// written, a lock that stayed held, a name or value that the format cannot carry. It lives in
// the calling thread, not in the objects: another thread's calls never change it.
//
// It is told as it is found: a read that hands back its default sets CONFIGFILE_NOT_FOUND; a
// write or removal that fails sets the cause. On Windows the operating system's failures are
// taken from GetLastError, on other systems from errno, each with its own text.
//
// The codes serve C too (configfile/configfile.h): there the enumeration has C's int type,
// and the two functions are cf_last_error and cf_last_error_text.
#ifndef CONFIGFILE_CONFIGFILEERROR_H
#define CONFIGFILE_CONFIGFILEERROR_H

#ifdef __cplusplus
#include <string>
#endif

#include "configfile/Export.h"

#ifdef __cplusplus
enum ConfigFileError : long {
#else
enum ConfigFileError {
#endif
  CONFIGFILE_OK = 0,
  // The file, the section or the key (or, for a write, the file's directory) is missing; the
  // text says which.
  CONFIGFILE_NOT_FOUND = 1,
  // The file or its directory may not be read or written by this process.
  CONFIGFILE_ACCESS_DENIED = 2,
  // Another program or call held the file's lock, or kept changing the file, for the whole
  // bounded wait (5 s).
  CONFIGFILE_LOCKED = 3,
  // A name or value that the file cannot hold so that it reads back as given; the text says
  // why.
  CONFIGFILE_NOT_STORABLE = 4,
  // The file system has no room (or no quota) left for the new file.
  CONFIGFILE_NO_SPACE = 5,
  // The file is on a read-only file system or medium.
  CONFIGFILE_READ_ONLY = 6,
  // An entry of an encrypted file that does not decipher at its place: another password, a
  // text moved or changed.
  CONFIGFILE_TAMPERED = 7,
  // A value that is not of the type asked for (ReadBool, ReadInteger64, ReadDouble), out of
  // its range included; the text says which.
  CONFIGFILE_NOT_OF_TYPE = 8,
  // Anything else, with the system's text.
  CONFIGFILE_SYSTEM = 9,
};

#ifdef __cplusplus
// The outcome of this thread's last call; CONFIGFILE_OK before any.
CONFIGFILE_API ConfigFileError ConfigFileLastError();

// The same told in one line of English, with the cause (as the system tells it, where a call
// to the system failed): "no section of that name", "the file is not writable: Permission
// denied". Names no section, key or value; may name the file's directory.
CONFIGFILE_API std::string ConfigFileLastErrorText();
#endif

#endif  // CONFIGFILE_CONFIGFILEERROR_H
