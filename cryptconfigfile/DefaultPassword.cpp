#include <cstdlib>
#include <string>

#include "cryptconfigfile/CryptConfigFile.h"

const std::string& g_strDefaultPassword() {
  // Read at the first use, not at load time, and never destroyed, so that an object
  // constructed while the process ends still finds it.
  static const std::string& strPassword = *[] {
    const char* pszValue = std::getenv("CONFIGFILE_DEFAULT_PASSWORD");
    return new std::string(pszValue != nullptr ? pszValue : "");
  }();
  return strPassword;
}
