// crypt_exchange: writes an encrypted profile file with a fixed set of entries, or checks that
// a file holds exactly those entries, so that a file written on one system can be read on the
// other (scripts/test-windows runs the Linux and the Windows build against each other).
//
//   crypt_exchange write FILE    exit 0 when every write succeeded
//   crypt_exchange check FILE    exit 0 when the file lists and reads back every entry whole
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "cryptconfigfile/CryptConfigFile.h"

namespace {

constexpr char kPassword[] = "exchange between systems";

struct Entry {
  std::string section, key, value;
};

// Edge values that the cipher carries whole: empty, blanks and quotes at the ends, "=" and
// ";", bytes outside ASCII, zero bytes excluded, and the longest value one read takes.
const std::vector<Entry>& Entries() {
  static const std::vector<Entry> entries = {
      {"Server", "Host", "example.org"},
      {"Server", "Empty", ""},
      {"Server", "Blanks", "  both ends  "},
      {"Server", "Quoted", "\"quoted\""},
      {"Server", "Equals", "a=b;c"},
      {"Cl\xC3\xA9s", "caf\xC3\xA9", "\xE2\x82\xAC 5 \xF0\x9F\x94\x91"},
      {"Cl\xC3\xA9s", "Long", std::string(1006, 'x')},
      {"", "unnamed", "an empty section name is enciphered like any other"},
  };
  return entries;
}

const int kNumbers[] = {0, -1, INT_MAX, INT_MIN};

std::vector<std::string> Sections() {
  std::vector<std::string> names;
  for (const Entry& e : Entries()) {
    bool seen = false;
    for (const std::string& n : names) seen |= n == e.section;
    if (!seen) names.push_back(e.section);
  }
  names.push_back("Numbers");
  return names;
}

int Write(CCryptConfigFile& file) {
  int failures = 0;
  for (const Entry& e : Entries()) failures += file.WriteString(e.section, e.key, e.value) != 0;
  for (int n : kNumbers) failures += file.WriteInteger("Numbers", std::to_string(n), n) != 0;
  failures += file.UpdateFile() != 0;
  return failures;
}

int Check(CCryptConfigFile& file) {
  int failures = 0;
  auto expect = [&failures](bool ok, const std::string& what) {
    if (!ok) {
      std::fprintf(stderr, "crypt_exchange: %s\n", what.c_str());
      ++failures;
    }
  };
  std::vector<std::string> sections;
  file.ReadSections(sections);
  expect(sections == Sections(), "the sections differ");
  for (const std::string& section : Sections()) {
    std::vector<std::string> want, got;
    for (const Entry& e : Entries()) {
      if (e.section == section) want.push_back(e.key + "=" + e.value);
    }
    if (section == "Numbers") {
      for (int n : kNumbers) want.push_back(std::to_string(n) + "=" + std::to_string(n));
    }
    file.ReadSectionValues(section, got);
    expect(got == want, "the entries of [" + section + "] differ");
  }
  for (const Entry& e : Entries()) {
    std::string value;
    file.ReadString(e.section, e.key, "missing", value);
    expect(value == e.value, "[" + e.section + "] " + e.key + " reads back otherwise");
  }
  for (int n : kNumbers) {
    expect(file.ReadInteger("Numbers", std::to_string(n), 7) == n,
           "the number " + std::to_string(n) + " reads back otherwise");
  }
  return failures;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 3 ? argv[1] : "";
  if (mode != "write" && mode != "check") {
    std::fprintf(stderr, "usage: crypt_exchange write|check FILE\n");
    return 2;
  }
  CCryptConfigFile file(argv[2], kPassword);
  return (mode == "write" ? Write(file) : Check(file)) == 0 ? 0 : 1;
}
