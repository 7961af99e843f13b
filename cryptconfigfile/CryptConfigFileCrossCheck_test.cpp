// A file written through CCryptConfigFile, read by an independent implementation of the
// format (des_crosscheck.py --read, after the README): every name and value deciphers there
// in its place, with nothing but the password.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cryptconfigfile/CryptConfigFile.h"
#include "tests/support/TestFiles.h"

namespace {

using namespace std::string_literals;

// Two uppercase digits for each byte, so "ab\0cd" gives 6162006364. Empty input gives "-", which
// keeps three fields on a line for an empty value. The loop reads unsigned bytes: a signed 0xC3
// would shift to a negative index.
std::string Hex(const std::string& bytes) {
  if (bytes.empty()) return "-";
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 0x0F];
  }
  return hex;
}

// The lines that the independent implementation prints for the file at `path`.
std::vector<std::string> ReadIndependently(const std::string& path, const std::string& password) {
  // Closes the pipe on the early ways out of the function; the normal way releases it first.
  struct Closer {
    void operator()(FILE* pipe) const { pclose(pipe); }
  };
  // Path and password stand in single quotes for the shell, so neither may contain one.
  const std::string command = DES_CROSSCHECK_COMMAND " --read '" + path + "' '" + password + "'";
  std::unique_ptr<FILE, Closer> pipe(popen(command.c_str(), "r"));
  EXPECT_NE(pipe, nullptr) << command;
  if (pipe == nullptr) return {};
  std::string output;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe.get())) > 0;) {
    output.append(chunk, n);
  }
  // The release hands the pipe over, so it is closed once and the exit status can be checked.
  EXPECT_EQ(pclose(pipe.release()), 0)
      << command << " failed; it needs /usr/bin/python3 with python3-cryptography";
  std::vector<std::string> lines;
  // Text after the last line break would be dropped.
  for (std::size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(output.substr(start, end - start));
  }
  return lines;
}

TEST(CryptConfigFileCrossCheck, TheIndependentImplementationReadsEveryEntryInItsPlace) {
  const test_files::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.Path("crosscheck.ini");
  const std::string password = "cross check";
  const struct {
    // The entries of a section stand together, so file order equals the order written here.
    // "Password" with "hunter2" occurs in two sections, and one value equals a section name.
    std::string section, key, value;
  } entries[] = {
      {"Database", "Password", "hunter2"},
      {"Database", "Empty", ""},
      {"Database", "Zero", "ab\0cd"s},
      {"Gr\xC3\xBC\xC3\x9F"
       "e",
       "Key", "Database"},
      {"UI", "Password", "hunter2"},
  };
  std::vector<std::string> expected;
  {
    CCryptConfigFile f(path, password);
    for (const auto& e : entries) {
      ASSERT_EQ(f.WriteString(e.section, e.key, e.value), 0) << e.key;
      expected.push_back(Hex(e.section) + " " + Hex(e.key) + " " + Hex(e.value));
    }
  }
  EXPECT_THAT(ReadIndependently(path, password), ::testing::ElementsAreArray(expected));
}

}  // namespace
