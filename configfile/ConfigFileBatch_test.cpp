// CConfigFileBatch: a batch leaves the file as the same calls one by one leave it, on plain
// and encrypted files, in one write, all of it or nothing, and loses no write of another
// thread made meanwhile.
#include "configfile/ConfigFileBatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "configfile/ConfigFile.h"
#include "cryptconfigfile/CryptConfigFile.h"
#include "tests/support/TestFiles.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// How many regular files this process synced: each write of the store syncs the bytes that
// take the file's place once. fsync is taken over from the C library for the test program.
std::atomic<int> g_syncedFiles{0};

extern "C" int fsync(int fd) {
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) ++g_syncedFiles;
  return static_cast<int>(syscall(SYS_fsync, fd));
}
#endif

namespace {

using test_files::ReadFile;
using test_files::WriteFile;

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

// One edit, as the batch and the object's own call take it.
struct Edit {
  enum Kind { kSet, kSetInteger, kSetBool, kSetInteger64, kSetDouble, kDelete, kErase } kind;
  std::string section, key, value;
};

// Makes `edit` through the object's call, or adds it to `batch`; the result either gives.
long Make(CConfigFile& file, const Edit& edit) {
  switch (edit.kind) {
    case Edit::kSet:
      return file.WriteString(edit.section, edit.key, edit.value);
    case Edit::kSetInteger:
      return file.WriteInteger(edit.section, edit.key, std::stoi(edit.value));
    case Edit::kSetBool:
      return file.WriteBool(edit.section, edit.key, edit.value == "true");
    case Edit::kSetInteger64:
      return file.WriteInteger64(edit.section, edit.key, std::stoll(edit.value));
    case Edit::kSetDouble:
      return file.WriteDouble(edit.section, edit.key, std::stod(edit.value));
    case Edit::kDelete:
      return file.DeleteKey(edit.section, edit.key);
    case Edit::kErase:
      return file.EraseSection(edit.section);
  }
  return 1;
}
long Add(CConfigFileBatch& batch, const Edit& edit) {
  switch (edit.kind) {
    case Edit::kSet:
      return batch.WriteString(edit.section, edit.key, edit.value);
    case Edit::kSetInteger:
      return batch.WriteInteger(edit.section, edit.key, std::stoi(edit.value));
    case Edit::kSetBool:
      return batch.WriteBool(edit.section, edit.key, edit.value == "true");
    case Edit::kSetInteger64:
      return batch.WriteInteger64(edit.section, edit.key, std::stoll(edit.value));
    case Edit::kSetDouble:
      return batch.WriteDouble(edit.section, edit.key, std::stod(edit.value));
    case Edit::kDelete:
      return batch.DeleteKey(edit.section, edit.key);
    case Edit::kErase:
      return batch.EraseSection(edit.section);
  }
  return 1;
}

Edit Set(std::string section, std::string key, std::string value) {
  return {Edit::kSet, std::move(section), std::move(key), std::move(value)};
}
Edit Delete(std::string section, std::string key) {
  return {Edit::kDelete, std::move(section), std::move(key), {}};
}
Edit Erase(std::string section) { return {Edit::kErase, std::move(section), {}, {}}; }

// `count` set-values in a row, past the length from which a batch makes them in one pass.
std::vector<Edit> ManySets(const std::string& section, int count) {
  std::vector<Edit> edits;
  for (int i = 0; i < count; ++i) {
    edits.push_back(
        Set(i % 3 == 0 ? section : "other", "k" + std::to_string(i % 7), std::to_string(i)));
  }
  return edits;
}

std::vector<Edit> Joined(std::vector<std::vector<Edit>> parts) {
  std::vector<Edit> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class ConfigFileBatchTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_dir.ok()); }
  std::string Path(const std::string& name) const { return m_dir.Path(name); }

  // The bytes that `edits` leave of `document` (none: no file), made through `make` on the
  // object that `open` gives for a file of its own.
  template <typename Open>
  std::string Through(const char* name, const std::string* document, const std::vector<Edit>& edits,
                      Open open, bool batched) {
    const std::string path = Path(name);
    if (document != nullptr) {
      EXPECT_TRUE(WriteFile(path, *document));
    }
    auto file = open(path);
    if (batched) {
      CConfigFileBatch batch(file);
      for (const Edit& edit : edits) EXPECT_EQ(Add(batch, edit), 0);
      EXPECT_EQ(batch.Commit(), 0);
    } else {
      for (const Edit& edit : edits) EXPECT_EQ(Make(file, edit), 0);
    }
    return ReadFile(path);
  }

  test_files::TempDir m_dir;
};

struct Case {
  const char* name;
  const char* document;  // null: no file
  std::vector<Edit> edits;
};

std::vector<Case> Cases() {
  return {
      {"a new file", nullptr, {Set("s", "k", "1"), Set("t", "x", " spaced "), Set("s", "j", "2")}},
      {"updates in place, new keys after the last, comments and blanks kept",
       "; head\n[s]\nk = old \n\n; tail\n[t]\nx=1\n",
       {Set("s", "k", "new"), Set("s", "n", "1"), Set("t", "y", "\"q\""), Set("u", "z", "")}},
      {"CRLF, names matched without regard to case",
       "[S]\r\nK=1\r\n[t]\r\nx=1\r\n",
       {Set("s", "k", "2"), Delete("T", "X"), Set("t", "y", "3")}},
      {"removals of what the batch itself added",
       "[s]\nk=1\n",
       {Set("n", "a", "1"), Set("s", "b", "2"), Delete("s", "b"), Erase("n"), Set("s", "c", "3")}},
      {"a section erased and made again goes to the end",
       "[s]\nk=1\n; heads t\n[t]\nx=1\n",
       {Erase("s"), Set("s", "k", "2"), Delete("t", "missing"), Erase("missing")}},
      {"repeated keys: a removal uncovers the next",
       "[s]\nk=1\nk=2\n",
       {Delete("s", "k"), Set("s", "k", "3"), Delete("s", "k"), Delete("s", "k")}},
      {"integers and the typed values",
       "",
       {{Edit::kSetInteger, "s", "n", "-2147483648"},
        {Edit::kSetInteger, "s", "m", "7"},
        {Edit::kSetBool, "s", "b", "true"},
        {Edit::kSetBool, "s", "c", "false"},
        {Edit::kSetInteger64, "s", "big", "-9223372036854775807"},
        {Edit::kSetDouble, "s", "d", "0.1"},
        {Edit::kSetDouble, "s", "e", "-2.5e-300"}}},
      {"a long run of set-values between removals", "[s]\nk1=x\n[other]\nk2=y\n",
       Joined({{Delete("s", "k1")},
               ManySets("s", 30),
               {Erase("other")},
               ManySets("s", 9),
               {Delete("s", "k0")},
               ManySets("new", 12)})},
      {"edits that change nothing",
       "[s]\nk=1\n",
       {Set("s", "k", "1"), Delete("s", "x"), Erase("y")}},
      {"only removals of a missing file", nullptr, {Delete("s", "k"), Erase("t")}},
  };
}

TEST_F(ConfigFileBatchTest, LeavesThePlainFileAsTheSingleCallsLeaveIt) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::string document = c.document != nullptr ? c.document : "";
    const std::string* given = c.document != nullptr ? &document : nullptr;
    const auto open = [](const std::string& path) { return CConfigFile(path); };
    const std::string single = Through("single.ini", given, c.edits, open, false);
    const bool created = Exists(Path("single.ini"));
    EXPECT_EQ(Through("batch.ini", given, c.edits, open, true), single);
    EXPECT_EQ(Exists(Path("batch.ini")), created);
    std::remove(Path("single.ini").c_str());
    std::remove(Path("batch.ini").c_str());
  }
}

// Enciphering is deterministic: the same texts in the same places give the same bytes. A
// CCryptConfigFile passed as a CConfigFile& is written as what it is.
TEST_F(ConfigFileBatchTest, LeavesTheEncryptedFileAsTheSingleCallsLeaveIt) {
  const std::vector<Edit> edits =
      Joined({{Set("s", "k", "secret"), Set("S", "k", "other case, other section")},
              ManySets("s", 10),
              {Delete("s", "k1"), Erase("other"), Set("t", "x", "1")}});
  const auto open = [](const std::string& path) { return CCryptConfigFile(path, "password"); };
  const std::string single = Through("single.ini", nullptr, edits, open, false);
  EXPECT_EQ(Through("batch.ini", nullptr, edits, open, true), single);
  EXPECT_EQ(single.find("secret"), std::string::npos);

  CCryptConfigFile crypt(Path("base.ini"), "password");
  CConfigFile& base = crypt;
  CConfigFileBatch batch(base);
  ASSERT_EQ(batch.WriteString("s", "k", "secret"), 0);
  ASSERT_EQ(batch.Commit(), 0);
  std::string value;
  crypt.ReadString("s", "k", "", value);
  EXPECT_EQ(value, "secret");
  EXPECT_EQ(ReadFile(Path("base.ini")).find("secret"), std::string::npos);
}

// Random documents and edits, against the single calls: each batch holds runs of set-values
// both shorter and longer than the one from which they are made in one pass.
TEST_F(ConfigFileBatchTest, AgreesWithTheSingleCallsOnRandomEdits) {
  std::mt19937 random(29);
  const std::vector<std::string> lines = {"[s]",     "[S]", "[t]", " [ u ] ", "[]", "k=1", "K = 2",
                                          "j=\"q\"", "; c", "",    "bare",    "x=", "=e"};
  const std::vector<std::string> sections = {"s", "t", "u", "", "new"};
  const std::vector<std::string> keys = {"k", "K", "j", "x", "bare", "n"};
  const std::vector<std::string> values = {"1", "", " sp ", "\"q\"", "v"};
  const auto pick = [&](const std::vector<std::string>& from) {
    return from[random() % from.size()];
  };
#if defined(_WIN32)
  const int rounds = 40;  // each single call is a rewrite through the system
#else
  const int rounds = 200;
#endif
  for (int round = 0; round < rounds; ++round) {
    std::string document;
    const char* breaks[] = {"\n", "\r\n"};
    const char* lineBreak = breaks[random() % 2];
    for (int i = random() % 12; i > 0; --i) document += pick(lines) + lineBreak;
    std::vector<Edit> edits;
    for (int i = 3 + random() % 30; i > 0; --i) {
      const unsigned kind = random() % 10;
      if (kind < 7) {
        edits.push_back(Set(pick(sections), pick(keys), pick(values)));
      } else if (kind < 9) {
        edits.push_back(Delete(pick(sections), pick(keys)));
      } else {
        edits.push_back(Erase(pick(sections)));
      }
    }
    SCOPED_TRACE("round " + std::to_string(round) + ", document:\n" + document);
    const auto open = [](const std::string& path) { return CConfigFile(path); };
    const std::string single = Through("single.ini", &document, edits, open, false);
    ASSERT_EQ(Through("batch.ini", &document, edits, open, true), single);
  }
}

TEST_F(ConfigFileBatchTest, ARefusedEditWritesNothingOfTheBatch) {
  const std::string path = Path("refused.ini");
  const std::string before = "[s]\nk=1\n";
  ASSERT_TRUE(WriteFile(path, before));
  CConfigFile file(path);
  CConfigFileBatch batch(file);
  EXPECT_EQ(batch.WriteString("s", "k", "2"), 0);
  // Cases that no file can hold so that they read back as given.
  EXPECT_EQ(batch.WriteString("s", "line\nbreak", "x"), 1);
  EXPECT_EQ(batch.WriteString("s", "a=b", "x"), 1);
  EXPECT_EQ(batch.WriteString("s", "v", "two\nlines"), 1);
  EXPECT_EQ(batch.EraseSection("t"), 0);
  EXPECT_EQ(batch.Commit(), 1);
  EXPECT_EQ(ReadFile(path), before);
  // The batch is empty again, and takes new edits.
  EXPECT_EQ(batch.WriteString("s", "k", "3"), 0);
  EXPECT_EQ(batch.Commit(), 0);
  EXPECT_EQ(file.ReadInteger("s", "k", 0), 3);
  EXPECT_EQ(batch.Commit(), 0);  // nothing to do
}

TEST_F(ConfigFileBatchTest, AFileThatCannotBeWrittenKeepsEveryByte) {
  CConfigFile missingDirectory(Path("no/such/dir.ini"));
  CConfigFileBatch batch(missingDirectory);
  EXPECT_EQ(batch.WriteString("s", "k", "1"), 0);
  EXPECT_EQ(batch.Commit(), 1);
  CConfigFile noPath("");
  CConfigFileBatch none(noPath);
  EXPECT_EQ(none.DeleteKey("s", "k"), 0);
  EXPECT_EQ(none.Commit(), 1);
}

#if defined(_WIN32)
// Windows makes the edits one call at a time: where a later one fails, the file gets back
// the bytes from before the first, and Windows' own cache of it reads them.
TEST_F(ConfigFileBatchTest, OnWindowsAFailedEditPutsTheFileBack) {
  const std::string path = Path("back.ini");
  CConfigFile file(path);
  ASSERT_EQ(file.WriteString("s", "k", "1"), 0);
  const std::string before = ReadFile(path);
  CConfigFileBatch batch(file);
  EXPECT_EQ(batch.WriteString("s", "k", "2"), 0);
  EXPECT_EQ(batch.WriteString("s", "n", "new"), 0);
  // Longer than the system's calls carry: refused by the write itself.
  EXPECT_EQ(batch.WriteString("s", "long", std::string(40000, 'x')), 0);
  EXPECT_EQ(batch.Commit(), 1);
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_EQ(file.ReadInteger("s", "k", 0), 1);
  EXPECT_FALSE(file.ValueExists("s", "n"));
}
#else
TEST_F(ConfigFileBatchTest, MakesItsEditsInOneWrite) {
  const std::string path = Path("once.ini");
  CConfigFile file(path);
  ASSERT_EQ(file.WriteString("s", "k", "0"), 0);
  CConfigFileBatch batch(file);
  for (int i = 0; i < 50; ++i) batch.WriteInteger("s", "k" + std::to_string(i), i);
  batch.DeleteKey("s", "k");
  g_syncedFiles = 0;
  ASSERT_EQ(batch.Commit(), 0);
  EXPECT_EQ(g_syncedFiles, 1);
  EXPECT_EQ(file.ReadInteger("s", "k49", 0), 49);
  EXPECT_FALSE(file.ValueExists("s", "k"));
}
#endif

// Batches of several threads and single writes of others, on one file, all at once: each
// commit re-reads the file under its lock, so none loses what another wrote meanwhile.
TEST_F(ConfigFileBatchTest, LosesNoWriteOfAnotherThread) {
  const std::string path = Path("shared.ini");
  constexpr int kThreads = 4, kRounds = 10, kKeys = 5;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      CConfigFile file(path);
      for (int round = 0; round < kRounds; ++round) {
        const std::string section = "t" + std::to_string(t);
        if (t % 2 == 0) {
          CConfigFileBatch batch(file);
          for (int k = 0; k < kKeys; ++k) {
            batch.WriteInteger(section, "r" + std::to_string(round) + "k" + std::to_string(k), k);
          }
          EXPECT_EQ(batch.Commit(), 0);
        } else {
          EXPECT_EQ(file.WriteInteger(section, "r" + std::to_string(round), round), 0);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  CConfigFile file(path);
  for (int t = 0; t < kThreads; ++t) {
    std::vector<std::string> keys;
    file.ReadSection("t" + std::to_string(t), keys);
    EXPECT_EQ(keys.size(), static_cast<std::size_t>(t % 2 == 0 ? kRounds * kKeys : kRounds));
  }
}

}  // namespace
