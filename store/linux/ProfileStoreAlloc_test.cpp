// The store when memory runs out: std::bad_alloc passes through a call at any allocation,
// and leaves no temporary file, no held lock, no open descriptor, the file as it was (a
// write that throws did not happen) and a cache that agrees with it.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>

#include "store/ProfileStore.h"
#include "tests/support/FailingAllocation.h"
#include "tests/support/Reliability.h"
#include "tests/support/TempDir.h"

namespace {

using failing_allocation::t_allocationsLeft;

namespace fs = std::filesystem;

// Copies the stream buffer whole, so line breaks stay as they are. A file that cannot be opened
// gives an empty string.
std::string Slurp(const std::string& path) {
  std::ostringstream out;
  out << std::ifstream(path, std::ios::binary).rdbuf();
  return out.str();
}

std::string ReadValue(const std::string& path, const char* section, const char* key) {
  char buffer[64];
  store::GetPrivateProfileStringA(section, key, "<none>", buffer, sizeof buffer, path.c_str());
  return buffer;
}

// One write to try. A null value removes the key, and a null key removes the whole section.
struct Operation {
  const char* name;
  bool fileExists;
  // Read the file through the store before the write, so that the write meets a cache entry.
  bool primeCache;
  const char* section;
  const char* key;
  const char* value;
  const char* readSection;  // what to read back, and its value before and after
  const char* readKey;
  const char* valueBefore;
  const char* valueAfter;
};

TEST(StoreOutOfMemoryTest, AFailedAllocationLeavesNoTraceAndAgreeingCache) {
  const test_files::TempDir scratch;
  ASSERT_TRUE(scratch.ok());
  const fs::path& dir = scratch.path();
  const std::string path = (dir / "test.ini").string();
  const std::string before = "; c\n[s]\na=1\n[t]\nb=2\n";
  const Operation operations[] = {
      {"update", true, true, "s", "a", "22", "s", "a", "1", "22"},
      {"update, cache cold", true, false, "s", "a", "22", "s", "a", "1", "22"},
      {"new key", true, true, "s", "n", "3", "s", "n", "<none>", "3"},
      {"new section", true, true, "u", "n", "3", "u", "n", "<none>", "3"},
      {"remove key", true, true, "s", "a", nullptr, "s", "a", "1", "<none>"},
      {"remove section", true, true, "t", nullptr, nullptr, "t", "b", "2", "<none>"},
      {"new file", false, false, "s", "a", "1", "s", "a", "<none>", "1"},
  };
  for (const Operation& op : operations) {
    bool threw = true;
    // Each round lets one more allocation succeed than the last: 0 fails the first, 1 fails the
    // second, and so on until the write completes. The bound ends the loop if it never does.
    for (long allocations = 0; threw && allocations < 10000; ++allocations) {
      fs::remove(path);
      if (op.fileExists) std::ofstream(path, std::ios::binary) << before;
      if (op.primeCache) {
        ASSERT_EQ(ReadValue(path, op.readSection, op.readKey), op.valueBefore);
      }
      const int descriptors = reliability::OpenDescriptors();
      threw = false;
      // Set last, so that the preparation above uses up none of the allowance.
      t_allocationsLeft = allocations;
      try {
        EXPECT_EQ(store::WritePrivateProfileStringA(op.section, op.key, op.value, path.c_str()), 1);
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      // Turned off before the checks, which allocate too, as the context string does.
      t_allocationsLeft = -1;
      const std::string context =
          std::string(op.name) + ", allocation " + std::to_string(allocations);
      EXPECT_EQ(reliability::OpenDescriptors(), descriptors) << context;
      std::size_t files = 0;
      for (const auto& entry : fs::directory_iterator(dir)) {
        EXPECT_EQ(entry.path().filename(), "test.ini") << context;
        ++files;
      }
      if (files == 0) {  // only creation may fail before the file exists
        EXPECT_FALSE(op.fileExists) << context;
      } else {
        // A flock belongs to the open file description, so this fresh one conflicts with a lock
        // left behind even by this process. LOCK_NB turns that into a failure instead of a hang.
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << context << ": lock still held";
        close(fd);
      }
      const std::string value = ReadValue(path, op.readSection, op.readKey);
      if (threw) {
        // A failed creation may leave no file or an empty one; both compare equal to "".
        EXPECT_EQ(files == 0 ? "" : Slurp(path), op.fileExists ? before : "") << context;
        EXPECT_EQ(value, op.valueBefore) << context;
      } else {
        EXPECT_EQ(value, op.valueAfter) << context;
      }
      if (::testing::Test::HasFailure()) break;
    }
    // Still true if every round up to the bound threw, or if a failed check ended the loop in a
    // round that threw.
    EXPECT_FALSE(threw) << op.name << ": never succeeded";
  }
}

}  // namespace
