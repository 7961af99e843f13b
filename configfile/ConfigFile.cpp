#include "configfile/ConfigFile.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <new>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "configfile/ConfigFileError.h"
#include "configfile/ConfigFileLock.h"
#include "store/ProfileStore.h"
#include "util/LastError.h"
#include "util/NumberText.h"
#include "util/Wipe.h"

namespace {

// The size of the first buffer handed to the store for one value.
constexpr unsigned long kValueBufferSize = 2048;

// The store cuts a value that does not fit its buffer and tells so by filling the buffer to
// size - 1 characters. Such a read is asked again with a buffer twice as large, until the
// value fits, so that no read is ever handed back cut.
bool IsCut(unsigned long nCount, unsigned long nSize) { return nCount >= nSize - 1; }

// A buffer the store's answer needs but that no size can hold is as much memory as there is.
unsigned long Grown(unsigned long nSize) {
  if (nSize > std::numeric_limits<unsigned long>::max() / 2) throw std::bad_alloc();
  return nSize * 2;
}

// The outcome of a key that a query does not find where its section was found.
constexpr std::string_view kNoSuchKey = "no key of that name in the section";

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

// The flush reports nothing: the thread's outcome stays that of its last call. A destructor
// cannot pass std::bad_alloc on (the program would end): a flush that memory is lacking for
// is left undone, as a failed flush is.
CConfigFile::~CConfigFile() {
  const util::FirstError outcome = util::FirstError::OfLastCall();
  try {
    CConfigFileStoreCallGuard lock;
    store::WritePrivateProfileStringA(nullptr, nullptr, nullptr, m_strFileName.c_str());
  } catch (const std::bad_alloc&) {
    // Unreported, as every failure of this flush.
  }
  outcome.Restore();
}

void CConfigFile::Initialize(std::string strFileName) { m_strFileName = std::move(strFileName); }

long CConfigFile::ReadString(std::string strSection, std::string strKey, std::string strDefault,
                             std::string& strValue) {
  const auto read = [&](char* pszValue, unsigned long nSize) {
    CConfigFileStoreCallGuard lock;
    return store::GetPrivateProfileStringA(strSection.c_str(), strKey.c_str(), strDefault.c_str(),
                                           pszValue, nSize, m_strFileName.c_str());
  };
  // Nearly every value fits the first buffer, which takes nothing from the heap.
  char szValue[kValueBufferSize] = {};
  unsigned long nCount = read(szValue, kValueBufferSize);
  if (!IsCut(nCount, kValueBufferSize)) {
    strValue.assign(szValue, nCount);  // the count is the text's length: no strlen
    return nCount != 0 ? 0 : 1;
  }
  unsigned long nSize = kValueBufferSize;
  std::unique_ptr<char[]> pValue;
  do {
    nSize = Grown(nSize);
    pValue.reset();
    pValue = std::make_unique<char[]>(nSize);  // zero-filled
    nCount = read(pValue.get(), nSize);
  } while (IsCut(nCount, nSize));
  strValue.assign(pValue.get());
  return nCount != 0 ? 0 : 1;
}

int CConfigFile::ReadInteger(std::string strSection, std::string strKey, int nDefault) {
  CConfigFileStoreCallGuard lock;
  return static_cast<int>(store::GetPrivateProfileIntA(strSection.c_str(), strKey.c_str(), nDefault,
                                                       m_strFileName.c_str()));
}

long CConfigFile::WriteString(std::string strSection, std::string strKey, std::string strValue) {
  CConfigFileStoreCallGuard lock;
  return ResultOfWrite(store::WritePrivateProfileStringA(strSection.c_str(), strKey.c_str(),
                                                         strValue.c_str(), m_strFileName.c_str()));
}

long CConfigFile::WriteInteger(std::string strSection, std::string strKey, int nValue) {
  return WriteString(std::move(strSection), std::move(strKey), util::NumberText(nValue));
}

namespace {

// Lists names through the store into `vecNames` (emptied first), holding the lock until the
// names are copied out. `pszSection` null lists the file's sections. False when none is
// listed.
bool ListNames(const char* pszSection, const std::string& strFileName,
               std::vector<std::string>& vecNames) {
  vecNames.clear();
  CConfigFileStoreCallGuard lock;
  return store::ListProfileNames(pszSection, strFileName.c_str(), vecNames);
}

}  // namespace

long CConfigFile::ReadSection(std::string strSection, std::vector<std::string>& vecKeys) {
  ListNames(strSection.c_str(), m_strFileName, vecKeys);
  return 0;
}

long CConfigFile::ReadSections(std::vector<std::string>& vecSections) {
  return ListNames(nullptr, m_strFileName, vecSections) ? 0 : 1;
}

// The composite operations reach ReadSection and ReadString through the virtual table, so
// that a derived class (CCryptConfigFile) sees its own names and values in them. On an
// object of this very class those are the store's, which answers each composite in one
// pass of the file instead.

long CConfigFile::ReadSectionValues(std::string strSection, std::vector<std::string>& vecEntries) {
  if (typeid(*this) == typeid(CConfigFile)) {
    CConfigFileStoreCallGuard lock;
    store::ListProfileEntries(strSection.c_str(), m_strFileName.c_str(), vecEntries);
    return 0;
  }
  // The names and values may be plain text of an encrypted file: every copy is wiped, and
  // the list holds its entries where they were first put.
  std::vector<std::string> vecKeys;
  std::string strValue;
  const util::WipedOnExit wiped(strSection, strValue);
  ReadSection(strSection, vecKeys);
  util::FirstError outcome;
  outcome.Note();
  util::WipeStrings(vecEntries);
  vecEntries.reserve(vecKeys.size());
  for (std::string& strKey : vecKeys) {
    ReadString(strSection, strKey, std::string(), strValue);
    outcome.Note();
    std::string& strEntry = vecEntries.emplace_back();
    strEntry.reserve(strKey.size() + 1 + strValue.size());
    strEntry.append(strKey).append(1, '=').append(strValue);
    util::WipeString(strKey);
  }
  outcome.Restore();
  return 0;
}

long CConfigFile::EraseSection(std::string strSection) {
  CConfigFileStoreCallGuard lock;
  return ResultOfWrite(store::WritePrivateProfileStringA(strSection.c_str(), nullptr, nullptr,
                                                         m_strFileName.c_str()));
}

long CConfigFile::DeleteKey(std::string strSection, std::string strKey) {
  CConfigFileStoreCallGuard lock;
  return ResultOfWrite(store::WritePrivateProfileStringA(strSection.c_str(), strKey.c_str(),
                                                         nullptr, m_strFileName.c_str()));
}

bool CConfigFile::ValueExists(std::string strSection, std::string strKey) {
  if (typeid(*this) == typeid(CConfigFile)) {
    // No listed name holds a zero byte.
    if (strKey.find('\0') != std::string::npos) {
      util::SetError(CONFIGFILE_NOT_FOUND, kNoSuchKey);
      return false;
    }
    CConfigFileStoreCallGuard lock;
    return store::ProfileListsName(strSection.c_str(), strKey.c_str(), m_strFileName.c_str());
  }
  std::vector<std::string> vecKeys;
  ReadSection(std::move(strSection), vecKeys);
  const bool bListed = std::find(vecKeys.begin(), vecKeys.end(), strKey) != vecKeys.end();
  util::WipeStrings(vecKeys);  // plain names of an encrypted file
  util::WipeString(strKey);
  if (bListed) return true;
  // The section was listed (another name's not deciphering is not why this one is missing).
  const ConfigFileError listed = util::LastErrorCode();
  if (listed == CONFIGFILE_OK || listed == CONFIGFILE_TAMPERED) {
    util::SetError(CONFIGFILE_NOT_FOUND, kNoSuchKey);
  }
  return false;
}

bool CConfigFile::SectionExists(std::string strSection) {
  std::vector<std::string> vecKeys;
  ReadSection(std::move(strSection), vecKeys);
  const bool bAny = !vecKeys.empty();
  util::WipeStrings(vecKeys);  // plain names of an encrypted file
  if (bAny) return true;
  if (util::LastErrorCode() == CONFIGFILE_OK) {
    util::SetError(CONFIGFILE_NOT_FOUND, "the section has no keys");
  }
  return false;
}

long CConfigFile::UpdateFile() {
  CConfigFileStoreCallGuard lock;
  return ResultOfWrite(
      store::WritePrivateProfileStringA(nullptr, nullptr, nullptr, m_strFileName.c_str()));
}

unsigned long long CConfigFile::ChangeStamp() {
  CConfigFileStoreCallGuard lock;
  return store::ProfileChangeStamp(m_strFileName.c_str());
}

long CConfigFile::WaitForChange(unsigned long long since, long timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = timeoutMs < 0
                                      ? Clock::time_point::max()
                                      : Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Armed before the look at the stamp: a change after it ends the wait that follows.
    store::ChangeNotices notices(m_strFileName.c_str());
    if (ChangeStamp() != since) return 0;
    const Clock::time_point now = Clock::now();
    if (now >= until) return 1;
    notices.Await(std::min(until, now + store::kChangeCheckInterval));
  }
}
