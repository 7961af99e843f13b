// CConfigFile against a scripted profile store: which calls each operation makes, with which
// arguments, under the lock, and what it makes of the store's answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <future>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "configfile/ConfigFile.h"
#include "configfile/ConfigFileLock.h"
#include "store/ProfileStore.h"
#include "tests/support/FailingAllocation.h"
#include "tests/support/LockState.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::optional<std::string> Arg(const char* p) {
  return p ? std::optional<std::string>(p) : std::nullopt;
}

struct Call {
  std::string op;
  std::optional<std::string> section, key, text;  // text: the default or the value
  unsigned long size = 0;
  std::string file;
  bool locked = false;
};

// What the scripted store answers, and what it was asked.
struct Store {
  std::vector<Call> calls;
  std::string reply;         // bytes copied into a read buffer, zero bytes included
  unsigned long count = 0;   // the count a read returns
  unsigned int integer = 0;  // what the integer read returns
  int written = 1;           // what a write returns
#if !defined(_WIN32)
  int flushFd = -1;  // when set, every flush writes its path here
#endif
  // When set, the whole value, cut to each buffer as the store cuts it (to size - 1
  // characters), in place of `reply` and `count`.
  std::optional<std::string> whole;
  std::vector<std::string> listed;  // what a listing hands back
  bool listsName = false;           // what a lookup of a listed name answers
  // The stamps that ProfileChangeStamp gives in turn, the last one again and again.
  std::vector<std::uint64_t> stamps;
  std::size_t stampsGiven = 0;
  // How far ahead of its call each wait for a notice was to end.
  std::vector<std::chrono::steady_clock::duration> waits;
};

// `whole` as the store hands it back into a buffer of `size` bytes.
unsigned long CutToFit(const std::string& whole, char* buffer, unsigned long size) {
  const unsigned long count = std::min<unsigned long>(whole.size(), size - 1);
  std::memcpy(buffer, whole.data(), count);
  return count;
}
Store g_store;

}  // namespace

namespace store {

unsigned long GetPrivateProfileStringA(const char* section, const char* key,
                                       const char* defaultValue, char* buffer, unsigned long size,
                                       const char* fileName) {
  g_store.calls.push_back(
      {"get", Arg(section), Arg(key), Arg(defaultValue), size, fileName, !LockIsFree()});
  // The caller hands in a zero-filled buffer: the scripted bytes go over it.
  for (unsigned long i = 0; i < size; ++i) EXPECT_EQ(buffer[i], '\0') << "at " << i;
  if (g_store.whole) return CutToFit(*g_store.whole, buffer, size);
  std::memcpy(buffer, g_store.reply.data(), std::min<size_t>(g_store.reply.size(), size));
  return g_store.count;
}

unsigned int GetPrivateProfileIntA(const char* section, const char* key, int defaultValue,
                                   const char* fileName) {
  g_store.calls.push_back(
      {"int", Arg(section), Arg(key), std::to_string(defaultValue), 0, fileName, !LockIsFree()});
  return g_store.integer;
}

int WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                               const char* fileName) {
  g_store.calls.push_back(
      {"write", Arg(section), Arg(key), Arg(value), 0, fileName, !LockIsFree()});
#if !defined(_WIN32)
  if (!section && !key && !value && g_store.flushFd >= 0) {
    const std::string line = std::string(fileName) + "\n";
    EXPECT_EQ(write(g_store.flushFd, line.data(), line.size()), ssize_t(line.size()));
  }
#endif
  return g_store.written;
}

bool ListProfileNames(const char* section, const char* fileName, std::vector<std::string>& names) {
  g_store.calls.push_back(
      {"names", Arg(section), std::nullopt, std::nullopt, 0, fileName, !LockIsFree()});
  names = g_store.listed;
  return !names.empty();
}

void ListProfileEntries(const char* section, const char* fileName,
                        std::vector<std::string>& entries) {
  g_store.calls.push_back(
      {"entries", Arg(section), std::nullopt, std::nullopt, 0, fileName, !LockIsFree()});
  entries = g_store.listed;
}

bool ProfileListsName(const char* section, const char* key, const char* fileName) {
  g_store.calls.push_back(
      {"lists", Arg(section), Arg(key), std::nullopt, 0, fileName, !LockIsFree()});
  return g_store.listsName;
}

std::uint64_t ProfileChangeStamp(const char* fileName) {
  g_store.calls.push_back(
      {"stamp", std::nullopt, std::nullopt, std::nullopt, 0, fileName, !LockIsFree()});
  const std::size_t i = std::min(g_store.stampsGiven++, g_store.stamps.size() - 1);
  return g_store.stamps[i];
}

struct ChangeNotices::Watches {};

ChangeNotices::ChangeNotices(const char* fileName) {
  g_store.calls.push_back(
      {"notices", std::nullopt, std::nullopt, std::nullopt, 0, fileName, !LockIsFree()});
}

ChangeNotices::~ChangeNotices() = default;

// Waits as a system that sends no notice does.
void ChangeNotices::Await(std::chrono::steady_clock::time_point until) {
  g_store.calls.push_back(
      {"await", std::nullopt, std::nullopt, std::nullopt, 0, "", !LockIsFree()});
  g_store.waits.push_back(until - std::chrono::steady_clock::now());
  std::this_thread::sleep_until(until);
}

}  // namespace store

// The scripted store has no locks of its own that a fork would have to take.
void RegisterForkHandlers() {}

namespace {

class StoreCalls : public ::testing::Test {
 protected:
  void SetUp() override { g_store = Store(); }
  void TearDown() override { EXPECT_TRUE(LockIsFree()); }

  // Every call so far, each of which must have been made under the lock.
  std::vector<Call> Calls() {
    for (const Call& c : g_store.calls) EXPECT_TRUE(c.locked) << c.op << " made without the lock";
    return g_store.calls;
  }
};

const std::nullopt_t null = std::nullopt;

TEST_F(StoreCalls, SingleValueOperationsMakeOneCallWithTheirArguments) {
  CConfigFile f("dir/a.ini");
  std::string out;
  f.ReadString("s", "k", "d", out);
  f.ReadInteger("s", "k", -7);
  f.WriteString("s", "k", "v");
  f.DeleteKey("s", "k");
  f.EraseSection("s");
  f.UpdateFile();

  const auto calls = Calls();
  ASSERT_EQ(calls.size(), 6u);
  struct Expected {
    const char* op;
    std::optional<std::string> section, key, text;
    unsigned long size;
  } expected[] = {
      {"get", "s", "k", "d", 2048}, {"int", "s", "k", "-7", 0},    {"write", "s", "k", "v", 0},
      {"write", "s", "k", null, 0}, {"write", "s", null, null, 0}, {"write", null, null, null, 0},
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].op, expected[i].op);
    EXPECT_EQ(calls[i].section, expected[i].section);
    EXPECT_EQ(calls[i].key, expected[i].key);
    EXPECT_EQ(calls[i].text, expected[i].text);
    EXPECT_EQ(calls[i].size, expected[i].size);
    EXPECT_EQ(calls[i].file, "dir/a.ini");
  }
}

TEST_F(StoreCalls, EmptyNamesReachTheStoreAsEmptyNamesNeverAsNull) {
  CConfigFile f;
  std::string out;
  std::vector<std::string> list;
  f.ReadString("", "", "", out);
  f.WriteString("", "", "");
  f.DeleteKey("", "");
  f.EraseSection("");
  f.ReadSection("", list);

  const auto calls = Calls();
  ASSERT_EQ(calls.size(), 5u);
  for (const Call& c : calls) EXPECT_EQ(c.section, "") << c.op;
  for (int i : {0, 1, 2}) EXPECT_EQ(calls[i].key, "");
  EXPECT_EQ(calls[0].text, "");
  EXPECT_EQ(calls[1].text, "");
  EXPECT_EQ(calls[4].key, null);
  for (const Call& c : calls) EXPECT_EQ(c.file, "");
}

TEST_F(StoreCalls, NamesReachTheStoreUpToTheirFirstZeroByte) {
  CConfigFile f(std::string("a.ini\0b", 7));
  f.WriteString(std::string("s\0x", 3), std::string("k\0y", 3), std::string("v\0z", 3));
  const auto calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].section, "s");
  EXPECT_EQ(calls[0].key, "k");
  EXPECT_EQ(calls[0].text, "v");
  EXPECT_EQ(calls[0].file, "a.ini");
}

TEST_F(StoreCalls, ReadStringResultTellsWhetherAnyCharacterCameBack) {
  CConfigFile f("a.ini");
  std::string out = "stale";
  g_store.reply = std::string("value\0junk", 10);
  g_store.count = 5;
  EXPECT_EQ(f.ReadString("s", "k", "d", out), 0);
  EXPECT_EQ(out, "value");  // up to the first zero byte

  g_store.reply.clear();
  g_store.count = 0;
  out = "stale";
  EXPECT_EQ(f.ReadString("s", "k", "d", out), 1);
  EXPECT_EQ(out, "");  // replaced also when nothing came back
}

TEST_F(StoreCalls, WritesMapTheStoreResultToZeroOrOne) {
  CConfigFile f("a.ini");
  for (int stored : {1, 2, -1, 0}) {
    g_store.written = stored;
    const long expected = stored != 0 ? 0 : 1;
    EXPECT_EQ(f.WriteString("s", "k", "v"), expected) << stored;
    EXPECT_EQ(f.WriteInteger("s", "k", 1), expected) << stored;
    EXPECT_EQ(f.DeleteKey("s", "k"), expected) << stored;
    EXPECT_EQ(f.EraseSection("s"), expected) << stored;
    EXPECT_EQ(f.UpdateFile(), expected) << stored;
  }
  Calls();
}

TEST_F(StoreCalls, ReadIntegerReturnsTheStoreResultAsAnInt) {
  CConfigFile f("a.ini");
  g_store.integer = static_cast<unsigned int>(INT_MIN);
  EXPECT_EQ(f.ReadInteger("s", "k", 3), INT_MIN);
  g_store.integer = 42;
  EXPECT_EQ(f.ReadInteger("s", "k", 3), 42);
  Calls();
}

TEST_F(StoreCalls, WriteIntegerWritesDecimalText) {
  CConfigFile f("a.ini");
  const std::pair<int, const char*> cases[] = {
      {0, "0"}, {-1, "-1"}, {7, "7"}, {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"}};
  for (const auto& [value, text] : cases) {
    g_store.calls.clear();
    f.WriteInteger("s", "k", value);
    ASSERT_EQ(Calls().size(), 1u);
    EXPECT_EQ(g_store.calls[0].text, text);
  }
}

TEST_F(StoreCalls, ListingsHandBackTheStoresNamesWhole) {
  CConfigFile f("a.ini");
  std::vector<std::string> list = {"stale"};
  // An empty name is listed like any other.
  g_store.listed = {"a", "", "bb"};
  EXPECT_EQ(f.ReadSection("s", list), 0);
  EXPECT_THAT(list, ElementsAre("a", "", "bb"));
  EXPECT_EQ(f.ReadSections(list), 0);
  EXPECT_THAT(list, ElementsAre("a", "", "bb"));
  g_store.listed = {""};  // a section whose one key is ""
  EXPECT_EQ(f.ReadSections(list), 0);
  EXPECT_THAT(list, ElementsAre(""));

  const auto calls = Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].op, "names");
  EXPECT_EQ(calls[0].section, "s");
  EXPECT_EQ(calls[1].section, null);
  for (const Call& c : calls) EXPECT_EQ(c.file, "a.ini");
}

// On an object of the class itself, the composites ask the store once each, under the lock;
// a key name with a zero byte is no listed name, and needs no call.
TEST_F(StoreCalls, CompositesOfThePlainClassMakeOneStoreCall) {
  CConfigFile f("a.ini");
  g_store.listed = {"k=v", "K=", "e=a=b"};
  std::vector<std::string> entries = {"stale"};
  EXPECT_EQ(f.ReadSectionValues("s", entries), 0);
  EXPECT_EQ(entries, g_store.listed);
  g_store.listsName = true;
  EXPECT_TRUE(f.ValueExists("s", "k"));
  EXPECT_FALSE(f.ValueExists("s", std::string("k\0x", 3)));
  g_store.listsName = false;
  EXPECT_FALSE(f.ValueExists("s", " K "));

  const auto calls = Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].op, "entries");
  EXPECT_EQ(calls[0].section, "s");
  EXPECT_EQ(calls[1].op, "lists");
  EXPECT_EQ(calls[1].key, "k");
  EXPECT_EQ(calls[2].key, " K ");  // compared exactly by the store, not trimmed here
  for (const Call& c : calls) EXPECT_EQ(c.file, "a.ini");
}

// Derived, and overriding nothing.
class Trivial : public CConfigFile {
 public:
  using CConfigFile::CConfigFile;
};

// A class derived from CConfigFile gets the composites made of ReadSection and ReadString,
// a store call each, also when it overrides nothing, as the public header says: the plain
// class's single call is for objects of that very class.
TEST_F(StoreCalls, ATrivialSubclassGetsTheCompositesMadeOfReadSectionAndReadString) {
  Trivial f("a.ini");
  g_store.listed = {"k", "j"};
  g_store.listsName = true;
  std::vector<std::string> entries;
  EXPECT_EQ(f.ReadSectionValues("s", entries), 0);
  EXPECT_THAT(entries, ElementsAre("k=", "j="));
  EXPECT_TRUE(f.ValueExists("s", "j"));
  std::vector<std::string> asked;
  for (const Call& c : Calls()) asked.push_back(c.op + " " + c.key.value_or("(null)"));
  EXPECT_THAT(asked, ElementsAre("names (null)", "get k", "get j", "names (null)"));
}

std::vector<unsigned long> SizesAsked(const std::vector<Call>& calls) {
  std::vector<unsigned long> sizes;
  for (const Call& c : calls) sizes.push_back(c.size);
  return sizes;
}

TEST_F(StoreCalls, ReadStringAsksAgainUntilTheWholeValueFits) {
  const struct {
    std::size_t length;
    std::vector<unsigned long> sizes;
  } cases[] = {
      {2046, {2048}},        // fits: one call, as always
      {2047, {2048, 4096}},  // fills the buffer: the store may have cut it
      {5000, {2048, 4096, 8192}},
      {70000, {2048, 4096, 8192, 16384, 32768, 65536, 131072}},
  };
  CConfigFile f("a.ini");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    g_store.calls.clear();
    std::string value(c.length, 'v');
    value.back() = '!';
    g_store.whole = value;
    std::string out = "stale";
    EXPECT_EQ(f.ReadString("s", "k", "d", out), 0);
    EXPECT_EQ(out, value);
    const auto calls = Calls();
    EXPECT_EQ(SizesAsked(calls), c.sizes);
    for (const Call& call : calls) EXPECT_EQ(call.key, "k");
  }
}

TEST_F(StoreCalls, EmptyListingsEmptyTheListAndGiveTheirResults) {
  CConfigFile f("a.ini");
  std::vector<std::string> list = {"stale"};
  EXPECT_EQ(f.ReadSection("s", list), 0);
  EXPECT_THAT(list, IsEmpty());
  list = {"stale"};
  EXPECT_EQ(f.ReadSections(list), 1);
  EXPECT_THAT(list, IsEmpty());
  list = {"stale"};
  EXPECT_EQ(f.ReadSectionValues("s", list), 0);
  EXPECT_THAT(list, IsEmpty());
  EXPECT_FALSE(f.SectionExists("s"));
  EXPECT_FALSE(f.ValueExists("s", "k"));
  Calls();
}

TEST_F(StoreCalls, DestructionFlushesThePathItHoldsThen) {
  {
    CConfigFile f("first.ini");
    f.Initialize("second.ini");
    CConfigFile g;  // never had a path
    CConfigFile copy(f);
    CConfigFile assigned("third.ini");
    assigned = f;
    EXPECT_THAT(g_store.calls, IsEmpty()) << "Initialize, copy and assignment make no call";
  }
  const auto calls = Calls();
  std::vector<std::string> flushed;
  for (const Call& c : calls) {
    EXPECT_EQ(c.section, null);
    EXPECT_EQ(c.key, null);
    EXPECT_EQ(c.text, null);
    flushed.push_back(c.file);
  }
  EXPECT_THAT(flushed, ElementsAre("second.ini", "second.ini", "", "second.ini"));
}

TEST_F(StoreCalls, DestructionCompletesWhenTheFlushFails) {
  g_store.written = 0;
  { CConfigFile f("a.ini"); }
  EXPECT_EQ(Calls().size(), 1u);
}

// Overrides the two operations that the composite ones are built on.
class Recording : public CConfigFile {
 public:
  using CConfigFile::CConfigFile;
  std::vector<std::string> seen;
  long ReadSection(std::string s, std::vector<std::string>& keys) override {
    seen.push_back("ReadSection " + s);
    keys = {"a", "B", "a=b"};
    return 0;
  }
  long ReadString(std::string s, std::string k, std::string d, std::string& out) override {
    seen.push_back("ReadString " + s + " " + k + " [" + d + "]");
    out = k == "B" ? "" : "v=" + k;
    return out.empty() ? 1 : 0;
  }
  long WriteString(std::string s, std::string k, std::string v) override {
    seen.push_back("WriteString " + s + " " + k + " " + v);
    return 0;
  }
};

TEST_F(StoreCalls, CompositeOperationsGoThroughTheVirtualTable) {
  Recording r("a.ini");
  CConfigFile& f = r;
  std::vector<std::string> entries = {"stale"};
  EXPECT_EQ(f.ReadSectionValues("s", entries), 0);
  EXPECT_THAT(entries, ElementsAre("a=v=a", "B=", "a=b=v=a=b"));
  EXPECT_TRUE(f.ValueExists("s", "B"));
  EXPECT_FALSE(f.ValueExists("s", "b"));  // exact, case counts
  EXPECT_TRUE(f.SectionExists("s"));
  EXPECT_EQ(f.WriteInteger("s", "n", -2147483647 - 1), 0);
  EXPECT_THAT(r.seen, ElementsAre("ReadSection s", "ReadString s a []", "ReadString s B []",
                                  "ReadString s a=b []", "ReadSection s", "ReadSection s",
                                  "ReadSection s", "WriteString s n -2147483648"));
  EXPECT_THAT(g_store.calls, IsEmpty());
}

using failing_allocation::t_allocationsLeft;

TEST_F(StoreCalls, OutOfMemoryPassesThroughWithTheLockReleased) {
  CConfigFile f("a.ini");
  // Long names, so that every listed name takes memory of its own.
  const std::string name(100, 'n');
  g_store.listed = {name, name, name};
  bool failedInsideTheLock = false;
  for (long n = 0; n < 12; ++n) {
    std::vector<std::string> list;
    g_store.calls.clear();
    t_allocationsLeft = n;
    try {
      f.ReadSection("s", list);
      t_allocationsLeft = -1;
      EXPECT_EQ(list.size(), 3u);
      break;
    } catch (const std::bad_alloc&) {
      t_allocationsLeft = -1;
      failedInsideTheLock |= !g_store.calls.empty();
      EXPECT_TRUE(LockIsFree()) << "after failing allocation " << n;
    }
  }
  EXPECT_TRUE(failedInsideTheLock) << "no failure struck while the names were copied";
}

// The exiting process reports its flush through a pipe from a forked child.
#if !defined(_WIN32)
TEST(LockLifetime, AnObjectDestroyedAtProcessExitStillFlushes) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    g_store = Store();
    g_store.flushFd = fds[1];
    static CConfigFile late("late.ini");  // destroyed among the exit handlers
    std::exit(0);
  }
  close(fds[1]);
  char buf[64] = {};
  ssize_t n, total = 0;
  while ((n = read(fds[0], buf + total, sizeof buf - 1 - total)) > 0) total += n;
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_STREQ(buf, "late.ini\n");
}
#endif

// The notices are armed before each look at the stamp, which is taken under the lock; the
// wait between looks holds no lock, and looks again at least every kChangeCheckInterval.
TEST_F(StoreCalls, WaitForChangeLooksUnderTheLockAndWaitsWithoutIt) {
  const struct {
    const char* name;
    std::vector<std::uint64_t> stamps;
    long timeoutMs;
    long result;
    std::size_t looks;
  } cases[] = {
      {"changed already", {2}, 1000, 0, 1},
      {"changes at the third look", {1, 1, 7}, 1000, 0, 3},
      {"no end to the wait", {1, 1, 1, 1, 0}, -1, 0, 5},
      {"a timeout of 0 looks once", {1}, 0, 1, 1},
      {"the timeout runs out", {1}, 120, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_store = Store();
    g_store.stamps = c.stamps;
    CConfigFile file("watched.ini");
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(file.WaitForChange(1, c.timeoutMs), c.result);
    const auto waited = std::chrono::steady_clock::now() - began;
    std::size_t looks = 0;
    for (std::size_t i = 0; i < g_store.calls.size(); ++i) {
      const Call& call = g_store.calls[i];
      if (call.op == "stamp") {
        ++looks;
        EXPECT_TRUE(call.locked);
        ASSERT_GT(i, 0u);
        EXPECT_EQ(g_store.calls[i - 1].op, "notices");  // armed right before the look
        EXPECT_EQ(call.file, "watched.ini");
      } else if (call.op == "await") {
        EXPECT_FALSE(call.locked);
      }
    }
    if (c.looks != 0) {
      EXPECT_EQ(looks, c.looks);
    } else {
      // The timeout ran out, not sooner, in waits of at most the interval each.
      EXPECT_GE(waited, std::chrono::milliseconds(c.timeoutMs));
    }
    for (const auto& wait : g_store.waits) EXPECT_LE(wait, store::kChangeCheckInterval);
  }
  g_store = Store();
}

}  // namespace
