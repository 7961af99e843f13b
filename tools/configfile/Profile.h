// The file a command works on, plain or encrypted, and the checks and messages about it.
#ifndef CONFIGFILE_TOOLS_CONFIGFILE_PROFILE_H
#define CONFIGFILE_TOOLS_CONFIGFILE_PROFILE_H

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "configfile/ConfigFile.h"
#include "tools/configfile/Outcome.h"
#include "tools/configfile/Secret.h"

// True when a plain file takes `a` and `b` for one name.
bool PlainNamesMatch(std::string_view a, std::string_view b);

// True for the name of an entry line (blanks trimmed) that starts with "#": a key to the
// library, as to Windows, and a comment to readers of Unix-style files, as --hash-comments
// makes it to the tool.
bool IsHashLineName(std::string_view name);

// One profile file as the tool works on it, plain or encrypted under one password, with the
// name matching and listings that the commands share.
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

  // True when the file takes `a` and `b` for one name: on a plain file as the format's
  // rules say, on an encrypted file byte for byte.
  bool SameName(std::string_view a, std::string_view b) const;

  // From now on the file's lines that start with "#" are comments to Keys and Find
  // (--hash-comments): no key of such a line is listed or found. On an encrypted file these
  // are lines of its stored text, whose enciphered names never start with "#"; a key whose
  // plain name does is still a key.
  void ReadHashLinesAsComments() { hashComments_ = true; }

  // The section names in file order, each name once (the first of names the file takes
  // for one).
  std::vector<std::string> Sections();
  // The key names of `section` in file order, each name once.
  std::vector<std::string> Keys(const std::string& section);
  // The value of `key` in `section` as the library reads it, or nothing when it finds
  // none (the key is missing, or the first line of its name has no "="): an empty value is
  // told from a missing key.
  std::optional<std::string> Find(const std::string& section, const std::string& key);
  // True for an encrypted file that holds a value of `key` in `section` that does not
  // decipher there (changed, moved, under another password): Find takes it for missing.
  bool ValueDoesNotDecipher(const std::string& section, const std::string& key);
  // True when the file has `section`: a header of that name, or (the section "") keys
  // before the first header.
  bool HasSection(const std::string& section);

  // True for an encrypted file whose stored text lists sections but none of whose section
  // names deciphers under the password (the empty name, which lists as "" as well, found
  // with keys would decipher): almost surely the wrong password.
  bool NoSectionDeciphers();

 private:
  // Drops the names that an earlier name matches as one.
  std::vector<std::string> Distinct(std::vector<std::string> names) const;

  // The key names that the library lists in `section`, without those of "#" lines when
  // they are comments.
  std::vector<std::string> ListedKeys(const std::string& section);

  std::string path_;
  bool encrypted_;
  bool hashComments_ = false;
  std::unique_ptr<CConfigFile> file_;
};

// False when the cipher fails under `password`: the library gives no other reason for that
// than a want of memory (deriving the key takes tens of MiB).
bool CipherWorks(const Secret& password);

// True when nothing is at `path`: a missing file, or a missing directory on its way (a
// path that cannot be looked up for another reason is no missing file).
bool IsMissing(const std::string& path);
// Refuses a `path` that is a directory, cannot be read or cannot be looked up (a directory
// on its way that the caller may not enter, say); a missing file is fine (it reads as
// empty).
Outcome CheckReadable(const std::string& path);

// The bytes of the file at `path` into `bytes`; a missing file has none.
Outcome ReadFileBytes(const std::string& path, std::string& bytes);

// The outcome of a write to `path` that the library failed, told as the library tells why
// (configfile/ConfigFileError.h): to be made right after the failed call.
Outcome WriteFailed(const std::string& path);

// The outcome of a write to `path` that the tool refuses before the library is asked, with its
// likely cause: one of the names or the value (when given) that a plain file cannot hold, else
// the state of the file and its directory.
Outcome WriteRefused(const std::string& path, bool encrypted, const std::string& section,
                     const std::string* key = nullptr, const std::string* value = nullptr);

#endif  // CONFIGFILE_TOOLS_CONFIGFILE_PROFILE_H
