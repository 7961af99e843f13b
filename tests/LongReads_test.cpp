// Values and listings longer than the first buffer a read hands to the store come back whole,
// through both classes: on an encrypted file a value's cipher text is twice its length and
// more, and names are longer, so the limits of one buffer come much sooner there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cipher/Des.h"
#include "configfile/ConfigFile.h"
#include "cryptconfigfile/CryptConfigFile.h"
#include "tests/support/TestFiles.h"

namespace {

using ::testing::ElementsAre;

const std::string kPassword = "long reads";

// The longest values tried, plain and before encipherment. Windows keeps at most 32766
// characters in one value (longer writes are refused there: StoreRules_test), which are the
// 2 x (17 + 16366) hexadecimal digits of an enciphered value of 16366 bytes.
#if defined(_WIN32)
constexpr std::size_t kLongPlain = 32766, kLongEnciphered = 16366;
#else
constexpr std::size_t kLongPlain = 1u << 20, kLongEnciphered = 300000;
#endif

// `text` as an encrypted file holds it in its place: `place` is the associated data that the
// format gives a section name ({"section"}), a key name ({"key", S}) or a value
// ({"value", S, K}).
std::string Enciphered(const std::string& text, cipher::AssociatedData place) {
  std::string hex;
  EXPECT_TRUE(CDes::EncryptBufferToHex(text.data(), static_cast<unsigned long>(text.size()),
                                       kPassword.data(),
                                       static_cast<unsigned int>(kPassword.size()), place, hex));
  return hex;
}

// A text of `length` bytes that tells where it was cut.
std::string Text(std::size_t length) {
  std::string text;
  for (std::size_t i = 0; text.size() < length; ++i) text += std::to_string(i) + ",";
  text.resize(length);
  return text;
}

class LongReadsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_dir.ok()); }
  std::string Path() const { return m_dir.Path("test.ini"); }

  test_files::TempDir m_dir;
};

TEST_F(LongReadsTest, EncryptedValuesOfAnyLengthReadBackWhole) {
  CCryptConfigFile f(Path(), kPassword);
  // 1006 bytes was the most that a 2048-byte read held; 1007 the first that came back empty.
  for (std::size_t length :
       {std::size_t{1006}, std::size_t{1007}, std::size_t{5000}, kLongEnciphered}) {
    SCOPED_TRACE(length);
    const std::string key = "k" + std::to_string(length);
    ASSERT_EQ(f.WriteString("s", key, Text(length)), 0);
    std::string value;
    EXPECT_EQ(f.ReadString("s", key, "", value), 0);
    EXPECT_EQ(value, Text(length));
  }
#if defined(_WIN32)
  // One byte more would be more than Windows carries: refused, nothing written.
  EXPECT_EQ(f.WriteString("s", "longer", Text(kLongEnciphered + 1)), 1);
  EXPECT_FALSE(f.ValueExists("s", "longer"));
#endif
  std::string value;
  EXPECT_EQ(f.ReadString("s", "missing", Text(3000), value), 0) << "a long default too";
  EXPECT_EQ(value, Text(3000));
  std::vector<std::string> entries;
  EXPECT_EQ(f.ReadSectionValues("s", entries), 0);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[3], "k" + std::to_string(kLongEnciphered) + "=" + Text(kLongEnciphered));
}

TEST_F(LongReadsTest, PlainValuesOfAnyLengthReadBackWhole) {
  CConfigFile f(Path());
  for (std::size_t length : {std::size_t{2047}, std::size_t{2048}, kLongPlain}) {
    SCOPED_TRACE(length);
    ASSERT_EQ(f.WriteString("s", "k", Text(length)), 0);
    std::string value;
    EXPECT_EQ(f.ReadString("s", "k", "", value), 0);
    EXPECT_EQ(value, Text(length));
  }
}

TEST_F(LongReadsTest, EncryptedListingsHoldEveryName) {
  // Written at once: thousands of writes of their own would each rewrite the file.
  constexpr int kSections = 2000, kKeys = 3000;
  std::string text = "[" + Enciphered("big", {"section"}) + "]\n";
  std::vector<std::string> keys, sections = {"big"};
  for (int i = 0; i < kKeys; ++i) {
    keys.push_back("key " + std::to_string(i));
    text += Enciphered(keys.back(), {"key", "big"}) + "=" +
            Enciphered(std::to_string(i), {"value", "big", keys.back()}) + "\n";
  }
  for (int i = 0; i < kSections; ++i) {
    sections.push_back("section " + std::to_string(i));
    text += "[" + Enciphered(sections.back(), {"section"}) + "]\n" +
            Enciphered("k", {"key", sections.back()}) + "=" +
            Enciphered("v", {"value", sections.back(), "k"}) + "\n";
  }
  ASSERT_TRUE(test_files::WriteFile(Path(), text));

  CCryptConfigFile f(Path(), kPassword);
  std::vector<std::string> list;
  EXPECT_EQ(f.ReadSections(list), 0);
  EXPECT_EQ(list, sections);
  EXPECT_EQ(f.ReadSection("big", list), 0);
  EXPECT_EQ(list, keys);
  EXPECT_TRUE(f.ValueExists("big", "key 2999"));
  EXPECT_TRUE(f.SectionExists("section 1999"));
  EXPECT_EQ(f.ReadInteger("big", "key 2999", -1), 2999);
  EXPECT_EQ(f.ReadSection("section 1999", list), 0);
  EXPECT_THAT(list, ElementsAre("k"));
}

}  // namespace
