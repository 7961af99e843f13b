#include "tools/configfile/Terminal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "tools/configfile/Signals.h"
#include "util/Wipe.h"

namespace {

// Turns echo off on standard input for its lifetime and puts the old settings back.
class EchoOff {
 public:
  EchoOff() {
    if (tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // A signal while echo is off puts the settings back before the tool stops.
    RememberTerminal(saved_, quiet);
    active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    if (!active_) ForgetTerminal();
  }
  ~EchoOff() {
    if (!active_) return;
    ForgetTerminal();
    // TCSANOW: what is typed ahead for a following prompt stays.
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    // The Enter that ended the line was not echoed either.
    std::fputc('\n', stderr);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  termios saved_{};
  bool active_ = false;
};

InputResult ReadLineBytes(std::string& line) {
  bool anyByte = false;
  for (;;) {
    char c;
    const ssize_t n = ReadUnlessInterrupted(STDIN_FILENO, &c, 1);
    if (n < 0) return InputResult::kError;
    if (n == 0) return anyByte ? InputResult::kLine : InputResult::kEndOfInput;
    if (c == '\n') return InputResult::kLine;
    anyByte = true;
    line += c;
  }
}

}  // namespace

// A check of the flag before read() would miss a signal that comes between the two, and the
// read would wait for input that may never come; so those signals stay blocked but while
// ppoll() waits, which unblocks them in the same step. The read after it has input ready and
// does not wait.
ssize_t ReadUnlessInterrupted(int fd, void* buffer, std::size_t size) {
  const sigset_t caught = CaughtSignals();
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &caught, &previous);
  ssize_t n = -1;
  for (;;) {
    if (Interrupted()) {
      errno = EINTR;
      break;
    }
    pollfd ready{fd, POLLIN, 0};
    if (ppoll(&ready, 1, nullptr, &previous) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    n = read(fd, buffer, size);
    if (n >= 0 || errno != EINTR) break;
  }
  const int error = errno;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return n;
}

bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

InputResult ReadInputLine(const std::string& prompt, std::string& line) {
  line.clear();
  // Room for any sensible line up front: a growing string would leave copies behind.
  line.reserve(4096);
  if (!StdinIsTerminal()) return ReadLineBytes(line);
  // Echo goes off before the prompt shows, so nothing typed after it can be echoed.
  EchoOff echoOff;
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  return ReadLineBytes(line);
}

bool ReadAll(int fd, std::string& text) {
  text.clear();
  std::string grown;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ReadUnlessInterrupted(fd, chunk, sizeof chunk);
    if (n < 0) return false;
    if (n == 0) break;
    // The input may be a secret: the buffer it outgrows is wiped, not left behind.
    if (text.size() + static_cast<size_t>(n) > text.capacity()) {
      grown.reserve(2 * (text.size() + static_cast<size_t>(n)));
      grown.assign(text);
      util::WipeString(text);
      text.swap(grown);
    }
    text.append(chunk, static_cast<size_t>(n));
  }
  util::WipeBytes(chunk, sizeof chunk);
  return true;
}

bool ReadInputValue(const std::string& prompt, std::string& value, std::string& error) {
  if (StdinIsTerminal()) {
    switch (ReadInputLine(prompt, value)) {
      case InputResult::kLine:
        break;
      case InputResult::kEndOfInput:
        error = "no value on standard input";
        return false;
      case InputResult::kError:
        error = "cannot read the value from standard input";
        return false;
    }
  } else {
    if (!ReadAll(STDIN_FILENO, value)) {
      error = "cannot read the value from standard input";
      return false;
    }
    // An input that ends at once is refused: a failed command before the pipe would
    // otherwise set an empty value.
    if (value.empty()) {
      error = "no value on standard input";
      return false;
    }
    if (value.back() == '\n') {
      value.pop_back();
      if (!value.empty() && value.back() == '\r') value.pop_back();
    }
    if (value.find('\n') != std::string::npos) {
      error = "the value on standard input has more than one line; a value is one line";
      return false;
    }
  }
  if (value.find('\0') != std::string::npos) {
    error = "the value on standard input holds a zero byte";
    return false;
  }
  return true;
}
