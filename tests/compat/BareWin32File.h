// CBareWin32File (Windows only): a CConfigFile whose operations call the Win32 profile
// functions with the same arguments as CConfigFile does, but bare, without the rules that the
// library lays over them. The case runner's -w: what Windows itself gives, which the recorded
// outputs (golden/) hold.
#ifndef CONFIGFILE_TESTS_COMPAT_BAREWIN32FILE_H
#define CONFIGFILE_TESTS_COMPAT_BAREWIN32FILE_H

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "configfile/ConfigFile.h"

// The operations built on others (WriteInteger, ReadSectionValues, ValueExists,
// SectionExists) reach these through the virtual table. The runner is single-threaded: no
// lock is taken.
class CBareWin32File : public CConfigFile {
 public:
  using CConfigFile::CConfigFile;

  long ReadString(std::string strSection, std::string strKey, std::string strDefault,
                  std::string& strValue) override {
    char szValue[2048] = {};
    const DWORD nCount =
        ::GetPrivateProfileStringA(strSection.c_str(), strKey.c_str(), strDefault.c_str(), szValue,
                                   sizeof szValue, m_strFileName.c_str());
    strValue = szValue;
    return nCount != 0 ? 0 : 1;
  }
  int ReadInteger(std::string strSection, std::string strKey, int nDefault) override {
    return static_cast<int>(::GetPrivateProfileIntA(strSection.c_str(), strKey.c_str(), nDefault,
                                                    m_strFileName.c_str()));
  }
  long WriteString(std::string strSection, std::string strKey, std::string strValue) override {
    return Write(strSection.c_str(), strKey.c_str(), strValue.c_str());
  }
  long ReadSection(std::string strSection, std::vector<std::string>& vecKeys) override {
    List(strSection.c_str(), vecKeys);
    return 0;
  }
  long ReadSections(std::vector<std::string>& vecSections) override {
    return List(nullptr, vecSections) != 0 ? 0 : 1;
  }
  long EraseSection(std::string strSection) override {
    return Write(strSection.c_str(), nullptr, nullptr);
  }
  long DeleteKey(std::string strSection, std::string strKey) override {
    return Write(strSection.c_str(), strKey.c_str(), nullptr);
  }
  long UpdateFile() override { return Write(nullptr, nullptr, nullptr); }

 private:
  long Write(const char* pszSection, const char* pszKey, const char* pszValue) {
    return ::WritePrivateProfileStringA(pszSection, pszKey, pszValue, m_strFileName.c_str()) != 0
               ? 0
               : 1;
  }
  DWORD List(const char* pszSection, std::vector<std::string>& vecNames) {
    constexpr DWORD kSize = 16384;
    auto pBuffer = std::make_unique<char[]>(kSize);
    vecNames.clear();
    const DWORD nCount = ::GetPrivateProfileStringA(pszSection, nullptr, nullptr, pBuffer.get(),
                                                    kSize, m_strFileName.c_str());
    if (nCount != 0) {
      for (const char* p = pBuffer.get(); *p != '\0'; p += vecNames.back().size() + 1) {
        vecNames.emplace_back(p);
      }
    }
    return nCount;
  }
};

#endif  // CONFIGFILE_TESTS_COMPAT_BAREWIN32FILE_H
