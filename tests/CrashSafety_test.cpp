// A writer killed at random moments, many times over. After every kill the file parses, holds
// every write that the writer saw return, and nothing the writer never wrote; leftover
// temporary files do not disturb the writers that come after.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "configfile/ConfigFile.h"
#include "tests/support/Reliability.h"

namespace {

using reliability::Child;
using reliability::kNobody;
using reliability::LayoutError;
using reliability::ReadFile;
using reliability::TempDir;
using reliability::WriteAll;

constexpr char kSection[] = "crash";
constexpr long kKeys = 40;
constexpr char kMissing[] = "\x01missing";

// Write i sets key i mod kKeys: the first writes add keys, later ones update them, with values
// of varying length so that the file grows and shrinks.
std::string Key(long i) { return "k" + std::to_string(i % kKeys); }
std::string Value(long i) {
  return "v" + std::to_string(i) + std::string(static_cast<size_t>(i * 7 % 50), 'x');
}

class CrashSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.ok());
    m_path = m_dir.Path("crash.ini");
  }

  // Starts a writer at write `next` (as user nobody when `unprivileged`), kills it after
  // `delay` (counted from its first report when `afterFirstWrite`, so that every such round
  // writes, however slow the machine), and advances `next` past every write it reported.
  // Each write is reported only after WriteString returned 0; so the write at `next` may be
  // in the file unreported.
  void RunAndKill(long& next, std::chrono::microseconds delay, bool unprivileged,
                  bool afterFirstWrite) {
    const long first = next;
    Child writer([&](int fd) {
      if (unprivileged && !reliability::BecomeNobody()) {
        WriteAll(fd, "setuid failed\n");
        return;
      }
      CConfigFile file(m_path);
      for (long i = first;; ++i) {
        if (file.WriteString(kSection, Key(i), Value(i)) != 0) {
          WriteAll(fd, "failed " + std::to_string(i) + "\n");
          return;
        }
        WriteAll(fd, "wrote " + std::to_string(i) + "\n");
      }
    });
    ASSERT_TRUE(writer.started());
    std::string firstReport;
    for (char c = 0; afterFirstWrite && c != '\n' && read(writer.fd(), &c, 1) == 1;)
      firstReport += c;
    std::this_thread::sleep_for(delay);
    writer.Kill();
    std::istringstream reports(firstReport + writer.Finish());
    for (std::string word; reports >> word;) {
      long i = -1;
      reports >> i;
      ASSERT_EQ(word, "wrote") << "the writer reported: " << word << " " << i;
      ASSERT_EQ(i, next) << "writes are reported in order";
      ++next;
    }
  }

  // Expects the file to hold every write before `next`, and no other value than that of the
  // write at `next` (which may or may not have landed) and those of earlier writes. With
  // `onlyThese`, no other key is listed either. Returns the file as it should be: one line
  // for each key with the value it read.
  std::string ExpectHoldsWritesBefore(long next, bool onlyThese) {
    CConfigFile file(m_path);
    std::vector<std::string> keys;
    file.ReadSection(kSection, keys);
    std::string whole = std::string("[") + kSection + "]\n";
    size_t present = 0;
    for (long key = 0; key < kKeys; ++key) {
      std::string value;
      file.ReadString(kSection, Key(key), kMissing, value);
      if (value != kMissing) {
        ++present;
        whole += Key(key) + "=" + value + "\n";
      }
      // The last write of this key before `next`, and the one at `next` if it is this key's.
      const long last = next - 1 - ((next - 1 - key) % kKeys + kKeys) % kKeys;
      const bool inFlight = next % kKeys == key;
      const std::string before = last >= 0 ? Value(last) : kMissing;
      if (value != before && !(inFlight && value == Value(next))) {
        ADD_FAILURE() << Key(key) << " reads \"" << value << "\", expected \"" << before << "\""
                      << (inFlight ? " or \"" + Value(next) + "\"" : "") << " after " << next
                      << " writes";
      }
    }
    if (onlyThese) {
      EXPECT_EQ(keys.size(), present) << "every key listed once, nothing else";
    }
    return whole;
  }

  TempDir m_dir;
  std::string m_path;
  std::mt19937 m_random{20261222};
};

TEST_F(CrashSafety, KilledWriterLosesNoReportedWriteAndLeavesAWholeFile) {
  constexpr int kRounds = 300;
  std::uniform_int_distribution<int> delayMicros(0, 5000);
  long next = 0;
  size_t mostLeftovers = 0;
  for (int round = 0; round < kRounds && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    RunAndKill(next, std::chrono::microseconds(delayMicros(m_random)), false, round % 2 == 1);
    EXPECT_EQ(LayoutError(ReadFile(m_path)), "");
    ExpectHoldsWritesBefore(next, true);
    mostLeftovers = std::max(mostLeftovers, m_dir.OtherEntries("crash.ini").size());
  }
  // Every round's writer started on a file that its predecessor's kill left behind, with its
  // temporary files: that writers went on writing shows that these did not disturb them.
  EXPECT_GE(next, kRounds / 2) << "every other round writes at least once";
  std::printf("%ld writes in %d rounds; at most %zu leftover files in the directory\n", next,
              kRounds, mostLeftovers);
}

TEST_F(CrashSafety, KilledWhileCreatingTheFileLeavesNoFileOrAWholeOne) {
  constexpr int kRounds = 150;
  std::uniform_int_distribution<int> delayMicros(0, 2500);
  int created = 0;
  for (int round = 0; round < kRounds && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    m_path = m_dir.Path("new" + std::to_string(round) + ".ini");
    long next = 0;
    RunAndKill(next, std::chrono::microseconds(delayMicros(m_random)), false, round % 4 == 3);
    struct stat st;
    if (stat(m_path.c_str(), &st) != 0) {
      EXPECT_EQ(next, 0) << "a reported write, but no file";
      continue;
    }
    ++created;
    const std::string bytes = ReadFile(m_path);
    EXPECT_NE(bytes, "") << "an empty file is neither the old state (no file) nor a new one";
    EXPECT_EQ(LayoutError(bytes), "");
    ExpectHoldsWritesBefore(next, true);
  }
  EXPECT_GT(created, 0) << "no writer got as far as creating its file";
  std::printf("%d of %d writers killed while creating their file had created it\n", created,
              kRounds);
}

// A directory that user nobody cannot write, holding a file that nobody can: the store must
// rewrite the file in place, which a kill can cut short. Every reported write still reads
// back, and the file holds no stray bytes: no zero bytes where space was reserved for a
// longer file, no tail of the old file behind shorter content (only blank lines). (A file of many
// pages could still be torn by a kill inside its one write; these files take less than a page.)
TEST_F(CrashSafety, KilledInPlaceWriterInAReadOnlyDirectoryLosesNoReportedWrite) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to hand the file to user nobody";
  }
  const std::string dir = m_dir.Path("readonly");
  ASSERT_EQ(chmod(m_dir.path().c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  m_path = dir + "/inplace.ini";
  ASSERT_TRUE(reliability::WriteFile(m_path, std::string("[") + kSection + "]\n"));
  ASSERT_EQ(chown(m_path.c_str(), kNobody, kNobody), 0);

  constexpr int kRounds = 200;
  std::uniform_int_distribution<int> delayMicros(0, 3000);
  long next = 0;
  int stray = 0;
  for (int round = 0; round < kRounds && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    RunAndKill(next, std::chrono::microseconds(delayMicros(m_random)), true, round % 2 == 1);
    const std::string whole = ExpectHoldsWritesBefore(next, false);
    // A kill before the truncation of shorter content leaves blank lines, which read as
    // nothing; anything else is a stray byte.
    std::string bytes = ReadFile(m_path);
    while (bytes.size() >= 2 && bytes[bytes.size() - 1] == '\n' &&
           bytes[bytes.size() - 2] == '\n') {
      bytes.pop_back();
    }
    if (!LayoutError(bytes).empty()) {
      ADD_FAILURE() << LayoutError(bytes);
      ++stray;
      ASSERT_TRUE(reliability::WriteFile(m_path, whole));  // in place: the owner stays nobody
    }
  }
  EXPECT_GE(next, kRounds / 2) << "every other round writes at least once";
  EXPECT_EQ(stray, 0) << "kills left stray bytes in the file";
  EXPECT_EQ(m_dir.OtherEntries("readonly").size(), 0u)
      << "no temporary file where none can be made";
  std::printf("%ld in-place writes in %d rounds; %d kills left stray bytes in the file\n", next,
              kRounds, stray);
}

}  // namespace
