// The tool's reads of input and of password files end when a caught signal comes, whenever
// it comes: before the read starts or while it waits.
#include "tools/configfile/Signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "tests/support/TempDir.h"
#include "tools/configfile/Passwords.h"
#include "tools/configfile/Secret.h"
#include "tools/configfile/Terminal.h"

namespace {

// A read of input that never comes: standard input, or the named FIFO `fifo`, has a writer
// that writes nothing.
struct Reader {
  const char* name;
  std::function<bool(const std::string& fifo)> read;  // true when the read failed
};

const Reader kReaders[] = {
    {"a line of standard input",
     [](const std::string&) {
       std::string line;
       return ReadInputLine("", line) == InputResult::kError;
     }},
    {"all of standard input",
     [](const std::string&) {
       std::string text;
       return !ReadAll(STDIN_FILENO, text);
     }},
    {"a password file that is a pipe",
     [](const std::string& fifo) {
       Secret password;
       return GetPassword(PasswordSource{fifo, {}}, "", "f", false, false, password).status !=
              kExitDone;
     }},
};

enum class When { kBeforeTheRead, kWhileItWaits };

// Runs in the death test's child: the read must fail and the tool end by SIGTERM.
[[noreturn]] void ReadUntilTerminated(const Reader& reader, When when, const std::string& fifo) {
  int input[2];
  if (pipe(input) != 0 || dup2(input[0], STDIN_FILENO) < 0) std::_Exit(3);
  // Its own writer, so that the FIFO never ends.
  if (open(fifo.c_str(), O_RDWR | O_CLOEXEC) < 0) std::_Exit(3);
  CatchSignals();
  if (when == When::kBeforeTheRead) {
    raise(SIGTERM);
  } else {
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGTERM;
    timer_t timer;
    const itimerspec soon{{0, 0}, {0, 100'000'000}};
    if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0 ||
        timer_settime(timer, 0, &soon, nullptr) != 0) {
      std::_Exit(3);
    }
  }
  // A read that missed the signal waits until this ends it otherwise.
  alarm(20);
  if (reader.read(fifo) && Interrupted()) ReraiseCaughtSignal();
  std::_Exit(4);
}

// A "threadsafe" death test runs the test again in a child, which the signal kills before any
// destructor runs: the parent alone makes the scratch directory (and removes it), and the
// child finds the FIFO by the environment it inherits.
constexpr char kFifoVariable[] = "CONFIGFILE_TEST_SIGNALS_FIFO";

TEST(SignalsTest, ACaughtSignalEndsAReadOfInputWheneverItComes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::optional<test_files::TempDir> dir;
  std::string fifo;
  if (const char* inherited = std::getenv(kFifoVariable)) {
    fifo = inherited;
  } else {
    dir.emplace();
    ASSERT_TRUE(dir->ok());
    fifo = dir->Path("password");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(setenv(kFifoVariable, fifo.c_str(), 1), 0);
  }
  struct Unset {
    ~Unset() { unsetenv(kFifoVariable); }
  } const unset;
  for (const Reader& reader : kReaders) {
    for (const When when : {When::kBeforeTheRead, When::kWhileItWaits}) {
      SCOPED_TRACE(std::string(reader.name) + (when == When::kBeforeTheRead
                                                   ? ", signal before the read"
                                                   : ", signal while it waits"));
      EXPECT_EXIT(ReadUntilTerminated(reader, when, fifo), testing::KilledBySignal(SIGTERM), "");
    }
  }
}

}  // namespace
