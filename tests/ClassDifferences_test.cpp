// Where CCryptConfigFile answers otherwise than CConfigFile, side by side on the same
// entries, as the README states it: the result of ReadString for a missing key under an
// empty default, and how ReadInteger reads its text.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "configfile/ConfigFile.h"
#include "cryptconfigfile/CryptConfigFile.h"
#include "tests/support/TestFiles.h"

namespace {

class ClassDifferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.ok());
    for (CConfigFile* f :
         {static_cast<CConfigFile*>(&m_plain), static_cast<CConfigFile*>(&m_crypt)}) {
      for (const auto& [key, text] : kEntries) ASSERT_EQ(f->WriteString("s", key, text), 0);
    }
  }

  static constexpr std::pair<const char*, const char*> kEntries[] = {
      {"hex", "0x10"}, {"big", "4294967297"}, {"small", "-9999999999"},
      {"empty", ""},   {"decimal", "-42"},
  };
  test_files::TempDir m_dir;
  CConfigFile m_plain{m_dir.Path("plain.ini")};
  CCryptConfigFile m_crypt{m_dir.Path("crypt.ini"), "differences"};
};

TEST_F(ClassDifferencesTest, ReadStringOfAnEmptyTextReturnsZeroOnlyWhenEncrypted) {
  for (const char* key : {"missing", "empty"}) {
    std::string plain = "stale", crypt = "stale";
    EXPECT_EQ(m_plain.ReadString("s", key, "", plain), 1) << key;
    EXPECT_EQ(m_crypt.ReadString("s", key, "", crypt), 0)
        << key << ": the cipher text is not empty";
    EXPECT_EQ(plain, "");
    EXPECT_EQ(crypt, "");
  }
}

TEST_F(ClassDifferencesTest, ReadIntegerReadsHexAndWrapsOnlyWhenPlain) {
  const struct {
    const char* key;
    int plain;
    int crypt;
  } cases[] = {
      {"hex", 16, 0},       // decimal only when encrypted
      {"big", 1, INT_MAX},  // wraps modulo 2^32 / clamps
      {"small", -1410065407, INT_MIN},
      {"empty", 7, 0},  // the default / atoi of ""
      {"decimal", -42, -42},
      {"missing", 7, 7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(m_plain.ReadInteger("s", c.key, 7), c.plain) << c.key;
    EXPECT_EQ(m_crypt.ReadInteger("s", c.key, 7), c.crypt) << c.key;
  }
}

}  // namespace
