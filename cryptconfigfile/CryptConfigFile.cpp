#include "cryptconfigfile/CryptConfigFile.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "cipher/Crypto.h"
#include "cipher/Des.h"
#include "cipher/ObjectKeys.h"
#include "cipher/ThreadKey.h"
#include "configfile/ConfigFileError.h"
#include "util/LastError.h"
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

// The working key that an object keeps for its password, with the encipherments the thread
// made under it lately, for the cipher calls of one operation. Its key is null when it cannot
// be had (out of memory): every cipher call then fails.
class Key {
 public:
  Key(const CCryptConfigFile* pObject, const std::string& strPassword)
      : m_key(cipher::ThreadKeyOfObject(pObject, strPassword)) {}
  cipher::ThreadKey& operator*() const { return *m_key; }

 private:
  std::shared_ptr<cipher::ThreadKey> m_key;
};

// The thread's outcome for a cipher call that failed, which only a want of memory makes it.
bool CipherFailed() {
  util::SetError(CONFIGFILE_SYSTEM, "the cipher failed: out of memory");
  return false;
}

// The thread's outcome for a text of the file that does not decipher in its place.
void SetTampered(const char* what) {
  util::SetError(
      CONFIGFILE_TAMPERED,
      std::string(what) + " does not decipher in its place (another password, moved or changed)");
}

// Replaces `strText` (all of its bytes) with its encipherment under `key`, bound to `place`;
// false (and `strText` empty, the outcome set) when the cipher failed: the text must then not
// reach the file, where it would stand for another name.
bool EncipherOnce(const Key& key, cipher::AssociatedData place, std::string& strText) {
  return CDes::EncryptBufferToHex(strText.data(), strText.size(), *key, place, strText) ||
         CipherFailed();
}

// Makes `strHex` the encipherment of the name `text` under `key`, bound to `place`: a name,
// which a program asks for again and again, is remembered by the thread's key. (A value is
// not: it would stay in memory for no gain.) False (and `strHex` empty, the outcome set)
// when the cipher failed.
bool EncipherRemembered(const Key& key, cipher::AssociatedData place, std::string_view text,
                        std::string& strHex) {
  return (*key).Encipher(place, text, strHex,
                         [&](std::string& strPlain) { return EncipherOnce(key, place, strPlain); });
}

// Replaces `strText` (all of its bytes) with what `encipher` (text, hex) makes of it; false,
// and `strText` empty, when that fails.
template <class Encipher>
bool EncipherInPlace(std::string& strText, Encipher encipher) {
  std::string strHex;
  const bool bEnciphered = encipher(std::string_view(strText), strHex);
  util::ReplaceWiped(strText, std::move(strHex));
  return bEnciphered;
}

// Replaces `str` with its decipherment under `key` in `place`, cut at its first zero byte;
// false (and `str` empty) when it does not decipher there.
bool Decipher(const Key& key, cipher::AssociatedData place, std::string& str) {
  const bool bDeciphered = CDes::DecryptBufferFromHex(str.c_str(), *key, place, str);
  str.resize(std::strlen(str.c_str()));
  return bDeciphered;
}

// The one home of the places (the associated data of each kind of text, from the plain names
// of its place), for the class's operations and its public place functions alike. Each place
// is made in the call: AssociatedData is a view of a list that lives as long as the call's
// full expression. The names' encipherments go to a string of their own (`strHex`), which
// never holds the plain name; the in-place forms replace the plain name.
bool EncipherSection(const Key& key, std::string_view section, std::string& strHex) {
  return EncipherRemembered(key, {kSectionName}, section, strHex);
}
bool EncipherKey(const Key& key, const std::string& strSection, std::string_view name,
                 std::string& strHex) {
  return EncipherRemembered(key, {kKeyName, strSection}, name, strHex);
}
bool EncipherSection(const Key& key, std::string& strText) {
  return EncipherInPlace(strText, [&](std::string_view section, std::string& strHex) {
    return EncipherSection(key, section, strHex);
  });
}
bool EncipherKey(const Key& key, const std::string& strSection, std::string& strText) {
  return EncipherInPlace(strText, [&](std::string_view name, std::string& strHex) {
    return EncipherKey(key, strSection, name, strHex);
  });
}
bool EncipherValueText(const Key& key, const std::string& strSection, const std::string& strKey,
                       std::string& strText) {
  return EncipherOnce(key, {kValue, strSection, strKey}, strText);
}
bool DecipherSection(const Key& key, std::string& strText) {
  return Decipher(key, {kSectionName}, strText);
}
bool DecipherKey(const Key& key, const std::string& strSection, std::string& strText) {
  return Decipher(key, {kKeyName, strSection}, strText);
}
bool DecipherValueText(const Key& key, const std::string& strSection, const std::string& strKey,
                       std::string& strText) {
  return Decipher(key, {kValue, strSection, strKey}, strText);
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

// A text that did not decipher: false, and the outcome says so.
bool Undeciphered(const char* what) {
  SetTampered(what);
  return false;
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
    cipher::ReleaseObjectKey(this);
    util::WipeString(m_strPassword);
    m_strPassword = other.m_strPassword;
  }
  return *this;
}

CCryptConfigFile::~CCryptConfigFile() {
  cipher::ReleaseObjectKey(this);
  util::WipeString(m_strPassword);
}

void CCryptConfigFile::Initialize(std::string strFileName, std::string strPassword) {
  CConfigFile::Initialize(std::move(strFileName));
  cipher::ReleaseObjectKey(this);
  ChoosePassword(m_strPassword, strPassword);
}

// Each of them sets the thread's outcome, as the operations do.

bool CCryptConfigFile::EncipherSectionName(std::string& strText) const {
  util::ClearError();
  return EncipherSection(Key(this, m_strPassword), strText);
}

bool CCryptConfigFile::EncipherKeyName(const std::string& strSection, std::string& strText) const {
  util::ClearError();
  return EncipherKey(Key(this, m_strPassword), strSection, strText);
}

bool CCryptConfigFile::EncipherValue(const std::string& strSection, const std::string& strKey,
                                     std::string& strText) const {
  util::ClearError();
  return EncipherValueText(Key(this, m_strPassword), strSection, strKey, strText);
}

bool CCryptConfigFile::DecipherSectionName(std::string& strText) const {
  util::ClearError();
  return DecipherSection(Key(this, m_strPassword), strText) || Undeciphered("the section name");
}

bool CCryptConfigFile::DecipherKeyName(const std::string& strSection, std::string& strText) const {
  util::ClearError();
  return DecipherKey(Key(this, m_strPassword), strSection, strText) || Undeciphered("the key name");
}

bool CCryptConfigFile::DecipherValue(const std::string& strSection, const std::string& strKey,
                                     std::string& strText) const {
  util::ClearError();
  return DecipherValueText(Key(this, m_strPassword), strSection, strKey, strText) ||
         Undeciphered("the value");
}

// Each text is enciphered while the plain names of its place are still at hand: the value
// first, then the key name, then the section name.

long CCryptConfigFile::ReadString(std::string strSection, std::string strKey,
                                  std::string strDefault, std::string& strValue) {
  const util::WipedOnExit wiped(strSection, strKey, strDefault);
  // The plain names stay, to decipher the value read in their place.
  std::string strHexSection;
  std::string strHexKey;
  const Key key(this, m_strPassword);
  util::ClearError();
  if (!EncipherKey(key, strSection, strKey, strHexKey) ||
      !EncipherSection(key, strSection, strHexSection)) {
    strValue.clear();
    return 1;
  }
  // No default goes to the store: a missing key hands back the empty text, which no
  // encipherment gives, and reads as the default below, as the default's own cipher text
  // would have deciphered. So a read enciphers no default.
  const long nResult =
      CConfigFile::ReadString(std::move(strHexSection), std::move(strHexKey), "", strValue);
  if (strValue.empty() || !DecipherValueText(key, strSection, strKey, strValue)) {
    // Missing (the store's outcome says so), tampered with, moved or under another
    // password: the default, cut at its first zero byte as a deciphered text is, with the
    // result of a store that handed back cipher text.
    if (util::LastErrorCode() == CONFIGFILE_OK) Undeciphered("the value");
    strValue = std::move(strDefault);
    strValue.resize(std::strlen(strValue.c_str()));
    return 0;
  }
  return nResult;
}

int CCryptConfigFile::ReadInteger(std::string strSection, std::string strKey, int nDefault) {
  std::string strValue;
  const util::WipedOnExit wiped(strValue);
  ReadString(std::move(strSection), std::move(strKey), util::NumberText(nDefault), strValue);
  return ToInteger(strValue);
}

long CCryptConfigFile::WriteString(std::string strSection, std::string strKey,
                                   std::string strValue) {
  // Plain until enciphered, and where the cipher fails.
  const util::WipedOnExit wiped(strSection, strKey, strValue);
  const Key key(this, m_strPassword);
  util::ClearError();
  if (!EncipherValueText(key, strSection, strKey, strValue) ||
      !EncipherKey(key, strSection, strKey) || !EncipherSection(key, strSection)) {
    return 1;
  }
  return CConfigFile::WriteString(std::move(strSection), std::move(strKey), std::move(strValue));
}

long CCryptConfigFile::WriteInteger(std::string strSection, std::string strKey, int nValue) {
  return WriteString(std::move(strSection), std::move(strKey), util::NumberText(nValue));
}

long CCryptConfigFile::ReadSection(std::string strSection, std::vector<std::string>& vecKeys) {
  const util::WipedOnExit wiped(strSection);
  // The plain section name stays, to decipher the key names listed in it.
  std::string strHexSection;
  const Key key(this, m_strPassword);
  util::ClearError();
  if (!EncipherSection(key, strSection, strHexSection)) {
    vecKeys.clear();
    return 0;
  }
  const long nResult = CConfigFile::ReadSection(std::move(strHexSection), vecKeys);
  bool bAllDeciphered = true;
  for (std::string& strKey : vecKeys) {
    if (!DecipherKey(key, strSection, strKey)) bAllDeciphered = false;
  }
  if (!bAllDeciphered) Undeciphered("a key name");
  return nResult;
}

long CCryptConfigFile::ReadSections(std::vector<std::string>& vecSections) {
  const long nResult = CConfigFile::ReadSections(vecSections);
  const Key key(this, m_strPassword);
  bool bAllDeciphered = true;
  for (std::string& strSection : vecSections) {
    if (!DecipherSection(key, strSection)) bAllDeciphered = false;
  }
  if (!bAllDeciphered) Undeciphered("a section name");
  return nResult;
}

long CCryptConfigFile::EraseSection(std::string strSection) {
  const util::WipedOnExit wiped(strSection);
  util::ClearError();
  if (!EncipherSection(Key(this, m_strPassword), strSection)) return 1;
  return CConfigFile::EraseSection(std::move(strSection));
}

long CCryptConfigFile::DeleteKey(std::string strSection, std::string strKey) {
  const util::WipedOnExit wiped(strSection, strKey);
  const Key key(this, m_strPassword);
  util::ClearError();
  if (!EncipherKey(key, strSection, strKey) || !EncipherSection(key, strSection)) return 1;
  return CConfigFile::DeleteKey(std::move(strSection), std::move(strKey));
}
