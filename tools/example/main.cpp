// Writes a plain and an encrypted profile file in DIRECTORY through the installed library,
// reads them back and prints what it read. Exits 1 when anything does not read back.
// Usage: configfile_example DIRECTORY   (the password comes from EXAMPLE_PASSWORD)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "configfile/ConfigFile.h"
#include "cryptconfigfile/CryptConfigFile.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  const std::string directory = argv[1];
  const char* password = std::getenv("EXAMPLE_PASSWORD");

  CConfigFile settings(directory + "/example.ini");
  CCryptConfigFile secrets(directory + "/example-secrets.ini", password ? password : "");
  const bool written = settings.WriteString("Server", "Host", "example.org") == 0 &&
                       settings.WriteInteger("Server", "Port", 8443) == 0 &&
                       secrets.WriteString("Server", "Token", "t0k3n") == 0;

  std::string host;
  std::string token;
  settings.ReadString("Server", "Host", "", host);
  const int port = settings.ReadInteger("Server", "Port", 0);
  secrets.ReadString("Server", "Token", "", token);
  std::vector<std::string> keys;
  settings.ReadSection("Server", keys);

  std::printf("plain:     Host=%s Port=%d (%zu keys)\n", host.c_str(), port, keys.size());
  std::printf("encrypted: Token=%s\n", token.c_str());
  const bool ok = written && host == "example.org" && port == 8443 && token == "t0k3n" &&
                  keys.size() == 2 && secrets.ValueExists("Server", "Token");
  std::printf("%s\n", ok ? "example: all values read back" : "example: MISMATCH");
  return ok ? 0 : 1;
}
