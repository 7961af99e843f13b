// Signals and core dumps: the signals that stop the tool at its next step with the terminal
// as it was, and a process whose memory no core dump or other process reads.
#ifndef CONFIGFILE_TOOLS_CONFIGFILE_SIGNALS_H
#define CONFIGFILE_TOOLS_CONFIGFILE_SIGNALS_H

#include <signal.h>
#include <termios.h>

// Catches SIGINT, SIGTERM, SIGHUP and SIGQUIT: the terminal's settings are put back at once,
// reads of the terminal and of input stop, and the commands stop at their next step, so
// that what they made is removed on the way out; ReraiseCaughtSignal then ends the process
// by the signal. On SIGTSTP the terminal has its settings back while the process is
// stopped, and echo goes off again when it is continued at the prompt.
void CatchSignals();
// True once one of those signals came.
bool Interrupted();
void ReraiseCaughtSignal();

// No core dump, and no other process of the caller's, can read the process's memory from
// now on: called before a password is read.
void KeepSecretsOutOfCoreDumps();

// The signals that CatchSignals catches: a read blocks them but while it waits, so that one
// that comes before the wait ends it too (Terminal.h, ReadUnlessInterrupted).
sigset_t CaughtSignals();

// While echo is off: the terminal's settings that a signal puts back at once (`saved`), and
// those (`quiet`) that a stopped tool takes again when it is continued; ForgetTerminal once
// the settings are back.
void RememberTerminal(const termios& saved, const termios& quiet);
void ForgetTerminal();

#endif  // CONFIGFILE_TOOLS_CONFIGFILE_SIGNALS_H
