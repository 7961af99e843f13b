// CDes against known answers, computed once with the independent implementation
// (des_crosscheck.py --known-answers): the format, held byte for byte in every build and
// with either crypto backend, also where the live cross-check cannot run.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "cipher/Des.h"

namespace {

using namespace std::string_literals;

// One row of the table below, filled by position. Three of the four members are plain strings, so
// a change of their order here would still compile and would silently mix up password, text and
// hex. Strings rather than C pointers keep the length of entries with a zero byte inside.
struct Vector {
  std::string password;
  std::vector<std::string> context;
  std::string text;
  std::string hex;
};

// Passwords that differ only by trailing zero bytes derive the same key; an empty context
// component differs from none.
// clang-format off
const Vector kVectors[] = {
    {""s, {}, ""s, "CF0C3F3C8455C328F1880B394442C5F0DE"},
    {""s, {}, "Section"s, "A0AEDE8D2438967E4E176D5D186D4FAD9EADE52AB4942E79"},
    {""s, {}, "zero" "\x00" "inside"s, "6145443280E5311709FC8AE5C356B2DA38954F07EA648E9A95330399"},
    {""s, {""s}, ""s, "5D4D65F42D2F1FF981D8E144D7E45BF73C"},
    {""s, {""s}, "Section"s, "9923216027E5E5D7638B76618E74A8BA5A92D5FB2683001E"},
    {""s, {""s}, "zero" "\x00" "inside"s, "4D8E7E5A3F83ACFA7B18C46A927D7163A17CAAE10E28EDFB8FE6677D"},
    {""s, {"a"s, "b"s}, ""s, "34ECB447958EC417F67699D4FB8ACFD642"},
    {""s, {"a"s, "b"s}, "Section"s, "46F5C22F44507830F2EBCF84193E2297B494246150E11CD9"},
    {""s, {"a"s, "b"s}, "zero" "\x00" "inside"s, "61813A29ADAB741D3B59E87F41F2216C5B361D4D9D9BA0B974B98F60"},
    {"\x00"s, {}, ""s, "CF0C3F3C8455C328F1880B394442C5F0DE"},
    {"\x00"s, {}, "Section"s, "A0AEDE8D2438967E4E176D5D186D4FAD9EADE52AB4942E79"},
    {"\x00"s, {}, "zero" "\x00" "inside"s, "6145443280E5311709FC8AE5C356B2DA38954F07EA648E9A95330399"},
    {"\x00"s, {""s}, ""s, "5D4D65F42D2F1FF981D8E144D7E45BF73C"},
    {"\x00"s, {""s}, "Section"s, "9923216027E5E5D7638B76618E74A8BA5A92D5FB2683001E"},
    {"\x00"s, {""s}, "zero" "\x00" "inside"s, "4D8E7E5A3F83ACFA7B18C46A927D7163A17CAAE10E28EDFB8FE6677D"},
    {"\x00"s, {"a"s, "b"s}, ""s, "34ECB447958EC417F67699D4FB8ACFD642"},
    {"\x00"s, {"a"s, "b"s}, "Section"s, "46F5C22F44507830F2EBCF84193E2297B494246150E11CD9"},
    {"\x00"s, {"a"s, "b"s}, "zero" "\x00" "inside"s, "61813A29ADAB741D3B59E87F41F2216C5B361D4D9D9BA0B974B98F60"},
    {"QWERTYUIOPASDFGHJK"s, {}, ""s, "C23067CA9D0F2B44941A6E510E19C56F96"},
    {"QWERTYUIOPASDFGHJK"s, {}, "Section"s, "843CAD4E489066623F469FDADD09867C01F409BC07421F24"},
    {"QWERTYUIOPASDFGHJK"s, {}, "zero" "\x00" "inside"s, "B568AABDF9276F1C409DA746BAF47B81F61E3C9E8FB98C66BC3589E3"},
    {"QWERTYUIOPASDFGHJK"s, {""s}, ""s, "911A8A13F02D24CBAAFAF11FEF1369D668"},
    {"QWERTYUIOPASDFGHJK"s, {""s}, "Section"s, "56931BE51AA3D7239D9E87F84FF8948D827B17DC29B97986"},
    {"QWERTYUIOPASDFGHJK"s, {""s}, "zero" "\x00" "inside"s, "6D819C07EC01A3F72B0506AC70AD5FDA2ACFCA33BA5BB756D110ACC3"},
    {"QWERTYUIOPASDFGHJK"s, {"a"s, "b"s}, ""s, "36EC104FF5AE3774A176B68DD196120AE8"},
    {"QWERTYUIOPASDFGHJK"s, {"a"s, "b"s}, "Section"s, "E296F0AF826F2C319EC34607CE0C3822B824F1D3A52A6889"},
    {"QWERTYUIOPASDFGHJK"s, {"a"s, "b"s}, "zero" "\x00" "inside"s, "704D8262864A99063EAA375024BC06A87D9CAB86B04D8CF03CCE04C7"},
};
// clang-format on

unsigned int Length(const std::string& key) { return static_cast<unsigned int>(key.size()); }

// Each row is checked in both directions against the stored hex. The digits follow from the text's
// length: the empty text gives 2 x 17 = 34, "Section" with 7 bytes gives 2 x (17 + 7) = 48, and
// "zero", a zero byte and "inside" with 11 bytes give 2 x (17 + 11) = 56.
TEST(DesKnownAnswer, EnciphersAndDeciphersTheKnownAnswers) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.hex);
    // Views into the row's own strings, which live as long as the table. An empty component
    // becomes a view of size 0 and still counts as an element, so {""} does not collapse into {}.
    const std::vector<std::string_view> context(v.context.begin(), v.context.end());
    std::string hex;
    EXPECT_TRUE(CDes::EncryptBufferToHex(v.text.data(), v.text.size(), v.password.data(),
                                         Length(v.password), context, hex));
    EXPECT_EQ(hex, v.hex);
    std::string text;
    // Starts from the table's hex rather than from the result above, so this half still tells
    // something when enciphering has gone wrong.
    EXPECT_TRUE(CDes::DecryptBufferFromHex(v.hex.c_str(), v.password.data(), Length(v.password),
                                           context, text));
    EXPECT_EQ(text, v.text);
    // Only rows without any component can go through the overload that takes no context. For a row
    // with {""} the answers differ: under the empty password the empty text begins with 5D4D
    // there, but with CF0C when there is no component.
    if (v.context.empty()) {
      std::string plain;
      EXPECT_TRUE(CDes::EncryptBufferToHex(v.text.data(), v.text.size(), v.password.data(),
                                           Length(v.password), plain));
      EXPECT_EQ(plain, v.hex) << "the form without a context has no context";
    }
  }
}

}  // namespace
