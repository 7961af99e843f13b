// The terminal, passwords, and the memory that holds them.
#include "tools/configfile/Secrets.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "cryptconfigfile/CryptConfigFile.h"
#include "util/Wipe.h"
#include "util/posix/Paths.h"
#include "util/posix/UniqueFd.h"

// --- Secret

Secret::Secret(std::string&& text) : text_(std::move(text)) { util::WipeString(text); }

Secret::Secret(Secret&& other) noexcept : text_(std::move(other.text_)) {
  util::WipeString(other.text_);
}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    util::WipeString(text_);
    text_ = std::move(other.text_);
    util::WipeString(other.text_);
  }
  return *this;
}

Secret::~Secret() { util::WipeString(text_); }

// --- Terminal

namespace {

volatile sig_atomic_t g_signal = 0;
// The signals that stop the tool at its next step: those that end a program by default and
// that another program or the terminal sends, as a password prompt should catch them.
constexpr int kCaughtSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGALRM,
                                  SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};
// The signals of a fault in the tool itself: the terminal is put back, then the signal does
// what it does by default.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};
// The signals that stop the tool: the terminal gets its echo back while it is stopped.
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
// The terminal settings that EchoOff put aside, which a signal puts back at once, and its
// own (echo off), which a stopped process takes again when it is continued.
termios g_savedTerminal{};
termios g_quietTerminal{};
volatile sig_atomic_t g_terminalSaved = 0;

// Turns echo off on standard input for its lifetime and puts the old settings back.
class EchoOff {
 public:
  EchoOff() {
    if (tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // A signal while echo is off puts the settings back before the tool stops.
    g_savedTerminal = saved_;
    g_quietTerminal = quiet;
    g_terminalSaved = 1;
    active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    if (!active_) g_terminalSaved = 0;
  }
  ~EchoOff() {
    if (!active_) return;
    g_terminalSaved = 0;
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

// read(), unless one of the caught signals came: then -1 with errno EINTR. A check of the
// flag before read() would miss a signal that comes between the two, and the read would wait
// for input that may never come; so those signals stay blocked but while ppoll() waits, which
// unblocks them in the same step. The read after it has input ready and does not wait.
ssize_t ReadUnlessInterrupted(int fd, void* buffer, size_t size) {
  sigset_t caught;
  sigset_t previous;
  sigemptyset(&caught);
  for (const int signal : kCaughtSignals) sigaddset(&caught, signal);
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

// --- Signals and core dumps

namespace {

void OnSignal(int signal) {
  g_signal = signal;
  if (g_terminalSaved != 0) tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
}

void OnStop(int);

void CatchStop(int signal) {
  struct sigaction action {};
  action.sa_handler = OnStop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // a prompt goes on reading once the tool is continued
  sigaction(signal, &action, nullptr);
}

// SIGTSTP (^Z at the prompt), SIGTTIN, SIGTTOU: the terminal gets its echo back while the
// tool is stopped, and loses it again when the tool is continued. Only async-signal-safe
// calls.
void OnStop(int signal) {
  const int savedErrno = errno;
  const bool quiet = g_terminalSaved != 0;
  if (quiet) tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
  ::signal(signal, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, signal);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(signal);  // stops here until SIGCONT
  CatchStop(signal);
  if (quiet && g_terminalSaved != 0) tcsetattr(STDIN_FILENO, TCSANOW, &g_quietTerminal);
  errno = savedErrno;
}

// A fault (or one of its signals sent): the terminal is put back, and the signal raised
// again, which its default action, restored by the handler's taking (SA_RESETHAND), ends the
// tool with. Only async-signal-safe calls.
void OnCrash(int signal) {
  if (g_terminalSaved != 0) tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
  raise(signal);
}

}  // namespace

void CatchSignals() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a read at the prompt returns, so that the tool can stop.
  for (const int signal : kCaughtSignals) sigaction(signal, &action, nullptr);
  for (const int signal : kStopSignals) CatchStop(signal);
  struct sigaction crash {};
  crash.sa_handler = OnCrash;
  sigemptyset(&crash.sa_mask);
  crash.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
  for (const int signal : kCrashSignals) sigaction(signal, &crash, nullptr);
}

bool Interrupted() { return g_signal != 0; }

void ReraiseCaughtSignal() {
  if (g_signal == 0) return;
  signal(g_signal, SIG_DFL);
  raise(g_signal);
}

void KeepSecretsOutOfCoreDumps() {
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}
