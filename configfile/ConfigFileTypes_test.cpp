// The typed values (ReadBool, ReadInteger64, ReadDouble and their writes) through both
// classes, on real files: what each text reads as, what each write stores, and that every
// value written reads back equal, whatever the program's locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "configfile/ConfigFile.h"
#include "configfile/ConfigFileError.h"
#include "cryptconfigfile/CryptConfigFile.h"
#include "tests/support/TestFiles.h"

namespace {

// Holds one real file in a fresh temporary directory and hands it to each test through a
// CConfigFile pointer. Every test runs twice, with the parameter false for the plain class and
// true for the encrypted one, so one table of expectations binds both. Most tests store raw text
// with Put, read it through a typed reader, then compare the result, the value and
// ConfigFileLastError. Writes are checked the other way round, by looking at the stored text with
// Text.
class ConfigFileTypesTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.ok());
    if (GetParam()) {
      m_file = std::make_unique<CCryptConfigFile>(m_dir.Path("types.ini"), "types");
    } else {
      m_file = std::make_unique<CConfigFile>(m_dir.Path("types.ini"));
    }
  }
  CConfigFile& File() { return *m_file; }
  // The key's text as it stands (deciphered), as ReadString reads it.
  std::string Text(const char* key) {
    std::string value;
    File().ReadString("S", key, "", value);
    return value;
  }
  // Returns void because ASSERT_EQ leaves its function by a plain return.
  void Put(const std::string& text) { ASSERT_EQ(File().WriteString("S", "k", text), 0); }

  // Declared before m_file, so it is destroyed after it: the file object goes while its directory
  // object still exists.
  test_files::TempDir m_dir;
  std::unique_ptr<CConfigFile> m_file;
};

TEST_P(ConfigFileTypesTest, ATruthValueReadsFromItsWordsInAnyCase) {
  // In rows with result 1 the value column is not compared, as the default is expected there.
  // Blanks around a word pass, a blank inside the text does not.
  const struct {
    const char* text;
    long result;
    bool value;
  } cases[] = {
      {"1", 0, true},    {"0", 0, false},  {"true", 0, true},   {"FALSE", 0, false},
      {"Yes", 0, true},  {"no", 0, false}, {"oN", 0, true},     {"OFF", 0, false},
      {" on ", 0, true}, {"2", 1, false},  {"truth", 1, false}, {"", 1, false},
      {"y", 1, false},   {"-1", 1, false}, {"1 0", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Put(c.text);
    for (const bool dflt : {false, true}) {
      // Starts as the opposite of the default, so a refused read that left the output alone would
      // be caught. For "2" with the default true, value goes from false to true and the result is
      // 1.
      bool value = !dflt;
      EXPECT_EQ(File().ReadBool("S", "k", dflt, value), c.result);
      EXPECT_EQ(value, c.result == 0 ? c.value : dflt);
      EXPECT_EQ(ConfigFileLastError(), c.result == 0 ? CONFIGFILE_OK : CONFIGFILE_NOT_OF_TYPE);
    }
  }
  // Either of the words reads back, but a write stores only the digits.
  for (const bool value : {true, false}) {
    ASSERT_EQ(File().WriteBool("S", "b", value), 0);
    EXPECT_EQ(Text("b"), value ? "1" : "0");
  }
}

TEST_P(ConfigFileTypesTest, An64BitIntegerReadsOverItsFullRangeAndNoFurther) {
  // The last numbers accepted are 2^63-1 and -2^63; one step beyond either is refused, not clamped
  // or wrapped. Refused rows expect 5, the default passed below.
  const struct {
    const char* text;
    long result;
    long long value;
    ConfigFileError error;
  } cases[] = {
      {"0", 0, 0, CONFIGFILE_OK},
      {"-42", 0, -42, CONFIGFILE_OK},
      {"+42", 0, 42, CONFIGFILE_OK},
      {" 7 ", 0, 7, CONFIGFILE_OK},
      {"9223372036854775807", 0, std::numeric_limits<long long>::max(), CONFIGFILE_OK},
      {"-9223372036854775808", 0, std::numeric_limits<long long>::min(), CONFIGFILE_OK},
      {"9223372036854775808", 1, 5, CONFIGFILE_NOT_OF_TYPE},
      {"-9223372036854775809", 1, 5, CONFIGFILE_NOT_OF_TYPE},
      {"99999999999999999999999", 1, 5, CONFIGFILE_NOT_OF_TYPE},
      {"12abc", 1, 5, CONFIGFILE_NOT_OF_TYPE},
      {"0x10", 1, 5, CONFIGFILE_NOT_OF_TYPE},
      {"1.5", 1, 5, CONFIGFILE_NOT_OF_TYPE},
      {"+-1", 1, 5, CONFIGFILE_NOT_OF_TYPE},
      {"- 1", 1, 5, CONFIGFILE_NOT_OF_TYPE},
      {"", 1, 5, CONFIGFILE_NOT_OF_TYPE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Put(c.text);
    // No row expects 1, so a read that never assigns its output fails.
    long long value = 1;
    EXPECT_EQ(File().ReadInteger64("S", "k", 5, value), c.result);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(ConfigFileLastError(), c.error) << ConfigFileLastErrorText();
  }
  // The outcome code is the same for malformed text and for a number too large; only the error
  // text tells them apart.
  Put("9223372036854775808");
  long long value = 0;
  File().ReadInteger64("S", "k", 5, value);
  EXPECT_NE(ConfigFileLastErrorText().find("out of the range"), std::string::npos);
  for (const long long n :
       {std::numeric_limits<long long>::min(), -1LL, 0LL, std::numeric_limits<long long>::max()}) {
    ASSERT_EQ(File().WriteInteger64("S", "n", n), 0);
    EXPECT_EQ(Text("n"), std::to_string(n));
    ASSERT_EQ(File().ReadInteger64("S", "n", 5, value), 0);
    EXPECT_EQ(value, n);
  }
}

TEST_P(ConfigFileTypesTest, ADoubleReadsFromDecimalTextAndNoFurtherThanItsRange) {
  // Refused rows expect the default 7. Text too small for a double, such as 1e-400, is refused
  // instead of becoming 0, while 5e-324, the smallest subnormal, is still read.
  const struct {
    const char* text;
    long result;
    double value;
  } cases[] = {
      {"1.5", 0, 1.5},
      {"-2.5e-3", 0, -2.5e-3},
      {"+3", 0, 3},
      {" 0.1 ", 0, 0.1},
      {"1E10", 0, 1e10},
      {"inf", 0, std::numeric_limits<double>::infinity()},
      {"-inf", 0, -std::numeric_limits<double>::infinity()},
      {"1.7976931348623157e308", 0, std::numeric_limits<double>::max()},
      {"5e-324", 0, std::numeric_limits<double>::denorm_min()},
      {"1e309", 1, 7},
      {"-1e309", 1, 7},
      {"1e-400", 1, 7},
      {"1,5", 1, 7},
      {"0x1p3", 1, 7},
      {"1.5x", 1, 7},
      {"", 1, 7},
      {"++1", 1, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Put(c.text);
    double value = 0;
    EXPECT_EQ(File().ReadDouble("S", "k", 7, value), c.result);
    // Compared exactly, without a tolerance: the parsed value must be the very double the compiler
    // makes of the literal.
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(ConfigFileLastError(), c.result == 0 ? CONFIGFILE_OK : CONFIGFILE_NOT_OF_TYPE)
        << ConfigFileLastErrorText();
  }
  // Kept out of the table because a NaN never equals itself, so EXPECT_EQ could not check it.
  Put("nan");
  double value = 0;
  EXPECT_EQ(File().ReadDouble("S", "k", 7, value), 0);
  EXPECT_TRUE(std::isnan(value));
}

// Under a locale whose decimal separator is a comma, the texts stay the C locale's.
TEST_P(ConfigFileTypesTest, EveryDoubleWrittenReadsBackEqualInAnyLocale) {
  std::vector<double> values = {0.0,
                                -0.0,
                                0.1,
                                1.0 / 3,
                                -2.5e-300,
                                1e300,
                                std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::lowest(),
                                std::numeric_limits<double>::infinity()};
  // A fixed seed, so a failing value comes up again on the next run.
  std::mt19937_64 random(29);
  // Drawing the exponent spreads the values over all magnitudes; drawing the values themselves
  // would crowd them near 1e300.
  std::uniform_real_distribution<double> exponent(-300, 300);
  for (int i = 0; i < 200; ++i)
    values.push_back(std::pow(10.0, exponent(random)) * (i % 2 ? -1 : 1));
  // Copied into a string, since a later setlocale may overwrite the buffer it returned.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  // Platforms name this locale differently. A failed call returns null and changes nothing, so the
  // next name can be tried.
  const bool comma = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr ||
                     std::setlocale(LC_ALL, "de_DE.utf8") != nullptr ||
                     std::setlocale(LC_ALL, "German_Germany.1252") != nullptr;
  for (const double d : values) {
    SCOPED_TRACE(d);
    ASSERT_EQ(File().WriteDouble("S", "d", d), 0);
    EXPECT_EQ(Text("d").find(','), std::string::npos) << Text("d");
    double read = 7;
    ASSERT_EQ(File().ReadDouble("S", "d", 7, read), 0) << ConfigFileLastErrorText();
    EXPECT_EQ(read, d);
    // 0.0 and -0.0 compare equal, so only the sign bit shows that the minus of -0.0 survived.
    EXPECT_EQ(std::signbit(read), std::signbit(d));
  }
  ASSERT_EQ(File().WriteDouble("S", "d", 0.1), 0);
  EXPECT_EQ(Text("d"), "0.1");  // the shortest text, not 0.1000000000000000055511151231257827
  ASSERT_EQ(File().WriteDouble("S", "d", std::nan("")), 0);
  double read = 7;
  EXPECT_EQ(File().ReadDouble("S", "d", 7, read), 0);
  EXPECT_TRUE(std::isnan(read));
  // The locale belongs to the whole process, so later tests need the former one back.
  std::setlocale(LC_ALL, before.c_str());
  // Comes last, so the round trips have been checked even where the test reports itself skipped.
  if (!comma) GTEST_SKIP() << "no locale with a decimal comma: read in the C locale only";
}

// A missing key gives the default and tells it missing, as ReadString does; the encrypted
// class tells a text that does not decipher.
TEST_P(ConfigFileTypesTest, AMissingKeyGivesTheDefaultAndSaysSo) {
  // Creates section S, so that "none" in S is a missing key while T below is a missing section.
  Put("1");
  bool b = false;
  long long n = 0;
  double d = 0;
  EXPECT_EQ(File().ReadBool("S", "none", true, b), 1);
  EXPECT_TRUE(b);
  EXPECT_EQ(ConfigFileLastError(), CONFIGFILE_NOT_FOUND);
  EXPECT_EQ(File().ReadInteger64("T", "none", -3, n), 1);
  EXPECT_EQ(n, -3);
  EXPECT_EQ(ConfigFileLastError(), CONFIGFILE_NOT_FOUND);
  EXPECT_NE(ConfigFileLastErrorText().find("no section of that name"), std::string::npos);
  EXPECT_EQ(File().ReadDouble("S", "none", 2.5, d), 1);
  EXPECT_EQ(d, 2.5);
  EXPECT_EQ(ConfigFileLastError(), CONFIGFILE_NOT_FOUND);
  if (!GetParam()) return;
  // The key's place in the file, with a value under another password.
  std::string value = "1";
  ASSERT_TRUE(CCryptConfigFile(std::string(), "other").EncipherValue("S", "k", value));
  // The names are enciphered by the object under test, so its lookup finds the entry; only the
  // value comes from the other password.
  std::string section = "S", key = "k";
  auto& crypt = static_cast<CCryptConfigFile&>(File());
  ASSERT_TRUE(crypt.EncipherSectionName(section));
  ASSERT_TRUE(crypt.EncipherKeyName("S", key));
  // A plain object stores the three enciphered texts as they are, with no second encryption.
  ASSERT_EQ(CConfigFile(m_dir.Path("types.ini")).WriteString(section, key, value), 0);
  // b is still true from the first read, so the false below proves that the default was assigned.
  EXPECT_EQ(File().ReadBool("S", "k", false, b), 1);
  EXPECT_FALSE(b);
  EXPECT_EQ(ConfigFileLastError(), CONFIGFILE_TAMPERED);
}

INSTANTIATE_TEST_SUITE_P(BothClasses, ConfigFileTypesTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // The suffix shows in the test's name which class failed; googletest
                           // allows only letters, digits and underscores here.
                           return info.param ? "Encrypted" : "Plain";
                         });

}  // namespace
