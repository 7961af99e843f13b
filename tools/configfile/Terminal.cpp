#include "tools/configfile/Terminal.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// Turns echo off on standard input for its lifetime and puts the old settings back.
class EchoOff {
 public:
  EchoOff() {
    if (tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (!active_) return;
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
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return InputResult::kError;
    if (n == 0) return anyByte ? InputResult::kLine : InputResult::kEndOfInput;
    if (c == '\n') return InputResult::kLine;
    anyByte = true;
    line += c;
  }
}

}  // namespace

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
