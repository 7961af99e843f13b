// The commands that write a whole file: encrypt, decrypt, rekey and merge. encrypt, decrypt
// and rekey read the file's bytes as the library's reader does, make the copy in memory with
// the library's place-binding rules (CCryptConfigFile's Encipher and Decipher functions) and
// replace the target once, when the copy reads back entry for entry. merge sets its entries
// in one batch of the library (configfile/ConfigFileBatch.h), which writes the file once.
#include "tools/configfile/Copies.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "configfile/ConfigFileBatch.h"
#include "configfile/ConfigFileEdit.h"
#include "cryptconfigfile/CryptConfigFile.h"
#include "tools/configfile/Profile.h"
#include "tools/configfile/Signals.h"
#include "tools/configfile/Terminal.h"
#include "util/ProfileReader.h"
#include "util/ProfileText.h"
#include "util/linux/Paths.h"
#include "util/linux/UniqueFd.h"

namespace {

struct Entry {
  std::string section;
  std::string key;
  std::string value;

  bool operator==(const Entry& other) const {
    return section == other.section && key == other.key && value == other.value;
  }
};

// Replaces the file at `path` with the bytes that `edit` makes of its current bytes (none
// for a missing file), through the library: the file's write lock is held from the read of
// those bytes to the rename, so that a writer meanwhile waits instead of losing its write.
// Leaves the file alone when `edit` fails or changes nothing. Sets `changed`.
Outcome ReplaceWhole(const std::string& path,
                     const std::function<Outcome(const std::string&, std::string&)>& edit,
                     bool& changed) {
  Outcome outcome;
  // The library may call this again with newer bytes; its last call counts.
  const auto fromCurrent = [&](const std::string* current) -> std::optional<std::string> {
    const std::string bytes = current != nullptr ? *current : std::string();
    std::string next;
    outcome = edit(bytes, next);
    changed = outcome.status == kExitDone && next != bytes;
    if (!changed) return std::nullopt;
    return next;
  };
  if (ReplaceConfigFile(path, fromCurrent) != 0) {
    changed = false;
    if (outcome.status != kExitDone) return outcome;
    return WriteFailed(path);
  }
  return outcome;
}

// The entries of the file bytes `bytes` as a reader finds them, in file order (so each
// section's entries stand together, the section "" first), deciphered under `cipher` when
// it is given. Refuses a name or value that does not decipher: the copy would lose it.
Outcome EntriesOf(std::string_view bytes, const CCryptConfigFile* cipher, const std::string& shown,
                  std::vector<Entry>& entries) {
  entries.clear();
  for (const util::DocumentEntry& e : util::DocumentEntries(bytes)) {
    if (Interrupted()) return Refused("interrupted");
    Entry entry{std::string(e.section), std::string(e.key), std::string(e.value)};
    if (cipher != nullptr) {
      const std::string where = "cannot copy " + shown + " whole: ";
      if (!cipher->DecipherSectionName(entry.section)) {
        return Refused(where + "section name " + std::string(e.section) +
                       " does not decipher under this password");
      }
      if (!cipher->DecipherKeyName(entry.section, entry.key)) {
        return Refused(where + "a key name in section [" + entry.section +
                       "] does not decipher under this password");
      }
      if (!cipher->DecipherValue(entry.section, entry.key, entry.value)) {
        return Refused(where + "the value of [" + entry.section + "] " + entry.key +
                       " does not decipher under this password");
      }
    }
    entries.push_back(std::move(entry));
  }
  return Done();
}

// Into `bytes`, a file that holds `entries` (grouped by section, as EntriesOf gives them),
// enciphered under `cipher` when it is given, as the library writes entries: one header per
// section (none for the section "" of a plain file, whose keys go first), one line per key.
// Refuses what a plain file cannot hold so that it reads back as given.
Outcome Compose(std::vector<Entry> entries, const CCryptConfigFile* cipher,
                const std::string& target, std::string& bytes) {
  bytes.clear();
  if (cipher == nullptr) {
    std::stable_partition(entries.begin(), entries.end(),
                          [](const Entry& e) { return e.section.empty(); });
  }
  const std::string* section = nullptr;
  for (const Entry& e : entries) {
    if (Interrupted()) return Refused("interrupted");
    std::string header = e.section, key = e.key, value = e.value;
    if (cipher != nullptr) {
      if (!cipher->EncipherValue(e.section, e.key, value) ||
          !cipher->EncipherKeyName(e.section, key) || !cipher->EncipherSectionName(header)) {
        return Refused("out of memory: " + target + " was not written");
      }
    } else if (!util::IsStorableSection(util::TrimBlanks(header)) ||
               !util::IsStorableKey(util::TrimBlanks(key)) || !util::IsStorableValue(value)) {
      return WriteRefused(target, false, e.section, &e.key, &e.value);
    } else {
      value = util::EncodeValue(value);
    }
    if (section == nullptr || *section != e.section) {
      if (cipher != nullptr || !e.section.empty()) bytes += "[" + header + "]\n";
      section = &e.section;
    }
    bytes += key + "=" + value + "\n";
  }
  return Done();
}

// The bytes of the copy of the file bytes `source` (read under `from`, written under `to`;
// null: plain) into `copy`, once they read back entry for entry.
Outcome CopyBytes(std::string_view source, const CCryptConfigFile* from,
                  const std::string& sourceShown, const CCryptConfigFile* to,
                  const std::string& target, std::string& copy) {
  std::vector<Entry> entries;
  Outcome outcome = EntriesOf(source, from, sourceShown, entries);
  if (outcome.status != kExitDone) return outcome;
  outcome = Compose(entries, to, target, copy);
  if (outcome.status != kExitDone) return outcome;
  std::vector<Entry> written;
  outcome = EntriesOf(copy, to, target, written);
  if (outcome.status != kExitDone) return outcome;
  if (to == nullptr) {
    std::stable_partition(entries.begin(), entries.end(),
                          [](const Entry& e) { return e.section.empty(); });
  }
  if (written != entries) {
    return Refused("the copy of " + sourceShown + " did not read back entry for entry (" +
                   "names that " + target + " cannot tell apart?); " + target + " was not written");
  }
  return Done();
}

// encrypt and decrypt: the copy goes to --out, which must be another file, a regular one.
// It is made in memory and put in place in one replacement; a new plain copy is private
// (0600), a new encrypted one gets FILE's permission bits; a replaced one keeps its own
// owner, group, permissions and links. Set-id bits are never copied.
Outcome CopyToOut(Context& c, const CCryptConfigFile* from, const CCryptConfigFile* to) {
  const std::string& source = c.profile.path();
  const std::string& target = *c.invocation.out;
  struct stat sourceStat {};
  if (stat(source.c_str(), &sourceStat) != 0) {
    return Refused("cannot read " + source + ": " + std::strerror(errno));
  }
  // The target is checked before anything is made.
  util::FileLocation location;
  if (!util::LocateFile(target, location)) {
    return Refused("cannot write " + target + ": " + std::strerror(errno));
  }
  if (location.exists()) {
    const struct stat& targetStat = location.status();
    if (sourceStat.st_dev == targetStat.st_dev && sourceStat.st_ino == targetStat.st_ino) {
      return Refused(target + " is " + source + " itself; the copy goes to another file");
    }
    if (S_ISDIR(targetStat.st_mode)) return Refused(target + " is a directory");
    if (!S_ISREG(targetStat.st_mode)) return Refused(target + " is no regular file");
    if (!c.invocation.force) return Refused(target + " exists; give --force to replace it");
  }
  std::string bytes;
  Outcome outcome = ReadFileBytes(source, bytes);
  if (outcome.status != kExitDone) return outcome;
  std::string copy;
  outcome = CopyBytes(bytes, from, source, to, target, copy);
  if (outcome.status != kExitDone) return outcome;
  // A new target is made empty first, with its mode, for the replacement to keep; a
  // replaced one loses its set-id bits, which no copied content is meant to carry.
  bool created = false;
  if (location.exists() && (location.status().st_mode & 07000) != 0 &&
      fchmodat(location.directory(), location.name().c_str(), location.status().st_mode & 0777,
               0) != 0) {
    return Refused("cannot write " + target + ": " + std::strerror(errno));
  }
  if (!location.exists()) {
    const mode_t mode = to != nullptr ? (sourceStat.st_mode & 0777) : 0600;
    const util::UniqueFd fd(util::RetryOnInterrupt([&] {
      return openat(location.directory(), location.name().c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    }));
    if (!fd.valid() || fchmod(fd.get(), mode) != 0) {
      return Refused("cannot write " + target + ": " + std::strerror(errno));
    }
    created = true;
  }
  outcome = ReplaceWhole(
      location.path(),
      [&](const std::string&, std::string& next) {
        if (Interrupted()) return Refused("interrupted");
        next = copy;
        return Done();
      },
      c.changed);
  if (created && outcome.status != kExitDone)
    unlinkat(location.directory(), location.name().c_str(), 0);
  return outcome;
}

// The entries to merge from `document`: each one that a reader of it finds with a value, those
// before its first header in `topSection`; without those of "#" lines when `hashComments`.
std::vector<Entry> MergedEntries(std::string_view document, const std::string& topSection,
                                 bool hashComments) {
  std::vector<Entry> entries;
  for (const util::DocumentEntry& e : util::DocumentEntries(document)) {
    if (hashComments && IsHashLineName(e.key)) continue;
    // The section "" is the lines before the first header: a later "[]" is not read.
    entries.push_back({e.section.empty() ? topSection : std::string(e.section), std::string(e.key),
                       std::string(e.value)});
  }
  return entries;
}

}  // namespace

Outcome RunEncrypt(Context& c) {
  const CCryptConfigFile to(std::string(), c.password.text());
  return CopyToOut(c, nullptr, &to);
}

Outcome RunDecrypt(Context& c) {
  const CCryptConfigFile from(std::string(), c.password.text());
  return CopyToOut(c, &from, nullptr);
}

Outcome RunRekey(Context& c) {
  const std::string& path = c.profile.path();
  if (IsMissing(path)) return Refused("cannot read " + path + ": it does not exist");
  const CCryptConfigFile from(std::string(), c.password.text());
  const CCryptConfigFile to(std::string(), c.newPassword.text());
  return ReplaceWhole(
      path,
      [&](const std::string& current, std::string& next) {
        return CopyBytes(current, &from, path, &to, path, next);
      },
      c.changed);
}

namespace {

// The INI document to merge: the file named by the first operand, or standard input when
// there is none or it is "-"; `shown` names it for messages.
Outcome ReadMergeDocument(const Context& c, std::string& document, std::string& shown) {
  if (c.args.empty() || c.invocation.AsksForInput(0)) {
    shown = "standard input";
    if (!ReadAll(STDIN_FILENO, document))
      return Refused("cannot read the document from standard input");
    return Done();
  }
  const std::string& path = c.args[0];
  shown = path;
  if (IsMissing(path)) return Refused("cannot read " + path + ": it does not exist");
  const Outcome readable = CheckReadable(path);
  if (readable.status != kExitDone) return readable;
  return ReadFileBytes(path, document);
}

// The number of the first line of `document` that starts with "#", or 0 when none does.
std::size_t FirstHashLine(std::string_view document) {
  std::size_t first = 0;
  util::ReadDocument(document, [&](const util::ReadLine& l) {
    if (first == 0 && l.line.info.kind == util::LineInfo::Kind::kEntry &&
        IsHashLineName(l.line.info.name)) {
      first = l.number;
    }
  });
  return first;
}

}  // namespace

Outcome RunMerge(Context& c) {
  std::string document, shown;
  const Outcome read = ReadMergeDocument(c, document, shown);
  if (read.status != kExitDone) return read;
  // A "#" line is a key to the library, which a fragment written for Unix-style readers
  // means as a comment: the caller says which it is.
  if (!c.invocation.hashComments && !c.invocation.hashIsKey) {
    if (const std::size_t line = FirstHashLine(document)) {
      return Refused(shown + ":" + std::to_string(line) +
                     ": a line starting with \"#\" is a key in a profile file, not a comment; "
                     "give --hash-comments to read such lines as comments, or --hash-is-key "
                     "to set them as keys");
    }
  }
  std::vector<Entry> entries =
      MergedEntries(document, c.args.size() > 1 ? c.args[1] : "", c.invocation.hashComments);
  if (c.invocation.existing) {
    // Only what FILE has already is updated.
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const Entry& e) { return !c.profile.Find(e.section, e.key); }),
                  entries.end());
  }
  const std::string& path = c.profile.path();
  // Nothing to change: done, also where the file cannot be written.
  const bool asGiven = std::all_of(entries.begin(), entries.end(), [&](const Entry& e) {
    return c.profile.Find(e.section, e.key) == e.value;
  });
  if (asGiven) return Done();
  // Every entry in one write of the library, each set as its WriteString sets it.
  CConfigFileBatch batch(c.profile.file());
  for (const Entry& e : entries) {
    if (Interrupted()) return Refused("interrupted");
    if (batch.WriteString(e.section, e.key, e.value) != 0) {
      return WriteRefused(path, c.profile.encrypted(), e.section, &e.key, &e.value);
    }
  }
  if (Interrupted()) return Refused("interrupted");
  if (batch.Commit() != 0) return WriteRefused(path, c.profile.encrypted(), "");
  c.changed = true;
  return Done();
}
