#include "tools/configfile/Profile.h"

#include <algorithm>
#include <utility>

#include "cryptconfigfile/CryptConfigFile.h"

namespace {

std::string_view TrimBlanks(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

Profile::Profile(std::string path)
    : path_(std::move(path)), encrypted_(false), file_(std::make_unique<CConfigFile>(path_)) {}

Profile::Profile(std::string path, const Secret& password)
    : path_(std::move(path)),
      encrypted_(true),
      file_(std::make_unique<CCryptConfigFile>(path_, password.text())) {}

bool PlainNamesMatch(std::string_view a, std::string_view b) {
  a = TrimBlanks(a);
  b = TrimBlanks(b);
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return LowerAscii(x) == LowerAscii(y);
         });
}

bool Profile::SameName(std::string_view a, std::string_view b) const {
  return encrypted_ ? a == b : PlainNamesMatch(a, b);
}

std::vector<std::string> Profile::Distinct(std::vector<std::string> names) const {
  std::vector<std::string> distinct;
  for (std::string& name : names) {
    const bool seen = std::any_of(distinct.begin(), distinct.end(),
                                  [&](const std::string& d) { return SameName(d, name); });
    if (!seen) distinct.push_back(std::move(name));
  }
  return distinct;
}

std::vector<std::string> Profile::Sections() {
  std::vector<std::string> names;
  file_->ReadSections(names);
  return Distinct(std::move(names));
}

std::vector<std::string> Profile::Keys(const std::string& section) {
  std::vector<std::string> names;
  file_->ReadSection(section, names);
  return Distinct(std::move(names));
}

std::optional<std::string> Profile::Find(const std::string& section, const std::string& key) {
  std::vector<std::string> keys;
  file_->ReadSection(section, keys);
  const bool listed =
      std::any_of(keys.begin(), keys.end(), [&](const std::string& k) { return SameName(k, key); });
  if (!listed) return std::nullopt;
  std::string value;
  file_->ReadString(section, key, "", value);
  return value;
}

bool Profile::NoSectionDeciphers() {
  if (!encrypted_) return false;
  std::vector<std::string> stored;
  CConfigFile(path_).ReadSections(stored);
  if (stored.empty()) return false;
  std::vector<std::string> deciphered;
  file_->ReadSections(deciphered);
  const bool allEmpty = std::all_of(deciphered.begin(), deciphered.end(),
                                    [](const std::string& name) { return name.empty(); });
  // A section whose name is the empty text lists as "" too, but holds keys to find.
  return allEmpty && !file_->SectionExists("");
}
