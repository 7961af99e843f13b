// The thread's last outcome (configfile/ConfigFileError.h): what each call of both classes
// sets, success included, on real files.
#include "configfile/ConfigFileError.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "configfile/ConfigFile.h"
#include "configfile/ConfigFileBatch.h"
#include "cryptconfigfile/CryptConfigFile.h"
#include "tests/support/TestFiles.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/Reliability.h"
#endif

namespace {

// One key with a value and one with an empty value: reading "empty" must succeed, while a key that
// is not there gives the default and CONFIGFILE_NOT_FOUND.
constexpr char kFile[] = "[S]\nk=v\nempty=\n";

// Gives each test a fresh temporary directory with its own f.ini, so edits made by one test never
// reach another.
class ConfigFileErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test works on a directory
    // or file that was not made.
    ASSERT_TRUE(m_dir.ok());
    ASSERT_TRUE(test_files::WriteFile(Path("f.ini"), kFile));
  }
  std::string Path(const std::string& name) const { return m_dir.Path(name); }

  test_files::TempDir m_dir;
};

// One call, with the result it gives and the outcome it leaves.
struct Case {
  const char* name;
  // Gets the object shared by all cases of a run; a case about another path ignores it and uses an
  // object of its own.
  std::function<long(CConfigFile& file)> call;
  // What the lambda returns, which is not always a status: some cases turn a comparison into 0 or
  // 1, and one returns the number of keys listed.
  long result;
  ConfigFileError error;
  // Looked up with find, which gives 0 for an empty string: a case with "" therefore checks the
  // code alone and accepts any wording.
  const char* text;  // a part of the outcome's text
};

// Drops the result of ReadString, as the callers judge by the value and by the outcome left
// behind. Getting "default" back means that no value was read, which holds only while no test
// stores that word.
std::string Read(CConfigFile& file, const char* section, const char* key) {
  std::string value;
  file.ReadString(section, key, "default", value);
  return value;
}

// Each case starts after a call that failed (refused before any file work): success too is
// set.
void ExpectOutcomes(CConfigFile& file, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The key name is refused for its line break. The temporary is destroyed at the end of this
    // statement, so its flush has already run when the next line looks at the outcome.
    CConfigFile("unused.ini").WriteString("S", "line\nbreak", "v");
    // Proves that a failure stands before the case runs; otherwise a call that sets nothing on
    // success could pass on an old CONFIGFILE_OK. A failure here leaves this helper and skips the
    // remaining cases.
    ASSERT_EQ(ConfigFileLastError(), CONFIGFILE_NOT_STORABLE);
    EXPECT_EQ(c.call(file), c.result);
    EXPECT_EQ(ConfigFileLastError(), c.error);
    EXPECT_NE(ConfigFileLastErrorText().find(c.text), std::string::npos)
        << ConfigFileLastErrorText();
  }
}

TEST_F(ConfigFileErrorTest, EachCallOfAPlainFileTellsWhyItFailedOrThatItSucceeded) {
  const std::string missing = Path("missing.ini");
  const std::string noDirectory = Path("no/such/dir/f.ini");
  // Builds a case that reads through a new object on the given path and returns 1 when the default
  // came back. The inner lambda captures by copy because the path is often a temporary that is
  // gone before the case runs. Its object is destroyed before the outcome is checked, so the flush
  // on destruction must leave that outcome alone.
  const auto readOn = [](const std::string& path, const char* section, const char* key) {
    return [=](CConfigFile&) -> long {
      CConfigFile other(path);
      return Read(other, section, key) == "default" ? 1 : 0;
    };
  };
  CConfigFile file(Path("f.ini"));
  // The cases run in this order on one file and build on each other: "k2" is written by one,
  // removed by a later one, and must be gone when the keys are counted.
  ExpectOutcomes(
      file,
      {
          {"a value read", [](CConfigFile& f) -> long { return Read(f, "S", "k") == "v" ? 0 : 1; },
           0, CONFIGFILE_OK, "done"},
          {"an empty value read",
           [](CConfigFile& f) -> long { return Read(f, "S", "empty").empty() ? 0 : 1; }, 0,
           CONFIGFILE_OK, "done"},
          {"a missing key", readOn(Path("f.ini"), "S", "none"), 1, CONFIGFILE_NOT_FOUND,
           "no key of that name"},
          {"a missing section", readOn(Path("f.ini"), "T", "k"), 1, CONFIGFILE_NOT_FOUND,
           "no section of that name"},
          {"a missing file", readOn(missing, "S", "k"), 1, CONFIGFILE_NOT_FOUND,
           "the file does not exist"},
          {"an empty path", readOn("", "S", "k"), 1, CONFIGFILE_NOT_FOUND, "the path is empty"},
          {"an integer of a missing key",
           [](CConfigFile& f) -> long { return f.ReadInteger("S", "none", 7) == 7 ? 1 : 0; }, 1,
           CONFIGFILE_NOT_FOUND, "no key of that name"},
          {"a write", [](CConfigFile& f) { return f.WriteString("S", "k2", "w"); }, 0,
           CONFIGFILE_OK, "done"},
          {"a value with a line break",
           [](CConfigFile& f) { return f.WriteString("S", "k", "two\nlines"); }, 1,
           CONFIGFILE_NOT_STORABLE,
           "cannot hold the value so that it reads back as given: it "
           "holds a line break"},
          {"a key name with \"=\"", [](CConfigFile& f) { return f.WriteString("S", "a=b", "v"); },
           1, CONFIGFILE_NOT_STORABLE, "cannot hold the key name"},
          {"a key name like a comment", [](CConfigFile& f) { return f.WriteInteger("S", ";k", 1); },
           1, CONFIGFILE_NOT_STORABLE, "as a comment does"},
          {"a section name with a line break",
           [](CConfigFile& f) { return f.WriteString("a\rb", "k", "v"); }, 1,
           CONFIGFILE_NOT_STORABLE, "cannot hold the section name"},
          {"a write in a missing directory",
           [&](CConfigFile&) { return CConfigFile(noDirectory).WriteString("S", "k", "v"); }, 1,
           CONFIGFILE_NOT_FOUND, ""},
          {"a removal", [](CConfigFile& f) { return f.DeleteKey("S", "k2"); }, 0, CONFIGFILE_OK,
           "done"},
          {"a removal of a missing key", [](CConfigFile& f) { return f.DeleteKey("S", "none"); }, 0,
           CONFIGFILE_OK, "done"},
          {"a removal in a missing file",
           [&](CConfigFile&) { return CConfigFile(missing).EraseSection("S"); }, 0, CONFIGFILE_OK,
           "done"},
          {"a listing",
           [](CConfigFile& f) -> long {
             // Two keys are left at this point, "k" and "empty", since "k2" was added and removed
             // by earlier cases.
             std::vector<std::string> keys;
             f.ReadSection("S", keys);
             return keys.size() == 2 ? 0 : 1;
           },
           0, CONFIGFILE_OK, "done"},
          {"a listing of a missing section",
           [](CConfigFile& f) {
             // The result is 0 although the section is missing, so only the outcome tells this
             // from a section without keys.
             std::vector<std::string> keys;
             return f.ReadSection("T", keys);
           },
           0, CONFIGFILE_NOT_FOUND, "no section of that name"},
          {"the sections of a missing file",
           [&](CConfigFile&) {
             // Unlike ReadSection on a missing section, this listing returns 1.
             std::vector<std::string> sections;
             return CConfigFile(missing).ReadSections(sections);
           },
           1, CONFIGFILE_NOT_FOUND, "the file does not exist"},
          {"a key that exists",
           [](CConfigFile& f) -> long { return f.ValueExists("S", "k") ? 0 : 1; }, 0, CONFIGFILE_OK,
           "done"},
          {"a key that does not",
           [](CConfigFile& f) -> long { return f.ValueExists("S", "K") ? 0 : 1; }, 1,
           CONFIGFILE_NOT_FOUND, "no key of that name"},
          {"a section that does not exist",
           [](CConfigFile& f) -> long { return f.SectionExists("T") ? 0 : 1; }, 1,
           CONFIGFILE_NOT_FOUND, "no section of that name"},
          {"an edit that a batch refuses",
           [](CConfigFile& f) { return CConfigFileBatch(f).WriteString("S", "a=b", "v"); }, 1,
           CONFIGFILE_NOT_STORABLE, "cannot hold the key name"},
          {"an edit that a batch takes",
           [](CConfigFile& f) { return CConfigFileBatch(f).WriteString("S", "k", "v"); }, 0,
           CONFIGFILE_OK, "done"},
          {"a batch with an edit refused",
           [](CConfigFile& f) {
             // The refused write spoils the whole batch: Commit returns 1 and the removal queued
             // before it is not carried out either.
             CConfigFileBatch batch(f);
             batch.DeleteKey("S", "k");
             batch.WriteString("S", "k", "a\nb");
             return batch.Commit();
           },
           1, CONFIGFILE_NOT_STORABLE, "nothing written"},
          {"a batch without edits", [](CConfigFile& f) { return CConfigFileBatch(f).Commit(); }, 0,
           CONFIGFILE_OK, "done"},
          {"a batch in a missing directory",
           [&](CConfigFile&) {
             // The edit itself is storable; the missing directory shows in the result of Commit.
             CConfigFile other(noDirectory);
             CConfigFileBatch batch(other);
             batch.WriteString("S", "k", "v");
             return batch.Commit();
           },
           1, CONFIGFILE_NOT_FOUND, ""},
          {"a flush", [](CConfigFile& f) { return f.UpdateFile(); }, 0, CONFIGFILE_OK, "done"},
          {"a flush of a missing file",
           [&](CConfigFile&) { return CConfigFile(missing).UpdateFile(); }, 1, CONFIGFILE_NOT_FOUND,
           ""},
      });
}

TEST_F(ConfigFileErrorTest, AnEncryptedFileTellsAMissingEntryFromOneThatDoesNotDecipher) {
  CCryptConfigFile file(Path("e.ini"), "password");
  ASSERT_EQ(file.WriteString("S", "k", "v"), 0);
  // In another file: the entry S/k under this password with a value that is no cipher text,
  // and under another password a section with a key name that is none.
  CCryptConfigFile moved(Path("other.ini"), "password");
  // Works on the same path as "moved" but under another password, so one file holds entries of
  // both.
  CCryptConfigFile other(Path("other.ini"), "other");
  // Creates section S with key k as "other" enciphers them, the first of the two keys counted
  // below.
  ASSERT_EQ(other.WriteString("S", "k", "w"), 0);
  // Plain names now; the calls below replace each with its enciphered form in place.
  std::string section = "S", key = "k", otherSection = "S";
  // "file" stands in for "moved" here: both have the same password, so the names it enciphers are
  // the ones "moved" looks up, although their paths differ.
  ASSERT_TRUE(file.EncipherSectionName(section));
  ASSERT_TRUE(file.EncipherKeyName("S", key));
  ASSERT_TRUE(other.EncipherSectionName(otherSection));
  // A plain object stores names and values as given, which lets the test plant text that the
  // encrypting class would not write.
  CConfigFile plain(Path("other.ini"));
  // Both names are right and only the value is not, so the read finds the entry and must report
  // CONFIGFILE_TAMPERED, not CONFIGFILE_NOT_FOUND.
  ASSERT_EQ(plain.WriteString(section, key, "0123456789abcdef"), 0);
  // Goes into the section that "other" made, next to its genuine key.
  ASSERT_EQ(plain.WriteString(otherSection, "0123456789abcdef", "x"), 0);
  ExpectOutcomes(
      file,
      {
          {"a value read", [](CConfigFile& f) -> long { return Read(f, "S", "k") == "v" ? 0 : 1; },
           0, CONFIGFILE_OK, "done"},
          {"a missing key", [](CConfigFile& f) -> long { return Read(f, "S", "x") == "default"; },
           1, CONFIGFILE_NOT_FOUND, "no key of that name"},
          {"a missing section",
           [](CConfigFile& f) -> long { return Read(f, "T", "k") == "default"; }, 1,
           CONFIGFILE_NOT_FOUND, "no section of that name"},
          {"a value that does not decipher",
           [&](CConfigFile&) -> long { return Read(moved, "S", "k") == "default"; }, 1,
           CONFIGFILE_TAMPERED, "the value does not decipher in its place"},
          {"a key name that does not decipher",
           [&](CConfigFile&) -> long {
             // The listing keeps count of the name that does not decipher: the genuine k and the
             // planted name make 2.
             std::vector<std::string> keys;
             other.ReadSection("S", keys);
             return static_cast<long>(keys.size());
           },
           2, CONFIGFILE_TAMPERED, "a key name does not decipher"},
          {"a write", [](CConfigFile& f) { return f.WriteInteger("S", "n", 5); }, 0, CONFIGFILE_OK,
           "done"},
          {"a removal", [](CConfigFile& f) { return f.DeleteKey("S", "n"); }, 0, CONFIGFILE_OK,
           "done"},
          {"a key that does not exist",
           [](CConfigFile& f) -> long { return f.ValueExists("S", "K") ? 0 : 1; }, 1,
           CONFIGFILE_NOT_FOUND, "no key of that name"},
          {"a text that does not decipher by itself",
           [&](CConfigFile&) -> long {
             // Section, key and password are those of a real entry, so the text alone is the cause
             // of the failure.
             std::string text = "0123";
             return file.DecipherValue("S", "k", text) ? 0 : 1;
           },
           1, CONFIGFILE_TAMPERED, "the value does not decipher"},
      });
}

TEST_F(ConfigFileErrorTest, EachThreadHasItsOwnOutcome) {
  CConfigFile file(Path("f.ini"));
  ASSERT_EQ(file.WriteString("S", "a=b", "v"), 1);
  // Starts as a value that the thread is not expected to give, so finding CONFIGFILE_OK afterwards
  // proves that the thread stored it.
  ConfigFileError other = CONFIGFILE_SYSTEM;
  std::thread([&] {
    // Has to come before the read below, which sets this thread's outcome.
    other = ConfigFileLastError();  // none yet in this thread
    // Leaves a not-found outcome in this thread, which must not replace the refusal recorded in
    // the main thread.
    EXPECT_EQ(Read(file, "S", "none"), "default");
  }).join();
  // Safe to read without a lock, as join has ended the thread that wrote it.
  EXPECT_EQ(other, CONFIGFILE_OK);
  EXPECT_EQ(ConfigFileLastError(), CONFIGFILE_NOT_STORABLE);
}

TEST_F(ConfigFileErrorTest, AnObjectDestroyedKeepsTheOutcomeOfTheLastCall) {
  {
    // The file exists, so the flush at the end of this scope can succeed; that success must not
    // hide the refused write.
    CConfigFile file(Path("f.ini"));
    ASSERT_EQ(file.WriteString("S", "a=b", "v"), 1);
  }
  EXPECT_EQ(ConfigFileLastError(), CONFIGFILE_NOT_STORABLE);
  {
    // The reverse of the block above: the last call succeeds and the flush on destruction is made
    // to fail.
    CConfigFile file(Path("missing.ini"));
    // Creates the file, so that there is something to remove.
    ASSERT_EQ(file.WriteString("S", "k", "v"), 0);
    ASSERT_EQ(::remove(Path("missing.ini").c_str()), 0);  // its flush fails
  }
  EXPECT_EQ(ConfigFileLastError(), CONFIGFILE_OK);
}

// A write that the system refuses, told by the system's own code.
#if defined(_WIN32)
// Under Wine, which runs as root here, a read-only file is written all the same: a handle
// that shares nothing keeps the file from the calls (GetLastError: a sharing violation).
TEST_F(ConfigFileErrorTest, AFileThatAnotherHandleHoldsWithoutSharingIsLocked) {
  const std::string path = Path("f.ini");
  // The share mode of 0 is what makes later attempts to open the file fail until this handle is
  // closed.
  const HANDLE held = ::CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  CConfigFile file(path);
  EXPECT_EQ(file.WriteString("S", "k", "w"), 1);
  EXPECT_EQ(ConfigFileLastError(), CONFIGFILE_LOCKED) << ConfigFileLastErrorText();
  // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
  // system's own wording after it open.
  EXPECT_EQ(ConfigFileLastErrorText().rfind("cannot open the file: ", 0), 0u)
      << ConfigFileLastErrorText();
  // A locked file reads as the default, just as a missing key does; the outcome tells the two
  // apart.
  EXPECT_EQ(Read(file, "S", "k"), "default");
  EXPECT_EQ(ConfigFileLastError(), CONFIGFILE_LOCKED) << ConfigFileLastErrorText();
  ::CloseHandle(held);
  // The old value shows that the refused write of "w" changed nothing, and that the object works
  // again once the handle is closed.
  EXPECT_EQ(Read(file, "S", "k"), "v");
  EXPECT_EQ(ConfigFileLastError(), CONFIGFILE_OK) << ConfigFileLastErrorText();
}
#else
TEST_F(ConfigFileErrorTest, AFileThatMayNotBeWrittenIsDeniedWithTheSystemsText) {
  const std::string path = Path("f.ini");
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  // Lets a user other than the owner enter the directory and reach the file, without a right to
  // write in it.
  ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
  // Root may write any file: the writer is another user.
  EXPECT_EQ(reliability::RunInChild([&]() -> std::string {
              // Only root has to change user, as the mode already binds anyone else. It happens in
              // a child process, so the test process keeps its own identity.
              if (::geteuid() == 0 && !reliability::BecomeNobody()) return "setuid failed";
              // Problems are gathered as text and returned, so that the parent's comparison with
              // the empty string reports them.
              std::string errors;
              CConfigFile file(path);
              if (file.WriteString("S", "k", "w") != 1) errors += "the write was done; ";
              if (ConfigFileLastError() != CONFIGFILE_ACCESS_DENIED ||
                  ConfigFileLastErrorText() != "the file is not writable: Permission denied") {
                errors += "the write told " + ConfigFileLastErrorText() + "; ";
              }
              // Unchanged, the write is done, also where the file may not be written.
              if (file.WriteString("S", "k", "v") != 0 || ConfigFileLastError() != CONFIGFILE_OK) {
                errors += "the write that changes nothing told " + ConfigFileLastErrorText();
              }
              // Empty when every check held.
              return errors;
            }),
            "");
}
#endif

}  // namespace
