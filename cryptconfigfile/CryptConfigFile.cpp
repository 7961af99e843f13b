#include "cryptconfigfile/CryptConfigFile.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "cipher/Des.h"
#include "cipher/Wipe.h"

namespace {

using cipher::WipeString;

// Makes `strChosen` the given password, or the default one when the given one is empty.
void ChoosePassword(std::string& strChosen, std::string strGiven) {
  WipeString(strChosen);
  strChosen = strGiven.empty() ? g_strDefaultPassword() : strGiven;
  WipeString(strGiven);
}

// Replaces each string (all of its bytes) with its encipherment under `strPassword`. False
// when the cipher failed (it runs out of memory): the texts must then not reach the file,
// where they would stand for other names.
bool Encipher(const std::string& strPassword, std::initializer_list<std::string*> texts) {
  for (std::string* pText : texts) {
    if (!CDes::EncryptBufferToHex(pText->data(), pText->size(), strPassword.data(),
                                  static_cast<unsigned int>(strPassword.size()), *pText)) {
      return false;
    }
  }
  return true;
}

// Replaces `str` with its decipherment under `strPassword`, cut at its first zero byte. Text
// that does not decipher leaves `str` empty.
void Decipher(std::string& str, const std::string& strPassword) {
  CDes::DecryptBufferFromHex(str.c_str(), strPassword.data(),
                             static_cast<unsigned int>(strPassword.size()), str);
  str.resize(std::strlen(str.c_str()));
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

// Decimal, "-" for negatives, no leading zeros: the text of _itoa with radix 10.
std::string ToText(int nValue) {
  char szNumber[256] = {};
  std::to_chars(szNumber, szNumber + sizeof szNumber - 1, nValue);
  return szNumber;
}

}  // namespace

CCryptConfigFile::CCryptConfigFile() = default;

CCryptConfigFile::CCryptConfigFile(std::string strFileName, std::string strPassword)
    : CConfigFile(std::move(strFileName)) {
  ChoosePassword(m_strPassword, std::move(strPassword));
}

CCryptConfigFile::CCryptConfigFile(const CCryptConfigFile& other)
    : CConfigFile(other), m_strPassword(other.m_strPassword) {}

CCryptConfigFile& CCryptConfigFile::operator=(const CCryptConfigFile& other) {
  if (this != &other) {
    CConfigFile::operator=(other);
    WipeString(m_strPassword);
    m_strPassword = other.m_strPassword;
  }
  return *this;
}

CCryptConfigFile::~CCryptConfigFile() { WipeString(m_strPassword); }

void CCryptConfigFile::Initialize(std::string strFileName, std::string strPassword) {
  CConfigFile::Initialize(std::move(strFileName));
  ChoosePassword(m_strPassword, std::move(strPassword));
}

long CCryptConfigFile::ReadString(std::string strSection, std::string strKey,
                                  std::string strDefault, std::string& strValue) {
  if (!Encipher(m_strPassword, {&strSection, &strKey, &strDefault})) {
    strValue.clear();
    return 1;
  }
  const long nResult = CConfigFile::ReadString(std::move(strSection), std::move(strKey),
                                               std::move(strDefault), strValue);
  Decipher(strValue, m_strPassword);
  return nResult;
}

int CCryptConfigFile::ReadInteger(std::string strSection, std::string strKey, int nDefault) {
  std::string strValue;
  ReadString(std::move(strSection), std::move(strKey), ToText(nDefault), strValue);
  return ToInteger(strValue);
}

long CCryptConfigFile::WriteString(std::string strSection, std::string strKey,
                                   std::string strValue) {
  if (!Encipher(m_strPassword, {&strSection, &strKey, &strValue})) return 1;
  return CConfigFile::WriteString(std::move(strSection), std::move(strKey), std::move(strValue));
}

long CCryptConfigFile::WriteInteger(std::string strSection, std::string strKey, int nValue) {
  return WriteString(std::move(strSection), std::move(strKey), ToText(nValue));
}

long CCryptConfigFile::ReadSection(std::string strSection, std::vector<std::string>& vecKeys) {
  if (!Encipher(m_strPassword, {&strSection})) {
    vecKeys.clear();
    return 0;
  }
  const long nResult = CConfigFile::ReadSection(std::move(strSection), vecKeys);
  for (std::string& strKey : vecKeys) Decipher(strKey, m_strPassword);
  return nResult;
}

long CCryptConfigFile::ReadSections(std::vector<std::string>& vecSections) {
  const long nResult = CConfigFile::ReadSections(vecSections);
  for (std::string& strSection : vecSections) Decipher(strSection, m_strPassword);
  return nResult;
}

long CCryptConfigFile::EraseSection(std::string strSection) {
  if (!Encipher(m_strPassword, {&strSection})) return 1;
  return CConfigFile::EraseSection(std::move(strSection));
}

long CCryptConfigFile::DeleteKey(std::string strSection, std::string strKey) {
  if (!Encipher(m_strPassword, {&strSection, &strKey})) return 1;
  return CConfigFile::DeleteKey(std::move(strSection), std::move(strKey));
}
