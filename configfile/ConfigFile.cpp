#include "configfile/ConfigFile.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "configfile/ConfigFileLock.h"
#include "store/ProfileStore.h"
#include "util/NumberText.h"

namespace {

// Sizes of the first buffers handed to the store: one value, and one listing of names.
constexpr unsigned long kValueBufferSize = 2048;
constexpr unsigned long kListBufferSize = 16384;

// The store cuts an answer that does not fit its buffer and tells so by filling the buffer:
// a value to size - 1 characters, a list to size - 2 bytes. Such a read is asked again with
// a buffer twice as large, until the answer fits, so that no read is ever handed back cut.
constexpr unsigned long kValueReserve = 1;
constexpr unsigned long kListReserve = 2;

bool IsCut(unsigned long nCount, unsigned long nSize, unsigned long nReserve) {
  return nCount >= nSize - nReserve;
}

// A buffer the store's answer needs but that no size can hold is as much memory as there is.
unsigned long Grown(unsigned long nSize) {
  if (nSize > std::numeric_limits<unsigned long>::max() / 2) throw std::bad_alloc();
  return nSize * 2;
}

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
  const auto read = [&](char* pszValue, unsigned long nSize) {
    CConfigFileReadLockGuard lock;
    return store::GetPrivateProfileStringA(strSection.c_str(), strKey.c_str(), strDefault.c_str(),
                                           pszValue, nSize, m_strFileName.c_str());
  };
  // Nearly every value fits the first buffer, which takes nothing from the heap.
  char szValue[kValueBufferSize] = {};
  unsigned long nCount = read(szValue, kValueBufferSize);
  if (!IsCut(nCount, kValueBufferSize, kValueReserve)) {
    strValue.assign(szValue);
    return nCount != 0 ? 0 : 1;
  }
  unsigned long nSize = kValueBufferSize;
  std::unique_ptr<char[]> pValue;
  do {
    nSize = Grown(nSize);
    pValue.reset();
    pValue = std::make_unique<char[]>(nSize);  // zero-filled
    nCount = read(pValue.get(), nSize);
  } while (IsCut(nCount, nSize, kValueReserve));
  strValue.assign(pValue.get());
  return nCount != 0 ? 0 : 1;
}

int CConfigFile::ReadInteger(std::string strSection, std::string strKey, int nDefault) {
  CConfigFileReadLockGuard lock;
  return static_cast<int>(store::GetPrivateProfileIntA(strSection.c_str(), strKey.c_str(), nDefault,
                                                       m_strFileName.c_str()));
}

long CConfigFile::WriteString(std::string strSection, std::string strKey, std::string strValue) {
  CConfigFileLockGuard lock;
  return ResultOfWrite(store::WritePrivateProfileStringA(strSection.c_str(), strKey.c_str(),
                                                         strValue.c_str(), m_strFileName.c_str()));
}

long CConfigFile::WriteInteger(std::string strSection, std::string strKey, int nValue) {
  return WriteString(std::move(strSection), std::move(strKey), util::NumberText(nValue));
}

namespace {

// Appends the names of a list of `nCount` bytes, each closed by a zero byte. The count, not
// the first empty name, ends the list: an empty key name is a name like any other.
void AppendNames(const char* pList, unsigned long nCount, std::vector<std::string>& vecNames) {
  const std::string_view list(pList, nCount);
  for (std::size_t nBegin = 0; nBegin < list.size();) {
    const std::size_t nEnd = std::min(list.find('\0', nBegin), list.size());
    vecNames.emplace_back(list.substr(nBegin, nEnd - nBegin));
    nBegin = nEnd + 1;
  }
}

// Lists names through the store into `vecNames` (emptied first), holding the lock until the
// names are copied out. `pszSection` null lists the file's sections. Returns the store's count.
unsigned long ListNames(const char* pszSection, const std::string& strFileName,
                        std::vector<std::string>& vecNames) {
  unsigned long nSize = kListBufferSize;
  auto pBuffer = std::make_unique<char[]>(nSize);  // zero-filled
  vecNames.clear();
  for (;;) {
    {
      CConfigFileReadLockGuard lock;
      const unsigned long nCount = store::GetPrivateProfileStringA(
          pszSection, nullptr, nullptr, pBuffer.get(), nSize, strFileName.c_str());
      if (!IsCut(nCount, nSize, kListReserve)) {
        AppendNames(pBuffer.get(), nCount, vecNames);
        return nCount;
      }
    }
    nSize = Grown(nSize);
    pBuffer.reset();
    pBuffer = std::make_unique<char[]>(nSize);
  }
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
