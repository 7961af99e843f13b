// The terminal, passwords, and the memory that holds them.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "cipher/Wipe.h"
#include "store/posix/UniqueFd.h"
#include "tools/configfile/Tool.h"

// --- Secret

Secret::Secret(std::string&& text) : text_(std::move(text)) { cipher::WipeString(text); }

Secret::Secret(Secret&& other) noexcept : text_(std::move(other.text_)) {
  cipher::WipeString(other.text_);
}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    cipher::WipeString(text_);
    text_ = std::move(other.text_);
    cipher::WipeString(other.text_);
  }
  return *this;
}

Secret::~Secret() { cipher::WipeString(text_); }

// --- Terminal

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

bool ReadAll(int fd, std::string& text) {
  text.clear();
  std::string grown;
  char chunk[4096];
  for (;;) {
    const ssize_t n =
        store::RetryOnInterrupt([&] { return read(fd, chunk, sizeof chunk); });
    if (n < 0) return false;
    if (n == 0) break;
    // The input may be a secret: the buffer it outgrows is wiped, not left behind.
    if (text.size() + static_cast<size_t>(n) > text.capacity()) {
      grown.reserve(2 * (text.size() + static_cast<size_t>(n)));
      grown.assign(text);
      cipher::WipeString(text);
      text.swap(grown);
    }
    text.append(chunk, static_cast<size_t>(n));
  }
  cipher::WipeBytes(chunk, sizeof chunk);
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

// --- Passwords

namespace {

// More than any password needs; the file is read into one buffer of this size so that no
// partial copy is left behind by a growing string.
constexpr size_t kMaxPasswordFileBytes = 64 * 1024;

// Cuts `text` at its first line break: "\n", or "\r\n" as written on Windows.
void KeepFirstLine(std::string& text) {
  const size_t end = text.find('\n');
  if (end == std::string::npos) return;
  text.resize(end > 0 && text[end - 1] == '\r' ? end - 1 : end);
}

Outcome ReadPasswordFile(const std::string& path, Secret& password) {
  const auto failure = [&](int error) {
    return Refused("cannot read password file " + path + ": " + std::strerror(error));
  };
  store::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return failure(errno);
  std::string text(kMaxPasswordFileBytes, '\0');
  size_t filled = 0;
  while (filled < text.size() && text.find('\n') >= filled) {
    const ssize_t n = read(fd.get(), text.data() + filled, text.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      cipher::WipeString(text);
      return failure(error);
    }
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  text.resize(filled);
  KeepFirstLine(text);
  password = Secret(std::move(text));
  if (password.text().empty()) {
    return Refused("password file " + path +
                   " holds an empty password (give no password option to use the default)");
  }
  return Done();
}

Outcome ReadPasswordVariable(const std::string& name, Secret& password) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return Refused("environment variable " + name + " is not set");
  if (*value == '\0') {
    return Refused("environment variable " + name +
                   " holds an empty password (give no password option to use the default)");
  }
  password = Secret(std::string(value));
  return Done();
}

// Asks for one line on the terminal into `answer`.
Outcome Ask(const std::string& prompt, Secret& answer) {
  std::string line;
  const InputResult result = ReadInputLine(prompt, line);
  answer = Secret(std::move(line));
  if (result == InputResult::kLine) return Done();
  return Refused("no password was typed at the terminal");
}

Outcome AskPassword(const std::string& prompt, bool confirm, Secret& password) {
  const Outcome asked = Ask(prompt + " (empty for the default password): ", password);
  if (asked.status != kExitDone || !confirm) return asked;
  Secret repeated;
  const Outcome again = Ask("Repeat it: ", repeated);
  if (again.status != kExitDone) return again;
  if (repeated.text() != password.text()) return Refused("the two passwords typed differ");
  return Done();
}

}  // namespace

Outcome GetPassword(const PasswordSource& source, const std::string& prompt, bool confirm,
                    Secret& password) {
  if (source.file) return ReadPasswordFile(*source.file, password);
  if (source.environment) return ReadPasswordVariable(*source.environment, password);
  if (StdinIsTerminal()) return AskPassword(prompt, confirm, password);
  password = Secret();
  return Done();
}
