#include "tools/configfile/Passwords.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "cryptconfigfile/CryptConfigFile.h"
#include "tools/configfile/Signals.h"
#include "tools/configfile/Terminal.h"
#include "util/Wipe.h"
#include "util/linux/Paths.h"
#include "util/linux/UniqueFd.h"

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

// Refuses a password file that someone other than the caller and root could have written
// (its password would be theirs) or read (it would be theirs to know), as ssh refuses such a
// private key.
Outcome CheckPasswordFile(const std::string& path, int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    return Refused("cannot read password file " + path + ": " + std::strerror(errno));
  }
  if (st.st_uid != geteuid() && st.st_uid != 0) {
    return Refused("password file " + path + " belongs to user " + std::to_string(st.st_uid) +
                   ", neither to you nor to root");
  }
  // A pipe (--password-file <(command)) is the caller's own whatever its mode.
  if (S_ISREG(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Refused("password file " + path + " can be written by others; chmod go-w it");
  }
  if (S_ISREG(st.st_mode) && (st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    return Refused("password file " + path + " can be read by others; chmod go-r it");
  }
  return Done();
}

Outcome CannotReadPasswordFile(const std::string& path, int error) {
  return Refused("cannot read password file " + path + ": " + std::strerror(error));
}

// Opens the password file into `fd`: a regular file reached as the library's writes reach
// theirs (symbolic links followed only by the kernel's protected_symlinks rule), or a pipe,
// as --password-file /dev/fd/N and <(command) give. Nothing else is opened: a device would
// hand over bytes that no one chose as a password.
Outcome OpenPasswordFile(const std::string& path, util::UniqueFd& fd) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return CannotReadPasswordFile(path, errno);
  if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) {
    return Refused("cannot read password file " + path + ": neither a regular file nor a pipe");
  }
  util::FileLocation location;
  const bool located = util::LocateFile(path, location);
  if (S_ISREG(st.st_mode)) {
    if (!located) return CannotReadPasswordFile(path, errno);
    fd = location.OpenRegular(O_RDONLY);
    if (!fd.valid()) return CannotReadPasswordFile(path, errno);
    return Done();
  }
  // A pipe of /dev/fd is a link that leads to no path (ENOENT); any other refusal stands.
  if (!located && errno != ENOENT) return CannotReadPasswordFile(path, errno);
  // Not blocking: a FIFO without a writer must not hang the open.
  fd = util::UniqueFd(util::RetryOnInterrupt(
      [&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }));
  struct stat opened {};
  if (!fd.valid() || fstat(fd.get(), &opened) != 0) return CannotReadPasswordFile(path, errno);
  if (!S_ISFIFO(opened.st_mode) || (located && !location.StillHolds(opened))) {
    return Refused("password file " + path + " changed while it was opened");
  }
  const int flags = fcntl(fd.get(), F_GETFL);
  if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return CannotReadPasswordFile(path, errno);
  }
  return Done();
}

Outcome ReadPasswordFile(const std::string& path, Secret& password) {
  const auto failure = [&](int error) { return CannotReadPasswordFile(path, error); };
  util::UniqueFd fd;
  const Outcome opened = OpenPasswordFile(path, fd);
  if (opened.status != kExitDone) return opened;
  const Outcome checked = CheckPasswordFile(path, fd.get());
  if (checked.status != kExitDone) return checked;
  std::string text(kMaxPasswordFileBytes, '\0');
  size_t filled = 0;
  while (filled < text.size() && text.find('\n') >= filled) {
    const ssize_t n = ReadUnlessInterrupted(fd.get(), text.data() + filled, text.size() - filled);
    if (n < 0) {
      const int error = errno;
      util::WipeString(text);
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
                   " holds an empty password (--default-password selects the default one)");
  }
  return Done();
}

Outcome ReadPasswordVariable(const std::string& name, Secret& password) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return Refused("environment variable " + name + " is not set");
  if (*value == '\0') {
    return Refused("environment variable " + name +
                   " holds an empty password (--default-password selects the default one)");
  }
  password = Secret(std::string(value));
  return Done();
}

// Asks for one line on the terminal into `answer`.
Outcome Ask(const std::string& prompt, Secret& answer) {
  std::string line;
  const InputResult result = ReadInputLine(prompt, line);
  answer = Secret(std::move(line));
  if (Interrupted()) return Refused("interrupted");
  if (result == InputResult::kLine) return Done();
  return Refused("no password was typed at the terminal");
}

Outcome AskPassword(const std::string& prompt, bool confirm, Secret& password) {
  const Outcome asked = Ask(prompt + ": ", password);
  if (asked.status != kExitDone) return asked;
  if (password.text().empty()) {
    return Refused("no password was typed (--default-password selects the default one)");
  }
  if (!confirm) return Done();
  Secret repeated;
  const Outcome again = Ask("Repeat it: ", repeated);
  if (again.status != kExitDone) return again;
  if (repeated.text() != password.text()) return Refused("the two passwords typed differ");
  return Done();
}

}  // namespace

Outcome GetPassword(const PasswordSource& source, const std::string& prompt,
                    const std::string& file, bool confirm, bool useDefault, Secret& password) {
  if (source.file) return ReadPasswordFile(*source.file, password);
  if (source.environment) return ReadPasswordVariable(*source.environment, password);
  if (useDefault) {
    password = Secret();
    if (g_strDefaultPassword().empty()) {
      ReportMessage("warning: the default password is empty: " + file +
                    " is only obscured, not protected");
    }
    return Done();
  }
  if (StdinIsTerminal()) return AskPassword(prompt, confirm, password);
  return Refused("no password for " + file +
                 ": give --password-file PATH or --password-env NAME (--default-password "
                 "for the default password), or run on a terminal to be asked");
}
