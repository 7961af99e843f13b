// The typed values of CConfigFile, made of the virtual ReadString and WriteString.
#include <string>

#include "configfile/ConfigFile.h"
#include "util/LastError.h"
#include "util/TypedText.h"
#include "util/Wipe.h"

namespace {

// The names and values may be plain text of an encrypted file: each copy is wiped, and the
// names are copied, not moved, into the calls (a short string moved leaves its bytes).

// Reads the key's text through `file`'s ReadString and `parse`s it into `value`: 0 when it
// is of the type, else 1 with `value` the default and the outcome saying why.
template <typename Value, typename Parse>
long ReadTyped(CConfigFile& file, std::string& strSection, std::string& strKey, Value defaultValue,
               Value& value, Parse parse) {
  std::string strText;
  const util::WipedOnExit wiped(strSection, strKey, strText);
  file.ReadString(strSection, strKey, std::string(), strText);
  // Missing, unreadable or not deciphered: the outcome that ReadString set stands.
  if (util::LastErrorCode() == CONFIGFILE_OK) {
    const char* why = parse(strText, value);
    if (why == nullptr) return 0;
    util::SetError(CONFIGFILE_NOT_OF_TYPE, why);
  }
  value = defaultValue;
  return 1;
}

// Writes `strText` through `file`'s WriteString.
long WriteTyped(CConfigFile& file, std::string& strSection, std::string& strKey,
                std::string strText) {
  const util::WipedOnExit wiped(strSection, strKey, strText);
  return file.WriteString(strSection, strKey, strText);
}

}  // namespace

long CConfigFile::ReadBool(std::string strSection, std::string strKey, bool bDefault,
                           bool& bValue) {
  return ReadTyped(*this, strSection, strKey, bDefault, bValue, util::ParseBool);
}

long CConfigFile::WriteBool(std::string strSection, std::string strKey, bool bValue) {
  return WriteTyped(*this, strSection, strKey, util::BoolText(bValue));
}

long CConfigFile::ReadInteger64(std::string strSection, std::string strKey, long long nDefault,
                                long long& nValue) {
  return ReadTyped(*this, strSection, strKey, nDefault, nValue, util::ParseInteger64);
}

long CConfigFile::WriteInteger64(std::string strSection, std::string strKey, long long nValue) {
  return WriteTyped(*this, strSection, strKey, util::Integer64Text(nValue));
}

long CConfigFile::ReadDouble(std::string strSection, std::string strKey, double dDefault,
                             double& dValue) {
  return ReadTyped(*this, strSection, strKey, dDefault, dValue, util::ParseDouble);
}

long CConfigFile::WriteDouble(std::string strSection, std::string strKey, double dValue) {
  return WriteTyped(*this, strSection, strKey, util::DoubleText(dValue));
}
