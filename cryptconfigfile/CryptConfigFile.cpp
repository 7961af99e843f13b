#include "cryptconfigfile/CryptConfigFile.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <string_view>
#include <utility>

#include "cipher/Des.h"
#include "util/NumberText.h"
#include "util/Wipe.h"

namespace {

using util::WipeString;

// Makes `strChosen` the given password, or the default one when the given one is empty, and
// wipes `strGiven`: the caller's by-value parameter itself, since moving a short string out
// of it would leave its bytes in its inline buffer.
void ChoosePassword(std::string& strChosen, std::string& strGiven) {
  util::WipeString(strChosen);
  strChosen = strGiven.empty() ? g_strDefaultPassword() : strGiven;
  util::WipeString(strGiven);
}

// Where a text stands, as the associated data that binds it there, so that it deciphers
// nowhere else: first the kind of text (a section name, a key name, a value), then the plain
// names of its place.
constexpr std::string_view kSectionName = "section";
constexpr std::string_view kKeyName = "key";
constexpr std::string_view kValue = "value";

// Replaces `strText` (all of its bytes) with its encipherment under `strPassword`, bound to
// `place`; false (and `strText` empty) when the cipher failed.
bool Encipher(const std::string& strPassword, cipher::AssociatedData place, std::string& strText) {
  return CDes::EncryptBufferToHex(strText.data(), strText.size(), strPassword.data(),
                                  static_cast<unsigned int>(strPassword.size()), place, strText);
}

// Replaces `str` with its decipherment under `strPassword` in `place`, cut at its first zero
// byte; false (and `str` empty) when it does not decipher there.
bool Decipher(const std::string& strPassword, cipher::AssociatedData place, std::string& str) {
  const bool bDeciphered =
      CDes::DecryptBufferFromHex(str.c_str(), strPassword.data(),
                                 static_cast<unsigned int>(strPassword.size()), place, str);
  str.resize(std::strlen(str.c_str()));
  return bDeciphered;
}

// The number at the start of `str` as atoi reads it: blanks, an optional sign, decimal
// digits up to the first other character; 0 without digits. Clamped to the int range.
int ToInteger(const std::string& str) {
  const char* p = str.c_str();
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  const bool bNegative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  long long nValue = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    nValue = nValue * 10 + (*p - '0');
    if (nValue > static_cast<long long>(INT_MAX) + 1) break;
  }
  if (bNegative) nValue = -nValue;
  if (nValue > INT_MAX) return INT_MAX;
  if (nValue < INT_MIN) return INT_MIN;
  return static_cast<int>(nValue);
}

}  // namespace

CCryptConfigFile::CCryptConfigFile() = default;

CCryptConfigFile::CCryptConfigFile(std::string strFileName, std::string strPassword)
    : CConfigFile(std::move(strFileName)) {
  ChoosePassword(m_strPassword, strPassword);
}

CCryptConfigFile::CCryptConfigFile(const CCryptConfigFile& other)
    : CConfigFile(other), m_strPassword(other.m_strPassword) {}

CCryptConfigFile& CCryptConfigFile::operator=(const CCryptConfigFile& other) {
  if (this != &other) {
    CConfigFile::operator=(other);
    util::WipeString(m_strPassword);
    m_strPassword = other.m_strPassword;
  }
  return *this;
}

CCryptConfigFile::~CCryptConfigFile() { util::WipeString(m_strPassword); }

void CCryptConfigFile::Initialize(std::string strFileName, std::string strPassword) {
  CConfigFile::Initialize(std::move(strFileName));
  ChoosePassword(m_strPassword, strPassword);
}

bool CCryptConfigFile::EncipherSectionName(std::string& strText) const {
  return Encipher(m_strPassword, {kSectionName}, strText);
}

bool CCryptConfigFile::EncipherKeyName(const std::string& strSection, std::string& strText) const {
  return Encipher(m_strPassword, {kKeyName, strSection}, strText);
}

bool CCryptConfigFile::EncipherValue(const std::string& strSection, const std::string& strKey,
                                     std::string& strText) const {
  return Encipher(m_strPassword, {kValue, strSection, strKey}, strText);
}

bool CCryptConfigFile::DecipherSectionName(std::string& strText) const {
  return Decipher(m_strPassword, {kSectionName}, strText);
}

bool CCryptConfigFile::DecipherKeyName(const std::string& strSection, std::string& strText) const {
  return Decipher(m_strPassword, {kKeyName, strSection}, strText);
}

bool CCryptConfigFile::DecipherValue(const std::string& strSection, const std::string& strKey,
                                     std::string& strText) const {
  return Decipher(m_strPassword, {kValue, strSection, strKey}, strText);
}

// Each text is enciphered while the plain names of its place are still at hand: the value
// first, then the key name, then the section name.

long CCryptConfigFile::ReadString(std::string strSection, std::string strKey,
                                  std::string strDefault, std::string& strValue) {
  // The plain names stay, to decipher the value read in its place; the plain default stays,
  // to stand for a value that does not decipher there.
  std::string strHexSection = strSection;
  std::string strHexKey = strKey;
  std::string strHexDefault = strDefault;
  if (!EncipherValue(strSection, strKey, strHexDefault) ||
      !EncipherKeyName(strSection, strHexKey) || !EncipherSectionName(strHexSection)) {
    strValue.clear();
    return 1;
  }
  const long nResult = CConfigFile::ReadString(std::move(strHexSection), std::move(strHexKey),
                                               std::move(strHexDefault), strValue);
  if (!DecipherValue(strSection, strKey, strValue)) {
    // Tampered with, moved or under another password: read as a missing key reads, whose
    // default the store hands back as (never empty) cipher text.
    strValue = std::move(strDefault);
    return 0;
  }
  return nResult;
}

int CCryptConfigFile::ReadInteger(std::string strSection, std::string strKey, int nDefault) {
  std::string strValue;
  ReadString(std::move(strSection), std::move(strKey), util::NumberText(nDefault), strValue);
  return ToInteger(strValue);
}

long CCryptConfigFile::WriteString(std::string strSection, std::string strKey,
                                   std::string strValue) {
  if (!EncipherValue(strSection, strKey, strValue) || !EncipherKeyName(strSection, strKey) ||
      !EncipherSectionName(strSection)) {
    return 1;
  }
  return CConfigFile::WriteString(std::move(strSection), std::move(strKey), std::move(strValue));
}

long CCryptConfigFile::WriteInteger(std::string strSection, std::string strKey, int nValue) {
  return WriteString(std::move(strSection), std::move(strKey), util::NumberText(nValue));
}

long CCryptConfigFile::ReadSection(std::string strSection, std::vector<std::string>& vecKeys) {
  // The plain section name stays, to decipher the key names listed in it.
  std::string strHexSection = strSection;
  if (!EncipherSectionName(strHexSection)) {
    vecKeys.clear();
    return 0;
  }
  const long nResult = CConfigFile::ReadSection(std::move(strHexSection), vecKeys);
  for (std::string& strKey : vecKeys) DecipherKeyName(strSection, strKey);
  return nResult;
}

long CCryptConfigFile::ReadSections(std::vector<std::string>& vecSections) {
  const long nResult = CConfigFile::ReadSections(vecSections);
  for (std::string& strSection : vecSections) DecipherSectionName(strSection);
  return nResult;
}

long CCryptConfigFile::EraseSection(std::string strSection) {
  if (!EncipherSectionName(strSection)) return 1;
  return CConfigFile::EraseSection(std::move(strSection));
}

long CCryptConfigFile::DeleteKey(std::string strSection, std::string strKey) {
  if (!EncipherKeyName(strSection, strKey) || !EncipherSectionName(strSection)) {
    return 1;
  }
  return CConfigFile::DeleteKey(std::move(strSection), std::move(strKey));
}
