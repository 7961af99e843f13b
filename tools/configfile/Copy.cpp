// encrypt, decrypt and rekey: every entry read through one library object and written
// through another into a new file beside the target, which replaces the target only once
// it reads back entry for entry.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "cryptconfigfile/CryptConfigFile.h"
#include "tools/configfile/Commands.h"
#include "tools/configfile/FileChecks.h"
#include "tools/configfile/TempFile.h"

namespace {

// What one listing and one read hand back at most.
constexpr size_t kListingBytes = 16384;
constexpr size_t kValueChars = 2047;

struct Entry {
  std::string section;
  std::string key;
  std::string value;

  bool operator==(const Entry& other) const {
    return section == other.section && key == other.key && value == other.value;
  }
};

// True when `names` may have been cut at the size of one listing: the names, each closed by
// a zero byte, fill at most the listing's size less two bytes, and a cut list fills it.
bool ListingMayBeCut(const std::vector<std::string>& names) {
  size_t bytes = 0;
  for (const std::string& name : names) bytes += name.size() + 1;
  return bytes >= kListingBytes - 2;
}

// True when `names[i]` matches an earlier name as the store matches stored names.
bool SeenBefore(const std::vector<std::string>& names, size_t i) {
  for (size_t j = 0; j < i; ++j) {
    if (PlainNamesMatch(names[j], names[i])) return true;
  }
  return false;
}

// The stored texts of the entry `section`, `key` with the empty value, written under
// `password` into a scratch file beside `target`: its section name, key name and value as the
// file holds them. Each text is bound to its place, so the empty text stands as another text
// in each place. False when the scratch file cannot be written.
bool StoredTextsOfEmpty(const Secret& password, const std::string& target,
                        const std::string& section, const std::string& key,
                        std::string (&stored)[3]) {
  TempFile scratch(target);
  if (scratch.path().empty()) return false;
  if (CCryptConfigFile(scratch.path(), password.text()).WriteString(section, key, "") != 0) {
    return false;
  }
  CConfigFile file(scratch.path());
  std::vector<std::string> names;
  file.ReadSections(names);
  if (names.size() != 1) return false;
  stored[0] = names[0];
  file.ReadSection(stored[0], names);
  if (names.size() != 1) return false;
  stored[1] = names[0];
  return file.ReadString(stored[0], stored[1], "", stored[2]) == 0;
}

// Reads every entry of `profile`, in file order, into `entries`. Each name and value is
// read both as the profile reads it and as stored text, which tells what cannot be copied
// whole: a listing or a value cut at the library's limits, and, when `password` (the
// profile's) is given, a stored name or value that reads as empty but is not the empty
// text's in its place, so did not decipher.
Outcome ReadEntries(Profile& profile, const Secret* password, const std::string& target,
                    std::vector<Entry>& entries) {
  const auto cannot = [&](const std::string& why) {
    return Refused("cannot copy " + profile.path() + " whole: " + why);
  };
  // Which of the three stored texts of an entry at (`section`, `key`) `stored` stands in.
  const auto undeciphered = [&](const std::string& text, const std::string& stored, int which,
                                const std::string& section, const std::string& key) {
    if (password == nullptr || !text.empty() || stored.empty()) return false;
    std::string empty[3];
    return !StoredTextsOfEmpty(*password, target, section, key, empty) ||
           !PlainNamesMatch(stored, empty[which]);
  };
  CConfigFile stored(profile.path());
  std::vector<std::string> storedSections;
  std::vector<std::string> sections;
  stored.ReadSections(storedSections);
  profile.file().ReadSections(sections);
  if (storedSections.size() != sections.size()) return cannot("it changed while it was read");
  if (ListingMayBeCut(storedSections)) {
    return cannot("it has more section names than one listing holds (16384 bytes)");
  }
  for (size_t i = 0; i < sections.size(); ++i) {
    if (SeenBefore(storedSections, i)) continue;
    const std::string& section = sections[i];
    if (undeciphered(section, storedSections[i], 0, "", "")) {
      return cannot("section name " + storedSections[i] + " does not decipher under this password");
    }
    std::vector<std::string> storedKeys;
    std::vector<std::string> keys;
    stored.ReadSection(storedSections[i], storedKeys);
    profile.file().ReadSection(section, keys);
    if (storedKeys.size() != keys.size()) return cannot("it changed while it was read");
    if (ListingMayBeCut(storedKeys)) {
      return cannot("section [" + section + "] has more key names than one listing holds");
    }
    for (size_t k = 0; k < keys.size(); ++k) {
      if (SeenBefore(storedKeys, k)) continue;
      const std::string where = "[" + section + "] " + keys[k];
      if (undeciphered(keys[k], storedKeys[k], 1, section, "")) {
        return cannot("a key name in section [" + section +
                      "] does not decipher under this password");
      }
      std::string value;
      std::string storedValue;
      profile.file().ReadString(section, keys[k], "", value);
      stored.ReadString(storedSections[i], storedKeys[k], "", storedValue);
      if (storedValue.size() >= kValueChars) {
        return cannot("the value of " + where + " may be longer than one read returns (" +
                      std::to_string(kValueChars) + " characters)");
      }
      if (undeciphered(value, storedValue, 2, section, keys[k])) {
        return cannot("the value of " + where + " does not decipher under this password");
      }
      entries.push_back({section, keys[k], std::move(value)});
    }
  }
  return Done();
}

// Copies every entry of `source` (under `sourcePassword` when encrypted) into a new file
// that replaces `target` with the permission bits `mode`: encrypted under `targetPassword`,
// or plain when that is null.
Outcome CopyInto(Profile& source, const Secret& sourcePassword, const std::string& target,
                 const Secret* targetPassword, unsigned mode) {
  const bool targetEncrypted = targetPassword != nullptr;
  std::vector<Entry> entries;
  const Outcome read =
      ReadEntries(source, source.encrypted() ? &sourcePassword : nullptr, target, entries);
  if (read.status != kExitDone) return read;
  for (const Entry& e : entries) {
    const std::string tooLong = ValueTooLong(targetEncrypted, e.value);
    if (!tooLong.empty()) {
      return Refused("cannot copy the value of [" + e.section + "] " + e.key + " to " + target +
                     ": " + tooLong);
    }
  }
  TempFile temp(target);
  if (temp.path().empty()) return WriteRefused(target, targetEncrypted, "");
  {
    Profile copy = targetEncrypted ? Profile(temp.path(), *targetPassword) : Profile(temp.path());
    for (const Entry& e : entries) {
      if (copy.file().WriteString(e.section, e.key, e.value) != 0) {
        return WriteRefused(target, targetEncrypted, e.section, &e.key, &e.value);
      }
    }
    std::vector<Entry> written;
    const Outcome reread = ReadEntries(copy, nullptr, target, written);
    if (reread.status != kExitDone || written != entries) {
      return Refused("the copy of " + source.path() + " did not read back entry for entry (" +
                     "names that " + target + " cannot tell apart?); " + target +
                     " was not written");
    }
    if (copy.file().UpdateFile() != 0) return WriteRefused(target, targetEncrypted, "");
  }
  if (!temp.Replace(target, mode)) {
    return Refused("could not replace " + target + ": " + std::strerror(temp.error()));
  }
  return Done();
}

// The status of the file to copy into `st`; refuses a missing source.
Outcome StatSource(const std::string& path, struct stat& st) {
  if (stat(path.c_str(), &st) != 0) {
    return Refused("cannot read " + path + ": " + std::strerror(errno));
  }
  return Done();
}

// encrypt and decrypt: the copy goes to --out, which must be another file.
Outcome CopyToOut(Context& c, const Secret* targetPassword) {
  const std::string& source = c.profile.path();
  const std::string& target = *c.invocation.out;
  struct stat sourceStat {};
  const Outcome readable = StatSource(source, sourceStat);
  if (readable.status != kExitDone) return readable;
  struct stat targetStat {};
  if (stat(target.c_str(), &targetStat) == 0) {
    if (sourceStat.st_dev == targetStat.st_dev && sourceStat.st_ino == targetStat.st_ino) {
      return Refused(target + " is " + source + " itself; the copy goes to another file");
    }
    if (S_ISDIR(targetStat.st_mode)) return Refused(target + " is a directory");
    if (!c.invocation.force) return Refused(target + " exists; give --force to replace it");
  }
  return CopyInto(c.profile, c.password, target, targetPassword, sourceStat.st_mode & 07777);
}

// The file a path stands for: a symbolic link is replaced by rekey through its target.
std::string ResolvedPath(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

}  // namespace

Outcome RunEncrypt(Context& c) { return CopyToOut(c, &c.password); }

Outcome RunDecrypt(Context& c) { return CopyToOut(c, nullptr); }

Outcome RunRekey(Context& c) {
  struct stat sourceStat {};
  const Outcome readable = StatSource(c.profile.path(), sourceStat);
  if (readable.status != kExitDone) return readable;
  return CopyInto(c.profile, c.password, ResolvedPath(c.profile.path()), &c.newPassword,
                  sourceStat.st_mode & 07777);
}
