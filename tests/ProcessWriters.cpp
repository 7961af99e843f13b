// process_writers: one of several processes that write one profile file at once, or the check
// of what they left (ProcessWriters.cmake starts them together).
//
//   process_writers write FILE NAME COUNT   writes keys NAME.0 .. NAME.COUNT-1 of section
//                                           "shared", reading each back at once; exit 0 when
//                                           every write succeeded and read back
//   process_writers check FILE COUNT NAME...  exit 0 when the file holds every key of every
//                                           NAME with its value
#include <cstdio>
#include <cstdlib>
#include <string>

#include "configfile/ConfigFile.h"

namespace {

constexpr char kSection[] = "shared";

std::string KeyOf(const std::string& name, int i) { return name + "." + std::to_string(i); }
std::string ValueOf(const std::string& name, int i) {
  return "value " + std::to_string(i) + " of " + name;
}

int Write(const char* file, const std::string& name, int count) {
  CConfigFile config(file);
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    const std::string key = KeyOf(name, i), value = ValueOf(name, i);
    std::string back;
    if (config.WriteString(kSection, key.c_str(), value.c_str()) != 0 ||
        config.ReadString(kSection, key.c_str(), "", back) != 0 || back != value) {
      std::fprintf(stderr, "process_writers: %s did not read back at once\n", key.c_str());
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}

int Check(const char* file, int count, char** names, int nameCount) {
  CConfigFile config(file);
  int missing = 0;
  for (int n = 0; n < nameCount; ++n) {
    for (int i = 0; i < count; ++i) {
      const std::string key = KeyOf(names[n], i);
      std::string back;
      if (config.ReadString(kSection, key.c_str(), "", back) != 0 || back != ValueOf(names[n], i)) {
        ++missing;
      }
    }
  }
  if (missing != 0) {
    std::fprintf(stderr, "process_writers: %d of %d keys lost\n", missing, count * nameCount);
  }
  return missing == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "write" && argc == 5) return Write(argv[2], argv[3], std::atoi(argv[4]));
  if (mode == "check" && argc >= 5) return Check(argv[2], std::atoi(argv[3]), argv + 4, argc - 4);
  std::fprintf(stderr, "usage: process_writers write FILE NAME COUNT | check FILE COUNT NAME...\n");
  return 2;
}
