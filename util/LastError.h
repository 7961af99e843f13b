// The thread's last outcome (configfile/ConfigFileError.h): set where a call finds out why it
// failed, deep in the store or the cipher's caller, and read by the public functions. Every
// setter is noexcept: a text that cannot be had for want of memory is left empty (the code
// still tells the cause), so that reporting a failure never turns it into an exception.
#ifndef CONFIGFILE_UTIL_LASTERROR_H
#define CONFIGFILE_UTIL_LASTERROR_H

#include <string>
#include <string_view>

#include "configfile/ConfigFileError.h"

namespace util {

// The outcome is success: the start of every call.
void ClearError() noexcept;

// The outcome is `code`, told by `text`.
void SetError(ConfigFileError code, std::string_view text) noexcept;

// The outcome of a system call that failed with `error` (an errno value): the code it
// stands for, told as "`what`: " and the system's text.
void SetErrorOfErrno(int error, std::string_view what) noexcept;

#if defined(_WIN32)
// The same for a Windows error (GetLastError).
void SetErrorOfWindows(unsigned long error, std::string_view what) noexcept;
#endif

ConfigFileError LastErrorCode() noexcept;
// The text of the outcome; a generic one for its code where none was given.
std::string LastErrorText();

// Keeps the first failure among the steps of one call (each of which sets the outcome), for
// a call made of several: the outcome once it ends is that failure, or success.
class FirstError {
 public:
  FirstError() = default;
  // One that holds the outcome of the thread's last call, to put back after a step that
  // must not change it.
  static FirstError OfLastCall() noexcept;

  // After each step.
  void Note();
  // At the end: the outcome is the first failure noted, or the last step's success.
  void Restore() const noexcept;

 private:
  ConfigFileError code_ = CONFIGFILE_OK;
  std::string text_;
};

}  // namespace util

#endif  // CONFIGFILE_UTIL_LASTERROR_H
