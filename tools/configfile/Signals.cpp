#include "tools/configfile/Signals.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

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

sigset_t CaughtSignals() {
  sigset_t caught;
  sigemptyset(&caught);
  for (const int signal : kCaughtSignals) sigaddset(&caught, signal);
  return caught;
}

void RememberTerminal(const termios& saved, const termios& quiet) {
  g_savedTerminal = saved;
  g_quietTerminal = quiet;
  g_terminalSaved = 1;
}

void ForgetTerminal() { g_terminalSaved = 0; }
