// Built as C++11 (tests/CMakeLists.txt), as a program may be that uses the classes: linking
// the library's target keeps that standard, since the classes' headers need no more, and
// they compile under it. Writes and reads back a value in a file of its working directory.
#include <cstdio>
#include <string>
#include <vector>

#include "configfile/ConfigFile.h"
#include "configfile/ConfigFileBatch.h"
#include "configfile/Export.h"
#include "configfile/Version.h"
#include "cryptconfigfile/CryptConfigFile.h"

int main() {
  if (__cplusplus != 201103L) {
    std::printf("compiled as %ld, not as C++11: the library's target raised the standard\n",
                static_cast<long>(__cplusplus));
    return 1;
  }
  const std::string path = "cxx11_consumer.ini";
  std::remove(path.c_str());
  CConfigFile plain(path);
  CCryptConfigFile secret(path, "cxx11 consumer");
  std::string value;
  std::vector<std::string> sections;
  CConfigFileBatch batch(plain);
  batch.WriteString("Batch", "Key", "1");
  const bool ok = batch.Commit() == 0 && plain.WriteInteger("Plain", "Port", 8443) == 0 &&
                  secret.WriteString("Secret", "Token", "t0k3n") == 0 &&
                  plain.ReadInteger("Plain", "Port", 0) == 8443 &&
                  secret.ReadString("Secret", "Token", "", value) == 0 && value == "t0k3n" &&
                  plain.ReadSections(sections) == 0 && sections.size() == 3;
  std::remove(path.c_str());
  std::printf("configfile %s as C++11: %s\n", CONFIGFILE_VERSION_STRING,
              ok ? "read back" : "failed");
  return ok ? 0 : 1;
}
