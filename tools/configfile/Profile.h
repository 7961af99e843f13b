// Profile: one profile file as the tool works on it, plain or encrypted under one password,
// with the name matching and listings that the commands share.
#ifndef CONFIGFILE_TOOLS_PROFILE_H
#define CONFIGFILE_TOOLS_PROFILE_H

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "configfile/ConfigFile.h"
#include "tools/configfile/Secret.h"

// True when a plain file matches `a` and `b` as one name: without regard to ASCII case and
// to blanks around them.
bool PlainNamesMatch(std::string_view a, std::string_view b);

class Profile {
 public:
  // The plain file at `path`.
  explicit Profile(std::string path);
  // The encrypted file at `path` under `password` (empty: the library's default password).
  Profile(std::string path, const Secret& password);

  const std::string& path() const { return path_; }
  bool encrypted() const { return encrypted_; }
  // The library object that reads and writes the file with plain names and values.
  CConfigFile& file() { return *file_; }

  // True when the file matches `a` and `b` as one name: on a plain file without regard to
  // ASCII case and to blanks around them, on an encrypted file byte for byte.
  bool SameName(std::string_view a, std::string_view b) const;

  // The section names in file order, each name once (the first of names the file matches
  // as one).
  std::vector<std::string> Sections();
  // The key names of `section` in file order, each name once.
  std::vector<std::string> Keys(const std::string& section);
  // The value of `key` in `section`, or nothing when the section lists no such key: an
  // empty value is told from a missing key.
  std::optional<std::string> Find(const std::string& section, const std::string& key);

  // True for an encrypted file whose stored text lists sections but none of whose section
  // names deciphers under the password (the empty name, which lists as "" as well, found
  // with keys would decipher): almost surely the wrong password.
  bool NoSectionDeciphers();

 private:
  // Drops the names that an earlier name matches as one.
  std::vector<std::string> Distinct(std::vector<std::string> names) const;

  std::string path_;
  bool encrypted_;
  std::unique_ptr<CConfigFile> file_;
};

#endif  // CONFIGFILE_TOOLS_PROFILE_H
