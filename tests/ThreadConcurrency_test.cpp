// Many threads on many objects of both classes, on one file and on several, mixing writes of
// distinct keys, reads, listings and removals. Each thread sees its own work at once, and
// afterwards every file holds exactly the entries that were written and not removed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "configfile/ConfigFile.h"
#include "cryptconfigfile/CryptConfigFile.h"
#include "tests/support/TestFiles.h"

namespace {

using test_files::TempDir;
using ::testing::Contains;
using ::testing::IsSupersetOf;
using ::testing::Not;

constexpr int kThreads = 8;
constexpr int kRounds = 30;
constexpr int kGroups = 3;  // thread t also writes to file "group<t % kGroups>.ini"
constexpr char kPassword[] = "thread concurrency";
constexpr char kMissing[] = "\x01missing";

bool Encrypted(int t) { return t % 2 == 1; }

std::unique_ptr<CConfigFile> Open(int t, const std::string& path) {
  if (Encrypted(t)) return std::make_unique<CCryptConfigFile>(path, kPassword);
  return std::make_unique<CConfigFile>(path);
}

// Thread t's round j writes key Key(t, j) into section Section(j), which all threads share;
// a round that is a multiple of 5 removes the key of two rounds before.
std::string Section(int j) { return j % 2 ? "odd" : "even"; }
std::string Key(int t, int j) { return "t" + std::to_string(t) + "k" + std::to_string(j); }
std::string Value(int t, int j, const std::string& file) {
  return file + " " + std::to_string(t) + "/" + std::to_string(j);
}
bool Removed(int j) { return j + 2 < kRounds && (j + 2) % 5 == 0; }

// The keys of thread t in `section` after all its rounds, in the order it wrote them.
std::vector<std::string> Expected(int t, const std::string& section) {
  std::vector<std::string> keys;
  for (int j = 0; j < kRounds; ++j) {
    if (Section(j) == section && !Removed(j)) keys.push_back(Key(t, j));
  }
  return keys;
}

std::vector<std::string> KeysOf(int t, const std::vector<std::string>& keys) {
  std::vector<std::string> own;
  for (const std::string& key : keys) {
    if (key.rfind("t" + std::to_string(t) + "k", 0) == 0) own.push_back(key);
  }
  return own;
}

// One thread's work on one file. Every check is on what only this thread writes, so each
// holds whatever the other threads do meanwhile.
void Work(int t, const std::string& path) {
  const std::string name = path.substr(path.rfind('/') + 1);
  std::unique_ptr<CConfigFile> file = Open(t, path);
  std::vector<std::string> written[2];  // by section: even, odd
  for (int j = 0; j < kRounds; ++j) {
    SCOPED_TRACE(name + " thread " + std::to_string(t) + " round " + std::to_string(j));
    if (j % 7 == 6) file = Open(t, path);  // a fresh object now and then
    const std::string section = Section(j);
    ASSERT_EQ(file->WriteString(section, Key(t, j), Value(t, j, name)), 0);
    written[j % 2].push_back(Key(t, j));
    std::string value;
    EXPECT_EQ(file->ReadString(section, Key(t, j), kMissing, value), 0);
    EXPECT_EQ(value, Value(t, j, name));
    if (j % 5 == 0 && j >= 2) {
      ASSERT_EQ(file->DeleteKey(Section(j - 2), Key(t, j - 2)), 0);
      auto& list = written[(j - 2) % 2];
      list.erase(std::find(list.begin(), list.end(), Key(t, j - 2)));
      EXPECT_FALSE(file->ValueExists(Section(j - 2), Key(t, j - 2)));
    }
    if (j % 3 == 0) {
      std::vector<std::string> keys;
      EXPECT_EQ(file->ReadSection(section, keys), 0);
      EXPECT_EQ(KeysOf(t, keys), written[j % 2]);
      std::vector<std::string> entries;
      EXPECT_EQ(file->ReadSectionValues(section, entries), 0);
      EXPECT_THAT(entries, Contains(Key(t, j) + "=" + Value(t, j, name)));
    }
    if (j % 4 == 0) {
      // A section of this thread's own, filled and erased again.
      const std::string scratch = "scratch" + std::to_string(t);
      std::unique_ptr<CConfigFile> copy;  // through a copy of the object
      if (Encrypted(t))
        copy = std::make_unique<CCryptConfigFile>(static_cast<CCryptConfigFile&>(*file));
      else
        copy = std::make_unique<CConfigFile>(*file);
      ASSERT_EQ(copy->WriteInteger(scratch, "n", j), 0);
      EXPECT_EQ(file->ReadInteger(scratch, "n", -1), j);
      EXPECT_TRUE(file->SectionExists(scratch));
      ASSERT_EQ(copy->EraseSection(scratch), 0);
      EXPECT_FALSE(file->SectionExists(scratch));
      std::vector<std::string> sections;
      file->ReadSections(sections);
      EXPECT_THAT(sections, IsSupersetOf({std::string("even")}));
      EXPECT_THAT(sections, Not(Contains(scratch)));
    }
  }
}

TEST(ThreadConcurrency, ThreadsOnObjectsOfBothClassesLoseNothingOnOneFileAndOnSeveral) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string shared = dir.Path("shared.ini");
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Work(t, shared);
      Work(t, dir.Path("group" + std::to_string(t % kGroups) + ".ini"));
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::vector<std::string> paths = {shared};
  for (int g = 0; g < kGroups; ++g) paths.push_back(dir.Path("group" + std::to_string(g) + ".ini"));
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const std::string name = path.substr(path.rfind('/') + 1);
    std::set<bool> classes;  // which classes wrote to this file
    for (const bool encrypted : {false, true}) {
      const std::unique_ptr<CConfigFile> file = Open(encrypted ? 1 : 0, path);
      for (const std::string section : {"even", "odd"}) {
        std::vector<std::string> keys;
        file->ReadSection(section, keys);
        size_t expected = 0;
        for (int t = 0; t < kThreads; ++t) {
          const bool wroteHere =
              path == shared || dir.Path("group" + std::to_string(t % kGroups) + ".ini") == path;
          if (Encrypted(t) != encrypted || !wroteHere) continue;
          classes.insert(encrypted);
          EXPECT_EQ(KeysOf(t, keys), Expected(t, section))
              << "thread " << t << ", section " << section;
          expected += Expected(t, section).size();
          for (int j = 0; j < kRounds; ++j) {
            std::string value;
            file->ReadString(Section(j), Key(t, j), kMissing, value);
            EXPECT_EQ(value, Removed(j) ? kMissing : Value(t, j, name)) << Key(t, j);
          }
        }
        EXPECT_EQ(keys.size(), expected) << "nothing else in section " << section;
      }
    }
    // Two sections per class that wrote here, the encrypted ones under names the plain class
    // sees as cipher text; the scratch sections are gone.
    std::vector<std::string> sections;
    CConfigFile(path).ReadSections(sections);
    EXPECT_EQ(sections.size(), 2 * classes.size());
  }
}

}  // namespace
