// encrypt, decrypt and rekey: every entry read through one library object and written
// through another into a new file beside the target, which replaces the target only once
// it reads back entry for entry.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "cryptconfigfile/CryptConfigFile.h"
#include "store/posix/Paths.h"
#include "store/posix/TempFile.h"
#include "tools/configfile/Tool.h"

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

// Reads every entry of `profile`, in file order, into `entries`. Each name and value is
// read both as the profile reads it and as stored text, which tells what cannot be copied
// whole: a listing or a value cut at the library's limits, and, when `emptyCipher` (the
// stored text of the empty text under the profile's password) is given, a stored name or
// value that reads as empty but is not that text, so did not decipher.
Outcome ReadEntries(Profile& profile, const std::string* emptyCipher, std::vector<Entry>& entries) {
  const auto cannot = [&](const std::string& why) {
    return Refused("cannot copy " + profile.path() + " whole: " + why);
  };
  const auto undeciphered = [&](const std::string& text, const std::string& stored) {
    return emptyCipher != nullptr && text.empty() && !stored.empty() &&
           !PlainNamesMatch(stored, *emptyCipher);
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
    if (undeciphered(section, storedSections[i])) {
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
      if (undeciphered(keys[k], storedKeys[k])) {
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
      if (undeciphered(value, storedValue)) {
        return cannot("the value of " + where + " does not decipher under this password");
      }
      entries.push_back({section, keys[k], std::move(value)});
    }
  }
  return Done();
}

// The stored text of the empty text under `password`, found by writing it to a scratch
// file beside `target`: every name or value that deciphers to nothing under the password
// is stored as this text.
Outcome CipherOfEmpty(const Secret& password, const std::string& target, std::string& cipher) {
  const store::TempFile scratch(target, 0600);
  if (!scratch.valid()) return WriteRefused(target, true, "");
  {
    CCryptConfigFile file(scratch.path(), password.text());
    if (file.WriteString("", "", "") != 0) return WriteRefused(target, true, "");
  }
  std::vector<std::string> names;
  CConfigFile(scratch.path()).ReadSections(names);
  if (names.size() != 1) return Refused("could not write " + scratch.path());
  cipher = names[0];
  return Done();
}

// Copies every entry of `source` (under `sourcePassword` when encrypted) into a new file
// that replaces `target` with the permission bits `mode`: encrypted under `targetPassword`,
// or plain when that is null.
Outcome CopyInto(Profile& source, const Secret& sourcePassword, const std::string& target,
                 const Secret* targetPassword, unsigned mode) {
  const bool targetEncrypted = targetPassword != nullptr;
  std::string emptyCipher;
  if (source.encrypted()) {
    const Outcome found = CipherOfEmpty(sourcePassword, target, emptyCipher);
    if (found.status != kExitDone) return found;
  }
  std::vector<Entry> entries;
  const Outcome read = ReadEntries(source, source.encrypted() ? &emptyCipher : nullptr, entries);
  if (read.status != kExitDone) return read;
  for (const Entry& e : entries) {
    const std::string tooLong = ValueTooLong(targetEncrypted, e.value);
    if (!tooLong.empty()) {
      return Refused("cannot copy the value of [" + e.section + "] " + e.key + " to " + target +
                     ": " + tooLong);
    }
  }
  store::TempFile temp(target, 0600);
  if (!temp.valid()) return WriteRefused(target, targetEncrypted, "");
  {
    Profile copy = targetEncrypted ? Profile(temp.path(), *targetPassword) : Profile(temp.path());
    for (const Entry& e : entries) {
      if (copy.file().WriteString(e.section, e.key, e.value) != 0) {
        return WriteRefused(target, targetEncrypted, e.section, &e.key, &e.value);
      }
    }
    std::vector<Entry> written;
    const Outcome reread = ReadEntries(copy, nullptr, written);
    if (reread.status != kExitDone || written != entries) {
      return Refused("the copy of " + source.path() + " did not read back entry for entry (" +
                     "names that " + target + " cannot tell apart?); " + target +
                     " was not written");
    }
    if (copy.file().UpdateFile() != 0) return WriteRefused(target, targetEncrypted, "");
  }
  if (chmod(temp.path().c_str(), mode) != 0 || rename(temp.path().c_str(), target.c_str()) != 0) {
    return Refused("could not replace " + target + ": " + std::strerror(errno));
  }
  temp.MarkPlaced();
  // The rename is on disk only once the directory is.
  store::SyncDirectoryOf(target);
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

}  // namespace

Outcome RunEncrypt(Context& c) { return CopyToOut(c, &c.password); }

Outcome RunDecrypt(Context& c) { return CopyToOut(c, nullptr); }

Outcome RunRekey(Context& c) {
  struct stat sourceStat {};
  const Outcome readable = StatSource(c.profile.path(), sourceStat);
  if (readable.status != kExitDone) return readable;
  return CopyInto(c.profile, c.password, store::ResolveLinks(c.profile.path()), &c.newPassword,
                  sourceStat.st_mode & 07777);
}
