/*
 * Keeps, for each thread, the code and text of its last outcome. The setters turn an errno value,
 * a Windows error or a ready code into that pair through Set, which overwrites what was there, and
 * LastErrorCode and LastErrorText read it back on the same thread. Since a later step's success
 * would erase an earlier failure, a call of several steps calls FirstError::Note after each and
 * Restore at the end.
 */
#include "util/LastError.h"

#include <cerrno>
#include <cstring>
#include <new>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace util {

namespace {

struct Outcome {
  ConfigFileError code = CONFIGFILE_OK;
  std::string text;
};

// One per thread, so that threads never see each other's outcomes; the text keeps its room,
// so that a thread that fails again and again takes memory for it once.
Outcome& ThisThread() {
  thread_local Outcome outcome;
  return outcome;
}

// Text "cannot open a.ini" with cause "Permission denied" becomes "cannot open a.ini: Permission
// denied"; an empty cause adds no colon. The code is stored first, so it survives a failed
// allocation.
void Set(ConfigFileError code, std::string_view text, std::string_view cause) noexcept {
  Outcome& outcome = ThisThread();
  outcome.code = code;
  try {
    outcome.text.assign(text);
    if (!cause.empty()) outcome.text.append(": ").append(cause);
  } catch (const std::bad_alloc&) {
    // Drops a half-built text as well, so that LastErrorText falls back to the generic one.
    outcome.text.clear();
  }
}

ConfigFileError CodeOfErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return CONFIGFILE_NOT_FOUND;
    case EACCES:
    case EPERM:
      return CONFIGFILE_ACCESS_DENIED;
    case EROFS:
      return CONFIGFILE_READ_ONLY;
    case ENOSPC:
#if defined(EDQUOT)
    case EDQUOT:
#endif
      return CONFIGFILE_NO_SPACE;
    default:
      return CONFIGFILE_SYSTEM;
  }
}

// Without a default label, compilers can warn when a new code is not listed here; a value outside
// the enum still gets the last text.
const char* GenericText(ConfigFileError code) {
  switch (code) {
    case CONFIGFILE_OK:
      return "done";
    case CONFIGFILE_NOT_FOUND:
      return "not found";
    case CONFIGFILE_ACCESS_DENIED:
      return "access denied";
    case CONFIGFILE_LOCKED:
      return "the file stayed locked";
    case CONFIGFILE_NOT_STORABLE:
      return "the file cannot hold it so that it reads back as given";
    case CONFIGFILE_NO_SPACE:
      return "no space left";
    case CONFIGFILE_READ_ONLY:
      return "read-only";
    case CONFIGFILE_TAMPERED:
      return "an entry does not decipher in its place";
    case CONFIGFILE_NOT_OF_TYPE:
      return "the value is not of the type asked for";
    case CONFIGFILE_SYSTEM:
      break;
  }
  return "the system failed";
}

}  // namespace

void ClearError() noexcept {
  Outcome& outcome = ThisThread();
  outcome.code = CONFIGFILE_OK;
  outcome.text.clear();
}

void SetError(ConfigFileError code, std::string_view text) noexcept { Set(code, text, {}); }

void SetErrorOfErrno(int error, std::string_view what) noexcept {
  Set(CodeOfErrno(error), what, std::strerror(error));
}

#if defined(_WIN32)
void SetErrorOfWindows(unsigned long error, std::string_view what) noexcept {
  ConfigFileError code = CONFIGFILE_SYSTEM;
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      code = CONFIGFILE_NOT_FOUND;
      break;
    case ERROR_ACCESS_DENIED:
      code = CONFIGFILE_ACCESS_DENIED;
      break;
    case ERROR_WRITE_PROTECT:
      code = CONFIGFILE_READ_ONLY;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      code = CONFIGFILE_NO_SPACE;
      break;
    case ERROR_LOCK_VIOLATION:
    case ERROR_SHARING_VIOLATION:
      code = CONFIGFILE_LOCKED;
      break;
    default:
      break;
  }
  char text[512] = {};
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             error, 0, text, sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == '.')) --n;
  // No message was found, or nothing was left of it: the number is told instead.
  if (n == 0) n = static_cast<DWORD>(std::snprintf(text, sizeof text, "error %lu", error));
  Set(code, what, std::string_view(text, n));
}
#endif

ConfigFileError LastErrorCode() noexcept { return ThisThread().code; }

std::string LastErrorText() {
  const Outcome& outcome = ThisThread();
  return outcome.text.empty() ? GenericText(outcome.code) : outcome.text;
}

FirstError FirstError::OfLastCall() noexcept {
  FirstError kept;
  kept.code_ = LastErrorCode();
  try {
    kept.text_ = ThisThread().text;
  } catch (const std::bad_alloc&) {
    // The code alone, then.
  }
  return kept;
}

void FirstError::Note() {
  // Once a failure is held, later steps are ignored. A success leaves code_ at CONFIGFILE_OK, so
  // the next step is still looked at.
  if (code_ != CONFIGFILE_OK) return;
  code_ = LastErrorCode();
  if (code_ != CONFIGFILE_OK) text_ = ThisThread().text;
}

void FirstError::Restore() const noexcept {
  if (code_ != CONFIGFILE_OK) {
    // text_ already includes its cause, so none is passed; an empty one reads back as the generic
    // text.
    Set(code_, text_, {});
  } else {
    ClearError();
  }
}

}  // namespace util
