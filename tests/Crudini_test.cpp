// crudini beside the library, as the README's Limits tell it: a program that locks the file
// it opened and then rewrites the path by name (crudini --inplace) loses the write of any
// writer that replaced the file by a rename meanwhile; crudini's default mode, which checks
// that the path still names the file it locked, and replaces the file by a rename itself,
// loses none. Each case starts crudini while ReplaceConfigFile holds the file's locks, waits
// until the kernel lists crudini's lock request as blocked on that file, and only then lets
// the replacement go on: what crudini does next decides, not the timing. Skipped where
// crudini is not installed (CI installs it) or the kernel's /proc/locks cannot be read.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "configfile/ConfigFile.h"
#include "configfile/ConfigFileEdit.h"
#include "tests/support/Reliability.h"

extern char** environ;

namespace {

using reliability::ReadFile;
using reliability::TempDir;

constexpr auto kPatience = std::chrono::seconds(30);

bool CrudiniInstalled() {
  std::istringstream path(getenv("PATH") != nullptr ? getenv("PATH") : "");
  for (std::string dir; std::getline(path, dir, ':');) {
    if (!dir.empty() && access((dir + "/crudini").c_str(), X_OK) == 0) return true;
  }
  return false;
}

// True when /proc/locks lists a lock request that waits for the file of `inode` (a line
// "N: -> POSIX ADVISORY WRITE PID MAJOR:MINOR:INODE START END").
bool LockRequestWaitsOn(ino_t inode) {
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::vector<std::string> field;
    for (std::string f; fields >> f;) field.push_back(f);
    if (field.size() < 7 || field[1] != "->") continue;
    const std::string& device = field[6];
    if (device.substr(device.rfind(':') + 1) == std::to_string(inode)) return true;
  }
  return false;
}

// Waits for the process `pid` to end, at most kPatience; its exit status, or -1.
int Reap(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Outcome {
  long replaced = 1;  // ReplaceConfigFile's result
  bool crudiniWaited = false;
  int crudiniStatus = -1;
  std::string bytes;  // the file's at the end
};

// Sets S.crudini=1 with crudini (`options` first) while ReplaceConfigFile adds S.library=1.
Outcome RaceCrudini(const std::string& path, const std::vector<std::string>& options) {
  Outcome outcome;
  struct stat st {};
  if (CConfigFile(path).WriteString("S", "before", "1") != 0 || stat(path.c_str(), &st) != 0) {
    return outcome;
  }
  std::vector<std::string> args = {"crudini"};
  args.insert(args.end(), options.begin(), options.end());
  for (const char* arg : {"--set", path.c_str(), "S", "crudini", "1"}) args.emplace_back(arg);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t crudini = -1;
  outcome.replaced =
      ReplaceConfigFile(path, [&](const std::string* current) -> std::optional<std::string> {
        // Called again only when the file changed under it, which nothing here does.
        if (crudini < 0 &&
            posix_spawnp(&crudini, "crudini", nullptr, nullptr, argv.data(), environ) == 0) {
          const auto deadline = std::chrono::steady_clock::now() + kPatience;
          while (!(outcome.crudiniWaited = LockRequestWaitsOn(st.st_ino)) &&
                 std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }
        return (current != nullptr ? *current : "") + "library=1\n";
      });
  if (crudini > 0) outcome.crudiniStatus = Reap(crudini);
  outcome.bytes = ReadFile(path);
  return outcome;
}

class CrudiniBeside : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CrudiniInstalled()) GTEST_SKIP() << "crudini is not installed";
    if (!std::ifstream("/proc/locks")) GTEST_SKIP() << "no /proc/locks to see a lock wait in";
  }
  TempDir dir_;
};

TEST_F(CrudiniBeside, InPlaceModeLosesTheWriteOfAWriterThatReplacedTheFile) {
  const Outcome outcome = RaceCrudini((dir_.path() / "f.ini").string(), {"--inplace"});
  ASSERT_EQ(outcome.replaced, 0);
  ASSERT_TRUE(outcome.crudiniWaited) << "crudini never waited for the file's lock";
  EXPECT_EQ(outcome.crudiniStatus, 0);
  // It read the file it had opened before the replacement and wrote that over the new one.
  EXPECT_NE(outcome.bytes.find("crudini"), std::string::npos) << outcome.bytes;
  EXPECT_EQ(outcome.bytes.find("library"), std::string::npos) << outcome.bytes;
}

TEST_F(CrudiniBeside, DefaultModeLosesNoWrite) {
  const Outcome outcome = RaceCrudini((dir_.path() / "f.ini").string(), {});
  ASSERT_EQ(outcome.replaced, 0);
  ASSERT_TRUE(outcome.crudiniWaited) << "crudini never waited for the file's lock";
  EXPECT_EQ(outcome.crudiniStatus, 0);
  EXPECT_NE(outcome.bytes.find("crudini"), std::string::npos) << outcome.bytes;
  EXPECT_NE(outcome.bytes.find("library=1"), std::string::npos) << outcome.bytes;
  EXPECT_NE(outcome.bytes.find("before=1"), std::string::npos) << outcome.bytes;
}

}  // namespace
