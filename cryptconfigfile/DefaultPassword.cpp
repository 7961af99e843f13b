#include <cstdlib>
#include <string>

#include "cryptconfigfile/CryptConfigFile.h"
#include "util/NoDestructor.h"

const std::string& g_strDefaultPassword() {
  // Read at the first use, not at load time, and never destroyed, so that an object
  // constructed while the process ends still finds it.
  static util::NoDestructor<std::string> strPassword([] {
    const char* pszValue = std::getenv("CONFIGFILE_DEFAULT_PASSWORD");
    return std::string(pszValue != nullptr ? pszValue : "");
  }());
  return *strPassword;
}
