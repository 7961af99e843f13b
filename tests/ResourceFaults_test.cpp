// Writes when resources run out: a full disk, no file descriptor left, memory that cannot be
// had. Each failed write returns 1 and leaves the file as it was, whole, with no temporary
// file beside it, no descriptor and no lock held; the next write, once the resource is back,
// works. Through both classes, on real files.
#include <fcntl.h>
#include <gtest/gtest.h>
#ifdef CONFIGFILE_CRYPTO_OPENSSL
#include <openssl/crypto.h>
#endif
#ifdef CONFIGFILE_SIV_GCRYPT
#include <gcrypt.h>
#endif
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "configfile/ConfigFile.h"
#include "configfile/ConfigFileError.h"
#include "configfile/ConfigFileLock.h"
#include "cryptconfigfile/CryptConfigFile.h"
#include "tests/support/FailingAllocation.h"
#include "tests/support/LockState.h"
#include "tests/support/Reliability.h"

namespace {

using failing_allocation::t_allocationsLeft;

}  // namespace

// The cipher's own allocations can be made to fail only through its libraries' allocators:
// OpenSSL's, and libgcrypt's where its AES-SIV serves.
#ifdef CONFIGFILE_CRYPTO_OPENSSL
namespace {

// The same for the cipher library's own allocations, which fail by returning null.
thread_local long t_cipherAllocationsUntilFailure = -1;
thread_local bool t_cipherAllocationFailed = false;

bool CipherAllocationFails() {
  if (t_cipherAllocationsUntilFailure < 0 || t_cipherAllocationsUntilFailure-- != 0) return false;
  t_cipherAllocationFailed = true;
  return true;
}

void* CipherMalloc(size_t n, const char*, int) {
  return CipherAllocationFails() ? nullptr : std::malloc(n);
}
void* CipherRealloc(void* p, size_t n, const char*, int) {
  return CipherAllocationFails() ? nullptr : std::realloc(p, n);
}
void CipherFree(void* p, const char*, int) { std::free(p); }

// Installed before the cipher library allocates anything, as it must be.
const bool g_cipherAllocatorInstalled =
    CRYPTO_set_mem_functions(CipherMalloc, CipherRealloc, CipherFree) == 1;

}  // namespace

// The cipher library itself leaks when an allocation fails halfway through copying a cipher
// context (OpenSSL 3.0's SIV context duplication), which the test above makes happen. In this
// test only, LeakSanitizer overlooks what the library allocated.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcrypto.so\n"; }
#endif

#ifdef CONFIGFILE_SIV_GCRYPT
namespace {

void* CipherMalloc(size_t n) { return CipherAllocationFails() ? nullptr : std::malloc(n); }
int CipherIsSecure(const void*) { return 0; }  // the backend keeps no key in secure memory
void* CipherRealloc(void* p, size_t n) {
  return CipherAllocationFails() ? nullptr : std::realloc(p, n);
}
void CipherFree(void* p) { std::free(p); }

// Installed before the cipher library is set up, as it must be.
const bool g_sivAllocatorInstalled = [] {
  gcry_set_allocation_handler(CipherMalloc, CipherMalloc, CipherIsSecure, CipherRealloc,
                              CipherFree);
  return true;
}();

}  // namespace
#endif

namespace {

namespace fs = std::filesystem;
using reliability::kNobody;
using reliability::ReadFile;
using reliability::RunInChild;
using reliability::TempDir;

constexpr char kPassword[] = "resource faults";
constexpr char kMissing[] = "\x01missing";

std::unique_ptr<CConfigFile> Open(bool encrypted, const std::string& path) {
  if (encrypted) return std::make_unique<CCryptConfigFile>(path, kPassword);
  return std::make_unique<CConfigFile>(path);
}

std::string Read(CConfigFile& file, const std::string& section, const std::string& key) {
  std::string value;
  file.ReadString(section, key, kMissing, value);
  return value;
}

// True when no one holds an advisory lock on the file.
bool Unlocked(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return free;
}

// The writes every test below makes fail, each with what it does when it works.
struct Write {
  const char* name;
  bool grows;  // the file gets longer
  std::function<long(CConfigFile&)> call;
  std::function<bool(CConfigFile&)> done;
};
const std::vector<Write>& Writes() {
  static const std::vector<Write> writes = {
      {"update", true,
       [](CConfigFile& f) { return f.WriteString("s", "k3", std::string(300, 'u')); },
       [](CConfigFile& f) { return Read(f, "s", "k3") == std::string(300, 'u'); }},
      {"new key", true,
       [](CConfigFile& f) { return f.WriteString("s", "new", std::string(300, 'n')); },
       [](CConfigFile& f) { return Read(f, "s", "new") == std::string(300, 'n'); }},
      {"new section", true,
       [](CConfigFile& f) { return f.WriteString("other", "o", std::string(300, 'o')); },
       [](CConfigFile& f) { return Read(f, "other", "o") == std::string(300, 'o'); }},
      {"small update", false, [](CConfigFile& f) { return f.WriteInteger("t", "x", 7); },
       [](CConfigFile& f) { return f.ReadInteger("t", "x", -1) == 7; }},
      {"delete key", false, [](CConfigFile& f) { return f.DeleteKey("s", "k5"); },
       [](CConfigFile& f) { return Read(f, "s", "k5") == kMissing; }},
      {"erase section", false, [](CConfigFile& f) { return f.EraseSection("t"); },
       [](CConfigFile& f) { return !f.SectionExists("t"); }},
  };
  return writes;
}

// Writes the file the tests start from: [s] with `keys` keys of long values, and [t], then a
// comment that fills the file's last block of 4 KB, so that any longer file needs one more.
std::string Populate(bool encrypted, const std::string& path, int keys) {
  const auto file = Open(encrypted, path);
  for (int i = 0; i < keys; ++i) {
    if (file->WriteString("s", "k" + std::to_string(i), std::string(100, 'a' + i % 26)) != 0)
      return "";
  }
  if (file->WriteString("t", "x", "y") != 0) return "";
  std::string bytes = ReadFile(path);
  const size_t fill = 4096 * 2 - 2 - bytes.size() % 4096;
  bytes += ";" + std::string(fill % 4096, '-') + "\n";
  return reliability::WriteFile(path, bytes) ? bytes : "";
}

// Runs every write on the file at `path`, holding `before`, with the resource taken away by
// `fault` and given back by `lift` right after the write. A write must fail (return 1) and
// leave the file as it was, with nothing new in its directory, unless `mayWork` says that
// the resource left may suffice for it: then it may also work. Once the resource is back,
// the write works. The file is put back between writes. Returns what went wrong.
std::string ExpectWritesFailWhole(bool encrypted, const std::string& path,
                                  const std::string& before, const std::function<void()>& fault,
                                  const std::function<void()>& lift,
                                  const std::function<bool(const Write&)>& mayWork,
                                  ConfigFileError why) {
  std::string errors;
  const fs::path dir = fs::path(path).parent_path();
  const auto entries = [&] {
    return std::distance(fs::directory_iterator(dir), fs::directory_iterator());
  };
  const auto entriesBefore = entries();
  for (const Write& write : Writes()) {
    const std::string name = write.name;
    const auto file = Open(encrypted, path);
    fault();
    const long result = write.call(*file);
    const ConfigFileError error = ConfigFileLastError();
    lift();
    if (result == 0 && mayWork(write)) {
      if (!write.done(*file)) errors += name + " returned 0 but is not done; ";
    } else {
      if (result != 1) errors += name + " returned " + std::to_string(result) + "; ";
      if (error != why) errors += name + " told error " + std::to_string(error) + "; ";
      if (ReadFile(path) != before) errors += name + " changed the file; ";
      if (Read(*file, "s", "k1") != std::string(100, 'b'))
        errors += "after " + name + " k1 reads wrong; ";
    }
    if (entries() != entriesBefore) errors += name + " left a file behind; ";
    if (!reliability::WriteFile(path, before)) errors += "cannot restore the file; ";
    if (write.call(*file) != 0 || !write.done(*file))
      errors += name + " fails once the resource is back; ";
    if (!reliability::WriteFile(path, before)) errors += "cannot restore the file; ";
  }
  return errors;
}

// Fills the file system that holds `path` to its last byte.
void Fill(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const std::string chunk(4096, 'f');
  while (write(fd, chunk.data(), chunk.size()) > 0) {
  }
  while (write(fd, "f", 1) > 0) {
  }
  close(fd);
}

class ResourceFaults : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.ok());
    ASSERT_EQ(chmod(m_dir.path().c_str(), 0755), 0);
  }
  bool Encrypted() const { return GetParam(); }

  // On a full small disk, in a directory that the writer can write or, with `inPlace`, not.
  void ExpectFullDiskFailsWrites(bool inPlace) {
    const reliability::ScratchMount disk(m_dir.Path("disk"), "tmpfs", "size=64k,mode=0755");
    if (!disk.error().empty()) {
      GTEST_SKIP() << disk.error();
    }
    ASSERT_EQ(mkdir(disk.Path("files").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(disk.Path("spare").c_str(), 0755), 0);
    const std::string path = disk.Path("files/full.ini");
    const std::string filler = disk.Path("spare/filler");
    const std::string before = Populate(Encrypted(), path, 60);  // 8 KB plain, 20 KB encrypted
    ASSERT_NE(before, "");
    if (inPlace) {
      ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
      ASSERT_EQ(chown(disk.Path("spare").c_str(), kNobody, kNobody), 0);
    }
    EXPECT_EQ(
        RunInChild([&]() -> std::string {
          if (inPlace && !reliability::BecomeNobody()) return "setuid failed";
          return ExpectWritesFailWhole(
              Encrypted(), path, before, [&] { Fill(filler); }, [&] { unlink(filler.c_str()); },
              [&](const Write& write) { return inPlace && !write.grows; }, CONFIGFILE_NO_SPACE);
        }),
        "");
  }

  TempDir m_dir;
};

TEST_P(ResourceFaults, FullDiskFailsWritesAndLeavesTheFileWhole) {
  ExpectFullDiskFailsWrites(false);
}

// In place, the store must find out that space is lacking before it overwrites a byte. A write
// that makes the file shorter needs no space, and may work.
TEST_P(ResourceFaults, FullDiskFailsInPlaceRewritesAndLeavesTheFileWhole) {
  ExpectFullDiskFailsWrites(true);
}

// With no descriptor left, every write fails whole; with one, two or three, a write that
// does not grow the file may also work.
TEST_P(ResourceFaults, RunningOutOfFileDescriptorsFailsWritesAndLeavesTheFileWhole) {
  const std::string path = m_dir.Path("fds.ini");
  const std::string before = Populate(Encrypted(), path, 10);
  ASSERT_NE(before, "");
  for (int spare = 0; spare <= 3; ++spare) {
    SCOPED_TRACE(std::to_string(spare) + " descriptors to spare");
    EXPECT_EQ(RunInChild([&]() -> std::string {
                rlimit limit{};
                if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return "getrlimit failed";
                const rlimit normal = limit;
                // Each write once while descriptors are plenty: a sanitizer's runtime needs
                // some of its own the first time it checks a call.
                for (const Write& write : Writes()) {
                  const auto file = Open(Encrypted(), path);
                  write.call(*file);
                  write.done(*file);
                }
                if (!reliability::WriteFile(path, before)) return "cannot restore the file";
                std::vector<int> taken;
                // A low limit, every descriptor below it taken, then `spare` of them given back.
                const auto fault = [&] {
                  limit.rlim_cur = static_cast<rlim_t>(reliability::OpenDescriptors() + 16);
                  setrlimit(RLIMIT_NOFILE, &limit);
                  for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
                    taken.push_back(fd);
                  for (int i = 0; i < spare; ++i, taken.pop_back()) close(taken.back());
                };
                const auto lift = [&] {
                  for (int fd : taken) close(fd);
                  taken.clear();
                  setrlimit(RLIMIT_NOFILE, &normal);
                };
                return ExpectWritesFailWhole(
                    Encrypted(), path, before, fault, lift, [&](const Write&) { return spare > 0; },
                    CONFIGFILE_SYSTEM);
              }),
              "");
  }
}

// Every operation, with the n-th allocation from its start failing, for n = 0, 1, ... until it
// runs through: each failure passes std::bad_alloc to the caller with g_csConfigFile released,
// no advisory lock held, no descriptor left open, the file unchanged and nothing beside it.
TEST_P(ResourceFaults, OutOfMemoryPassesThroughAndLeavesTheFileAndTheLocksAsTheyWere) {
  const TempDir dir(fs::is_directory("/dev/shm") ? "/dev/shm" : "");  // fsync costs nothing there
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.Path("memory.ini");
  const std::string before = Populate(Encrypted(), path, 4);
  ASSERT_NE(before, "");
  // Each operation's call, made while allocations fail, tells whether what it handed back was
  // right; `done`, checked afterwards, whether the file is as it should be.
  struct Operation {
    std::string name;
    std::function<bool(CConfigFile&)> call;
    std::function<bool(CConfigFile&)> done = [](CConfigFile&) { return true; };
  };
  std::vector<Operation> operations;
  for (const Write& write : Writes()) {
    operations.push_back(
        {write.name, [&write](CConfigFile& f) { return write.call(f) == 0; }, write.done});
  }
  const std::vector<std::string> keys = {"k0", "k1", "k2", "k3"};
  const std::vector<std::string> sections = {"s", "t"};
  const std::string value = std::string(100, 'b');
  const std::string entry = "k1=" + value;
  operations.push_back({"ReadString", [&](CConfigFile& f) {
                          std::string read;
                          return f.ReadString("s", "k1", "", read) == 0 && read == value;
                        }});
  operations.push_back(
      {"ReadInteger", [](CConfigFile& f) { return f.ReadInteger("s", "k1", 5) == 0; }});
  operations.push_back({"ReadSection", [&](CConfigFile& f) {
                          std::vector<std::string> listed;
                          return f.ReadSection("s", listed) == 0 && listed == keys;
                        }});
  operations.push_back({"ReadSections", [&](CConfigFile& f) {
                          std::vector<std::string> listed;
                          return f.ReadSections(listed) == 0 && listed == sections;
                        }});
  operations.push_back({"ReadSectionValues", [&](CConfigFile& f) {
                          std::vector<std::string> entries;
                          return f.ReadSectionValues("s", entries) == 0 && entries.size() == 4 &&
                                 entries[1] == entry;
                        }});
  operations.push_back({"ValueExists", [](CConfigFile& f) { return f.ValueExists("s", "k2"); }});
  operations.push_back({"UpdateFile", [](CConfigFile& f) { return f.UpdateFile() == 0; }});

  for (const Operation& operation : operations) {
    SCOPED_TRACE(operation.name);
    int failures = 0;
    for (long n = 0; n < 100000; ++n) {
      ASSERT_TRUE(reliability::WriteFile(path, before));
      const auto file = Open(Encrypted(), path);
      const int descriptors = reliability::OpenDescriptors();
      bool threw = false;
      bool worked = false;
      t_allocationsLeft = n;
      try {
        worked = operation.call(*file);
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      t_allocationsLeft = -1;
      if (!threw) {
        EXPECT_TRUE(worked && operation.done(*file)) << "after " << n << " allocations";
        break;
      }
      ++failures;
      const std::string after = ReadFile(path);
      const bool whole = LockIsFree() && Unlocked(path) &&
                         reliability::OpenDescriptors() == descriptors && after == before &&
                         dir.OtherEntries("memory.ini").empty();
      if (!whole) {
        ADD_FAILURE() << "after allocation " << n << " failed: g_csConfigFile "
                      << (LockIsFree() ? "free" : "HELD") << ", file lock "
                      << (Unlocked(path) ? "free" : "HELD") << ", descriptors " << descriptors
                      << " -> " << reliability::OpenDescriptors() << ", file "
                      << (after == before ? "unchanged" : "CHANGED")
                      << ", other files: " << dir.OtherEntries("memory.ini").size();
        break;
      }
    }
    EXPECT_GT(failures, 0) << "no allocation to fail";
  }
}

#ifdef CONFIGFILE_CRYPTO_OPENSSL
// The cipher library out of memory, at each of its allocations in turn: an encrypted write
// must then fail and leave the file as it was, or work; never store something else.
TEST(ResourceFaultsCipher, CipherOutOfMemoryFailsEncryptedWritesWhole) {
  ASSERT_TRUE(g_cipherAllocatorInstalled);
#ifdef CONFIGFILE_SIV_GCRYPT
  ASSERT_TRUE(g_sivAllocatorInstalled);
#endif
  const TempDir dir(fs::is_directory("/dev/shm") ? "/dev/shm" : "");
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.Path("cipher.ini");
  const std::string before = Populate(true, path, 4);  // and derives the key, outside the faults
  ASSERT_NE(before, "");
  for (const Write& write : Writes()) {
    SCOPED_TRACE(write.name);
    int failures = 0;
    for (long n = 0; n < 100000; ++n) {
      ASSERT_TRUE(reliability::WriteFile(path, before));
      const auto file = Open(true, path);
      t_cipherAllocationFailed = false;
      t_cipherAllocationsUntilFailure = n;
      const long result = write.call(*file);
      t_cipherAllocationsUntilFailure = -1;
      if (!t_cipherAllocationFailed) {
        EXPECT_TRUE(result == 0 && write.done(*file)) << "after " << n << " cipher allocations";
        break;
      }
      ++failures;
      const bool whole = result == 1 && ReadFile(path) == before;
      if (!whole && !(result == 0 && write.done(*file))) {
        ADD_FAILURE() << "cipher allocation " << n << " failed: the write returned " << result
                      << " and the file "
                      << (ReadFile(path) == before
                              ? "is unchanged"
                              : "changed to:\n" + ReadFile(path).substr(0, 200));
        break;
      }
    }
    EXPECT_GT(failures, 0) << "no cipher allocation to fail";
  }
}
#endif

INSTANTIATE_TEST_SUITE_P(, ResourceFaults, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Encrypted" : "Plain"; });

}  // namespace
