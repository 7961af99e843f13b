// CDes against known answers, computed once with the independent implementation
// (des_crosscheck.py --known-answers): the format, held byte for byte in every build and
// with either crypto backend, also where the live cross-check cannot run.
#include <gtest/gtest.h>

#include <string>

#include "cipher/Des.h"

namespace {

using namespace std::string_literals;

struct Vector {
  std::string password;
  std::string text;
  std::string hex;
};

// Passwords that differ only by trailing zero bytes derive the same key.
const Vector kVectors[] = {
    {""s, ""s, "CF51E18A27FD1150EA95D5A04A62A64F4A"},
    {""s, "Section"s, "A42F4D4BA0500C7FD8D7AB4F5D7FA0687927D3B89275264A"},
    {""s, "zero" "\x00" "inside"s, "F7C22D04E03690A09255BD387FC158F2AE7405D94FC47E67C7E90C20"},
    {"\x00"s, ""s, "CF51E18A27FD1150EA95D5A04A62A64F4A"},
    {"\x00"s, "Section"s, "A42F4D4BA0500C7FD8D7AB4F5D7FA0687927D3B89275264A"},
    {"\x00"s, "zero" "\x00" "inside"s, "F7C22D04E03690A09255BD387FC158F2AE7405D94FC47E67C7E90C20"},
    {"QWERTYUIOPASDFGHJK"s, ""s, "31B54FC9ED7FA0744CD603070342E131D6"},
    {"QWERTYUIOPASDFGHJK"s, "Section"s, "393B3F0D80D6F6BAA90ECD7262EF40212A517CA7B95690FA"},
    {"QWERTYUIOPASDFGHJK"s, "zero" "\x00" "inside"s, "1E8FC04009B96E8F63159A2B272E50F766A162266239AEC2F6D8066E"},
};

unsigned int Length(const std::string& key) { return static_cast<unsigned int>(key.size()); }

TEST(DesKnownAnswer, EnciphersAndDeciphersTheKnownAnswers) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.hex);
    std::string hex;
    EXPECT_TRUE(CDes::EncryptBufferToHex(v.text.data(), v.text.size(), v.password.data(),
                                         Length(v.password), hex));
    EXPECT_EQ(hex, v.hex);
    std::string text;
    EXPECT_TRUE(
        CDes::DecryptBufferFromHex(v.hex.c_str(), v.password.data(), Length(v.password), text));
    EXPECT_EQ(text, v.text);
  }
}

}  // namespace
