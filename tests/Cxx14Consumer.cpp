// Built with CXX_STANDARD 14 (tests/CMakeLists.txt): it compiles only when linking the
// library's target raises the standard to the C++17 that the public headers need.
#include <cstdio>
#include <optional>
#include <string>

#include "configfile/ConfigFile.h"
#include "configfile/ConfigFileEdit.h"

static_assert(__cplusplus >= 201703L, "the library's target asks for C++17");

int main() {
  // An edit that leaves the file as it is: nothing to write, nothing created.
  const ConfigFileEdit unchanged = [](const std::string*) -> std::optional<std::string> {
    return std::nullopt;
  };
  const long result = ReplaceConfigFile("", unchanged);  // an empty path: 1, not done
  std::printf("ReplaceConfigFile(\"\"): %ld\n", result);
  return result == 1 ? 0 : 1;
}
