// Faults that the store's fuzzers found, each kept as a plain test through the store's calls
// and through CConfigFile, which hands the same buffers over.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "configfile/ConfigFile.h"
#include "store/ProfileStore.h"
#include "tests/support/Reliability.h"

namespace {

using reliability::TempDir;
using ::testing::ElementsAreArray;

class StoreFuzzFindings : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_dir.ok()); }
  std::string Put(const std::string& bytes) {
    const std::string path = m_dir.Path("found" + std::to_string(m_files++) + ".ini");
    EXPECT_TRUE(reliability::WriteFile(path, bytes));
    return path;
  }

  TempDir m_dir;
  int m_files = 0;
};

// A list whose names fill the buffer up to its last byte but one, with more names to come,
// must be cut there, not overrun the buffer.
TEST_F(StoreFuzzFindings, ListThatFillsTheBufferExactlyIsCutInsideIt) {
  const std::string path = Put("[a]\n[b]\n[c]\n");
  struct Case {
    unsigned long size;
    std::string listed;  // the whole buffer
    unsigned long count;
  } const cases[] = {
      {3, std::string("a\0\0", 3), 1},     // "a\0" fills all but one byte; "b" follows
      {5, std::string("a\0b\0\0", 5), 3},  // "a\0b\0" likewise
      // All of it fills the buffer exactly: counted as cut, as Windows counts it.
      {7, std::string("a\0b\0c\0\0", 7), 5},
      {8, std::string("a\0b\0c\0\0\x7f", 8), 6},  // all of it fits
  };
  for (const Case& c : cases) {
    std::vector<char> buffer(c.size + 8, '\x7f');  // the bytes past `size` must stay untouched
    const unsigned long count = store::GetPrivateProfileStringA(
        nullptr, nullptr, nullptr, buffer.data(), c.size, path.c_str());
    EXPECT_EQ(count, c.count) << "size " << c.size;
    EXPECT_EQ(std::string(buffer.data(), c.size), c.listed) << "size " << c.size;
    EXPECT_EQ(std::string(buffer.data() + c.size, 8), std::string(8, '\x7f')) << "size " << c.size;
  }
}

TEST_F(StoreFuzzFindings, KeyListingThatFillsCConfigFilesFirstBufferExactlyIsListedWhole) {
  // CConfigFile lists into 16384 bytes first: 163 names of 99 bytes, each with its zero byte,
  // fill 16300, one of 82 leaves one byte for the list's closing zero byte; then one more
  // name, which the store cuts to nothing.
  std::string file = "[s]\n";
  std::vector<std::string> names;
  for (int i = 0; i < 163; ++i) names.push_back(std::string(96, 'k') + std::to_string(100 + i));
  names.push_back(std::string(82, 'x'));
  names.push_back("later");
  for (const std::string& name : names) file += name + "=v\n";
  CConfigFile config(Put(file));
  std::vector<std::string> keys;
  config.ReadSection("s", keys);
  // The cut list is asked for again in a larger buffer: every name is listed whole.
  EXPECT_THAT(keys, ElementsAreArray(names));
}

// A value holding a zero byte is handed back up to that byte, and the count returned is the
// length of what was handed back: CConfigFile tells an empty text by it.
TEST_F(StoreFuzzFindings, ValueWithAZeroByteEndsThere) {
  const std::string path = Put(std::string("[a]\nk=v\0w\nz=\0tail\n", 19));
  char buffer[32];
  EXPECT_EQ(store::GetPrivateProfileStringA("a", "k", "d", buffer, sizeof buffer, path.c_str()),
            1u);
  EXPECT_STREQ(buffer, "v");
  EXPECT_EQ(store::GetPrivateProfileStringA("a", "z", "d", buffer, sizeof buffer, path.c_str()),
            0u);
  EXPECT_STREQ(buffer, "");

  CConfigFile config(path);
  std::string value = "stale";
  EXPECT_EQ(config.ReadString("a", "z", "d", value), 1) << "an empty text reads as 1";
  EXPECT_EQ(value, "");
}

}  // namespace
