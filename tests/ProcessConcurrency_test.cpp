// Several processes writing distinct keys to one file at once lose none of them, plain or
// encrypted, and also when the store must rewrite the file in place; a reader process that
// reads all the while always finds the file whole: each value old or new, never back to old
// once it saw new.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "configfile/ConfigFile.h"
#include "cryptconfigfile/CryptConfigFile.h"
#include "tests/support/Reliability.h"

namespace {

using reliability::Child;
using reliability::kNobody;
using reliability::LayoutError;
using reliability::ReadFile;
using reliability::TempDir;

constexpr int kWriters = 6;
constexpr int kKeysEach = 40;
constexpr int kSharedEach = 5;  // keys of each writer that exist before it starts
constexpr char kPassword[] = "process concurrency";
constexpr char kMissing[] = "\x01missing";

struct Scenario {
  const char* name;
  bool encrypted;
  bool inPlace;      // the directory cannot be written by the writers: rewrites go in place
  bool coarseClock;  // on a ramfs, whose clock is coarse: in place, a same-size rewrite
                     // within one tick leaves the stat unchanged, and readers must see it
};

// Names the scenario in test listings.
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

std::unique_ptr<CConfigFile> Open(const Scenario& scenario, const std::string& path) {
  if (scenario.encrypted) return std::make_unique<CCryptConfigFile>(path, kPassword);
  return std::make_unique<CConfigFile>(path);
}

// Writer w's own keys go to two sections by parity; every tenth is removed after it was
// written; and it turns its shared keys from "old" to "new" as it goes.
std::string Section(int j) { return j % 2 ? "odd" : "even"; }
std::string Key(int w, int j) { return "w" + std::to_string(w) + "k" + std::to_string(j); }
std::string Value(int w, int j) { return "value " + std::to_string(w) + "/" + std::to_string(j); }
bool Removed(int j) { return j % 10 == 9; }
std::string Shared(int w, int n) { return "w" + std::to_string(w) + "shared" + std::to_string(n); }
constexpr int kSharedEvery = kKeysEach / kSharedEach;

std::string Writer(const Scenario& scenario, const std::string& path, int w) {
  if (scenario.inPlace && !reliability::BecomeNobody()) return "setuid failed";
  const auto file = Open(scenario, path);
  std::string errors;
  for (int j = 0; j < kKeysEach; ++j) {
    if (file->WriteString(Section(j), Key(w, j), Value(w, j)) != 0)
      errors += "write " + Key(w, j) + " failed; ";
    if (Removed(j) && file->DeleteKey(Section(j), Key(w, j)) != 0)
      errors += "delete " + Key(w, j) + " failed; ";
    if (j % kSharedEvery == kSharedEvery - 1 &&
        file->WriteString("shared", Shared(w, j / kSharedEvery), "new") != 0) {
      errors += "update of " + Shared(w, j / kSharedEvery) + " failed; ";
    }
  }
  return errors;
}

// Reads until the other end of the pipe `stop` is closed, writing "+" to `started` once it
// read the file whole for the first time. Returns what it found wrong.
std::string Reader(const Scenario& scenario, const std::string& path, const int stop[2],
                   int started) {
  close(stop[1]);
  const auto file = Open(scenario, path);
  std::vector<bool> seenNew(kWriters * kSharedEach, false);
  std::string errors;
  int reads = 0;
  for (pollfd p{stop[0], POLLIN, 0}; poll(&p, 1, 0) == 0 && errors.size() < 2000; ++reads) {
    // Without the store's lock the bytes are whole only when every write renames a new file
    // into place; in place, only the store's readers wait for the writer.
    if (!scenario.inPlace) {
      const std::string layout = LayoutError(ReadFile(path));
      if (!layout.empty()) errors += "read " + std::to_string(reads) + ": " + layout + "; ";
    }
    for (int w = 0; w < kWriters; ++w) {
      for (int n = 0; n < kSharedEach; ++n) {
        std::string value;
        file->ReadString("shared", Shared(w, n), kMissing, value);
        const bool isNew = value == "new";
        if ((!isNew && value != "old") || (seenNew[w * kSharedEach + n] && !isNew)) {
          errors += "read " + std::to_string(reads) + ": " + Shared(w, n) + " is \"" + value +
                    "\"" + (seenNew[w * kSharedEach + n] ? " after \"new\"" : "") + "; ";
        }
        seenNew[w * kSharedEach + n] = seenNew[w * kSharedEach + n] || isNew;
      }
    }
    std::vector<std::string> keys;
    file->ReadSection("even", keys);
    for (const std::string& key : keys) {
      std::string value;
      file->ReadString("even", key, kMissing, value);
      if (value == kMissing)
        errors += "read " + std::to_string(reads) + ": listed key " + key + " is missing; ";
    }
    if (reads == 0) reliability::WriteAll(started, "+");
  }
  return errors;
}

class ProcessConcurrency : public ::testing::TestWithParam<Scenario> {};

TEST_P(ProcessConcurrency, WritersOfDistinctKeysLoseNoneAndAReaderAlwaysSeesAWholeFile) {
  const Scenario& scenario = GetParam();
  if (scenario.inPlace && geteuid() != 0) {
    GTEST_SKIP() << "needs root, to hand the file to user nobody";
  }
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  std::optional<reliability::ScratchMount> ramfs;
  if (scenario.coarseClock) {
    ramfs.emplace(dir.Path("ramfs"), "ramfs", "mode=0755");
    if (!ramfs->error().empty()) {
      GTEST_SKIP() << ramfs->error();
    }
  }
  const std::string path = ramfs ? ramfs->Path("shared.ini") : dir.Path("shared.ini");
  {
    // Also derives the key once, here, for every process forked from now on.
    const auto file = Open(scenario, path);
    for (int w = 0; w < kWriters; ++w) {
      for (int n = 0; n < kSharedEach; ++n)
        ASSERT_EQ(file->WriteString("shared", Shared(w, n), "old"), 0);
    }
  }
  if (scenario.inPlace) {
    ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
  }

  int stop[2];
  ASSERT_EQ(pipe(stop), 0);
  Child reader([&](int fd) { reliability::WriteAll(fd, Reader(scenario, path, stop, fd)); });
  char started = 0;
  ASSERT_EQ(read(reader.fd(), &started, 1), 1);  // the writers start once the reader reads
  ASSERT_EQ(started, '+');
  close(stop[0]);
  std::vector<std::unique_ptr<Child>> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.push_back(std::make_unique<Child>([&, w](int fd) {
      close(stop[1]);
      reliability::WriteAll(fd, Writer(scenario, path, w));
    }));
  }
  for (int w = 0; w < kWriters; ++w) {
    EXPECT_EQ(writers[w]->Finish(), "") << "writer " << w;
    EXPECT_EQ(writers[w]->Ending(), "") << "writer " << w;
  }
  close(stop[1]);
  EXPECT_EQ(reader.Finish(), "");
  EXPECT_EQ(reader.Ending(), "");

  const auto file = Open(scenario, path);
  for (const std::string section : {"even", "odd"}) {
    std::vector<std::string> keys;
    file->ReadSection(section, keys);
    size_t count = 0;
    for (int w = 0; w < kWriters; ++w) {
      // Each writer's keys are listed in the order it wrote them: a new key goes after the
      // last one of its section.
      std::vector<std::string> expected, listed;
      for (int j = 0; j < kKeysEach; ++j) {
        if (Section(j) == section && !Removed(j)) expected.push_back(Key(w, j));
      }
      for (const std::string& key : keys) {
        if (key.rfind("w" + std::to_string(w) + "k", 0) == 0) listed.push_back(key);
      }
      EXPECT_EQ(listed, expected) << "writer " << w << ", section " << section;
      count += expected.size();
    }
    EXPECT_EQ(keys.size(), count) << "nothing else in section " << section;
  }
  for (int w = 0; w < kWriters; ++w) {
    for (int j = 0; j < kKeysEach; ++j) {
      std::string value;
      file->ReadString(Section(j), Key(w, j), kMissing, value);
      EXPECT_EQ(value, Removed(j) ? kMissing : Value(w, j)) << Key(w, j);
    }
    for (int n = 0; n < kSharedEach; ++n) {
      std::string value;
      file->ReadString("shared", Shared(w, n), kMissing, value);
      EXPECT_EQ(value, "new") << Shared(w, n);
    }
  }
  if (!scenario.inPlace) {
    EXPECT_EQ(LayoutError(ReadFile(path)), "");
  }
  const std::filesystem::path where = std::filesystem::path(path).parent_path();
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(where),
                          std::filesystem::directory_iterator()),
            1)
      << "temporary files left behind";
}

// How many descriptors of this process are open on the file now at `path`.
int DescriptorsOn(const std::string& path) {
  struct stat file {};
  if (stat(path.c_str(), &file) != 0) return 0;
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    struct stat st {};
    if (stat(entry.path().c_str(), &st) == 0 && st.st_ino == file.st_ino &&
        st.st_dev == file.st_dev) {
      ++count;
    }
  }
  return count;
}

// Writers that keep replacing the file can make another writer find, each time it gets the
// lock, that the file it locked was replaced meanwhile. Here that happens 150 times in a row,
// the replacing writer (a thread) always holding the lock of the file now in place; once it
// stops, the waiting write must go through, not give up.
TEST(ProcessConcurrencyStarvation, WriterThatKeepsFindingTheFileReplacedIsNotTurnedAway) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.Path("busy.ini");
  const std::string content = "[s]\nk=v\n";
  // The file in place, locked: a fresh copy renamed over the path while its lock is held.
  const auto replace = [&](int& locked) {
    const std::string next = dir.Path("next.ini");
    ASSERT_TRUE(reliability::WriteFile(next, content));
    const int fd = open(next.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    ASSERT_EQ(rename(next.c_str(), path.c_str()), 0);
    if (locked >= 0) close(locked);  // lets the waiting writer find the file replaced
    locked = fd;
  };
  int locked = -1;
  replace(locked);
  std::atomic<bool> done{false};
  long result = -1;
  std::thread writer([&] {
    result = CConfigFile(path).WriteString("s", "waiting", "through");
    done = true;
  });
  // Each time the writer has opened the file in place, to wait for its lock (or a second has
  // passed), the file is replaced.
  for (int i = 0; i < 150 && !done; ++i) {
    for (int wait = 0; wait < 10000 && !done && DescriptorsOn(path) < 2; ++wait) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    replace(locked);
  }
  close(locked);
  writer.join();
  EXPECT_EQ(result, 0);
  std::string value;
  CConfigFile(path).ReadString("s", "waiting", kMissing, value);
  EXPECT_EQ(value, "through");
}

INSTANTIATE_TEST_SUITE_P(, ProcessConcurrency,
                         ::testing::Values(Scenario{"Plain", false, false, false},
                                           Scenario{"Encrypted", true, false, false},
                                           Scenario{"PlainInPlace", false, true, false},
                                           Scenario{"EncryptedInPlace", true, true, false},
                                           Scenario{"PlainInPlaceCoarseClock", false, true, true},
                                           Scenario{"EncryptedInPlaceCoarseClock", true, true,
                                                    true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
