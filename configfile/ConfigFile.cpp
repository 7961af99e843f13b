#include "configfile/ConfigFile.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <utility>

#include "configfile/ConfigFileLock.h"
#include "store/ProfileStore.h"

namespace {

// Sizes of the buffers handed to the store: one value, and one listing of names.
constexpr unsigned long kValueBufferSize = 2048;
constexpr unsigned long kListBufferSize = 16384;

// The store's write calls report success as nonzero.
long ResultOfWrite(int nStoreResult) { return nStoreResult != 0 ? 0 : 1; }

}  // namespace

CConfigFile::CConfigFile() { g_csConfigFile.Initialize(); }

CConfigFile::CConfigFile(std::string strFileName) : m_strFileName(std::move(strFileName)) {
  g_csConfigFile.Initialize();
}

// The object copied from was constructed, so the lock is ready already.
CConfigFile::CConfigFile(const CConfigFile& other) : m_strFileName(other.m_strFileName) {}

CConfigFile& CConfigFile::operator=(const CConfigFile& other) {
  m_strFileName = other.m_strFileName;
  return *this;
}

CConfigFile::~CConfigFile() {
  CConfigFileLockGuard lock;
  store::WritePrivateProfileStringA(nullptr, nullptr, nullptr, m_strFileName.c_str());
}

void CConfigFile::Initialize(std::string strFileName) { m_strFileName = std::move(strFileName); }

long CConfigFile::ReadString(std::string strSection, std::string strKey, std::string strDefault,
                             std::string& strValue) {
  char szValue[kValueBufferSize] = {};
  long nResult;
  {
    CConfigFileLockGuard lock;
    nResult = store::GetPrivateProfileStringA(strSection.c_str(), strKey.c_str(),
                                                 strDefault.c_str(), szValue, kValueBufferSize,
                                                 m_strFileName.c_str()) != 0
                  ? 0
                  : 1;
  }
  strValue.assign(szValue);
  return nResult;
}

int CConfigFile::ReadInteger(std::string strSection, std::string strKey, int nDefault) {
  CConfigFileLockGuard lock;
  return static_cast<int>(store::GetPrivateProfileIntA(strSection.c_str(), strKey.c_str(),
                                                          nDefault, m_strFileName.c_str()));
}

long CConfigFile::WriteString(std::string strSection, std::string strKey, std::string strValue) {
  CConfigFileLockGuard lock;
  return ResultOfWrite(store::WritePrivateProfileStringA(
      strSection.c_str(), strKey.c_str(), strValue.c_str(), m_strFileName.c_str()));
}

long CConfigFile::WriteInteger(std::string strSection, std::string strKey, int nValue) {
  // Decimal, "-" for negatives, no leading zeros: the text of _itoa with radix 10.
  char szNumber[100] = {};
  std::to_chars(szNumber, szNumber + sizeof szNumber - 1, nValue);
  return WriteString(std::move(strSection), std::move(strKey), std::string(szNumber));
}

namespace {

// Lists names through the store into `vecNames` (emptied first), holding the lock until the
// names are copied out. `pszSection` null lists the file's sections. Returns the store's count.
unsigned long ListNames(const char* pszSection, const std::string& strFileName,
                        std::vector<std::string>& vecNames) {
  auto pBuffer = std::make_unique<char[]>(kListBufferSize);  // zero-filled
  vecNames.clear();
  CConfigFileLockGuard lock;
  const unsigned long nCount = store::GetPrivateProfileStringA(
      pszSection, nullptr, nullptr, pBuffer.get(), kListBufferSize, strFileName.c_str());
  if (nCount != 0) {
    // Names are closed by a zero byte each, the list by an empty name.
    for (const char* p = pBuffer.get(); *p != '\0';) {
      vecNames.emplace_back(p);
      p += vecNames.back().size() + 1;
    }
  }
  return nCount;
}

}  // namespace

long CConfigFile::ReadSection(std::string strSection, std::vector<std::string>& vecKeys) {
  ListNames(strSection.c_str(), m_strFileName, vecKeys);
  return 0;
}

long CConfigFile::ReadSections(std::vector<std::string>& vecSections) {
  return ListNames(nullptr, m_strFileName, vecSections) != 0 ? 0 : 1;
}

long CConfigFile::ReadSectionValues(std::string strSection, std::vector<std::string>& vecEntries) {
  std::vector<std::string> vecKeys;
  ReadSection(strSection, vecKeys);
  vecEntries.clear();
  std::string strValue;
  for (const std::string& strKey : vecKeys) {
    ReadString(strSection, strKey, std::string(), strValue);
    vecEntries.push_back(strKey + "=" + strValue);
  }
  return 0;
}

long CConfigFile::EraseSection(std::string strSection) {
  CConfigFileLockGuard lock;
  return ResultOfWrite(store::WritePrivateProfileStringA(strSection.c_str(), nullptr, nullptr,
                                                            m_strFileName.c_str()));
}

long CConfigFile::DeleteKey(std::string strSection, std::string strKey) {
  CConfigFileLockGuard lock;
  return ResultOfWrite(store::WritePrivateProfileStringA(strSection.c_str(), strKey.c_str(),
                                                            nullptr, m_strFileName.c_str()));
}

bool CConfigFile::ValueExists(std::string strSection, std::string strKey) {
  std::vector<std::string> vecKeys;
  ReadSection(std::move(strSection), vecKeys);
  return std::find(vecKeys.begin(), vecKeys.end(), strKey) != vecKeys.end();
}

bool CConfigFile::SectionExists(std::string strSection) {
  std::vector<std::string> vecKeys;
  ReadSection(std::move(strSection), vecKeys);
  return !vecKeys.empty();
}

long CConfigFile::UpdateFile() {
  CConfigFileLockGuard lock;
  return ResultOfWrite(
      store::WritePrivateProfileStringA(nullptr, nullptr, nullptr, m_strFileName.c_str()));
}
