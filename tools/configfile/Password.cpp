/*
 * Fills a Secret from the first source that applies: the named file, the named environment
 * variable, a prompt when standard input is a terminal, else an empty password. Each step returns
 * an Outcome, and the password counts only when its status is kExitDone. A file or variable that
 * gives an empty password is refused, while an empty answer at the prompt is accepted.
 */
#include "tools/configfile/Password.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/configfile/Terminal.h"

namespace {

// More than any password needs; the file is read into one buffer of this size so that no
// partial copy is left behind by a growing string.
constexpr size_t kMaxPasswordFileBytes = 64 * 1024;

// Closes a file descriptor when it goes out of scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would close the same descriptor a second time, perhaps after its number was given to
  // another file.
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Cuts `text` at its first line break: "\n", or "\r\n" as written on Windows.
void KeepFirstLine(std::string& text) {
  const size_t end = text.find('\n');
  if (end == std::string::npos) return;
  // "abc\r\n" has its "\n" at 4 and is cut to 3 bytes. The test for end > 0 covers a text that
  // starts with "\n", where no byte stands before it.
  text.resize(end > 0 && text[end - 1] == '\r' ? end - 1 : end);
}

Outcome ReadPasswordFile(const std::string& path, Secret& password) {
  const auto failure = [&](int error) {
    return Refused("cannot read password file " + path + ": " + std::strerror(error));
  };
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return failure(errno);
  std::string text(kMaxPasswordFileBytes, '\0');
  size_t filled = 0;
  // Reading stops once a line break has arrived. The unread part of the buffer holds only zero
  // bytes, so find gives either a position below filled, which ends the loop, or npos, which is
  // above it and lets the loop go on.
  while (filled < text.size() && text.find('\n') >= filled) {
    const ssize_t n = read(fd.get(), text.data() + filled, text.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved first because wiping the buffer may change it.
      const int error = errno;
      WipeString(text);
      return failure(error);
    }
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  // Drops the zero bytes that no read filled; they would otherwise count as part of the password.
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
  // The typed text goes into the Secret before the result is looked at, so it does so on failure
  // as well.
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
  // After a mismatch `password` still holds the first answer, so callers must go by the status.
  if (repeated.text() != password.text()) return Refused("the two passwords typed differ");
  return Done();
}

}  // namespace

Outcome GetPassword(const PasswordSource& source, const std::string& prompt, bool confirm,
                    Secret& password) {
  if (source.file) return ReadPasswordFile(*source.file, password);
  if (source.environment) return ReadPasswordVariable(*source.environment, password);
  if (StdinIsTerminal()) return AskPassword(prompt, confirm, password);
  // Clears whatever the caller's object held before.
  password = Secret();
  return Done();
}
