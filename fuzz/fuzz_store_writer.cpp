// Arbitrary writes into arbitrary profile files through the store. The input is the file's
// content, then optionally, each after a zero byte, a section, a key and a value:
//   content                        writes key=value into [fuzz]
//   content \0 section \0 key \0 value   writes the value
//   content \0 section \0 key      removes the key
//   content \0 section             removes the section
// Each write is either refused, and the file is byte for byte as it was, or done: the value
// reads back exactly (a removed key or section is gone), every other entry reads as before,
// no entry appears that was not written, and the file reads the same through the store's
// cache as when the store parses it afresh.
//
// Every input is written over one and the same file in place, many times within one tick of
// the file system's clock: the store's cache must see each new content all the same.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/StoreFuzzing.h"
#include "store/ProfileStore.h"

namespace {

using namespace storefuzz;

// What the store reads from a file: the listed sections, and each listed entry's value under
// the names as the store matches them.
struct Entries {
  std::vector<std::string> sections;                                  // as listed, normalised
  std::map<std::pair<std::string, std::string>, std::string> values;  // (section, key) -> value
  std::map<std::pair<std::string, std::string>, int> listed;          // times listed

  bool operator==(const Entries& o) const {
    return sections == o.sections && values == o.values && listed == o.listed;
  }
};

Entries Load(const std::string& path, const std::string& bytes) {
  const unsigned long big = static_cast<unsigned long>(2 * bytes.size() + 16);
  Entries entries;
  for (const std::string& section : Names(List(nullptr, big, path))) {
    entries.sections.push_back(Normal(section));
    for (const std::string& key : Names(List(section.c_str(), big, path))) {
      const auto name = std::make_pair(Normal(section), Normal(key));
      ++entries.listed[name];
      const auto value = Find(section, key, big, path);
      CHECK(value || ShadowedByBareLine(bytes, key));
      if (value) entries.values[name] = *value;
    }
  }
  return entries;
}

int Count(const std::vector<std::string>& names, const std::string& name) {
  int n = 0;
  for (const std::string& each : names) n += each == name;
  return n;
}

bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// Letters, digits and "_", at least one: a name or value no store may refuse.
bool Plain(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!(c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> parts;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (size_t at = 0; parts.size() < 4;) {
    const size_t end = input.find('\0', at);
    parts.emplace_back(input.substr(at, end == std::string_view::npos ? end : end - at));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  if (parts.size() == 1) parts = {parts[0], "fuzz", "key", "value"};
  const std::string& content = parts[0];
  const std::string& section = parts[1];
  const bool removesSection = parts.size() == 2;
  const bool removesKey = parts.size() == 3;
  const std::string key = removesSection ? "" : parts[2];
  const std::string value = parts.size() == 4 ? parts[3] : "";

  const std::string reused = ScratchDir() + "/reused.ini";
  const std::string fresh = FreshPath();
  Overwrite(reused, content);
  Overwrite(fresh, content);
  const Entries before = Load(fresh, content);
  CHECK(Load(reused, content) == before);

  const int result = store::WritePrivateProfileStringA(
      section.c_str(), removesSection ? nullptr : key.c_str(),
      parts.size() == 4 ? value.c_str() : nullptr, reused.c_str());
  const std::string after = Contents(reused);
  if (parts.size() == 4) {
    // A line break can never be stored; a plain triple always can.
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) CHECK(result == 0);
    if (Plain(section) && Plain(key) && Plain(value)) CHECK(result != 0);
  }
  if (result == 0) {
    CHECK(after == content);
    unlink(fresh.c_str());
    return 0;
  }

  const unsigned long big = static_cast<unsigned long>(2 * (after.size() + value.size()) + 16);
  const Entries now = Load(reused, after);
  const std::string s = Normal(section), k = Normal(key);
  // The entries the write may change. A removal takes away what it names (once listed), and
  // of what is not there leaves the file as it was. Neither is checked for empty names, which
  // may stand for lines that no listing shows, nor for a key behind a line without "=" of its
  // name, which a removal may take away instead.
  const auto targeted = [&](const std::pair<std::string, std::string>& name) {
    return name.first == s && (removesSection || name.second == k);
  };
  if (removesSection) {
    if (Count(before.sections, s) <= 1) CHECK(Count(now.sections, s) == 0);
    if (!s.empty() && Count(before.sections, s) == 0) CHECK(after == content);
  } else if (removesKey && !s.empty() && !k.empty() && !ShadowedByBareLine(content, key)) {
    const int times = before.listed.count({s, k}) ? before.listed.at({s, k}) : 0;
    if (times <= 1) CHECK(!Find(section, key, big, reused));
    if (times == 0) CHECK(after == content);
  } else if (!removesKey) {
    CHECK(Find(section, key, big, reused) == value);
  }
  for (const auto& [name, was] : before.values) {
    if (!targeted(name)) CHECK(now.values.count(name) && now.values.at(name) == was);
  }
  for (const auto& entry : now.values)
    CHECK(before.values.count(entry.first) || targeted(entry.first));

  // The cache, edited by the write, holds what a fresh parse of the new file gives.
  const std::string reparsed = FreshPath();
  Overwrite(reparsed, after);
  CHECK(Load(reparsed, after) == now);
  unlink(reparsed.c_str());
  unlink(fresh.c_str());
  return 0;
}
