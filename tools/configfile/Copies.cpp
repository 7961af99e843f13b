// The commands that write a whole file: encrypt, decrypt, rekey and merge. Every entry is
// read through one library object and written through another into a new file, which
// takes the place of the target only once it reads back entry for entry.
#include "tools/configfile/Copies.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>

#include "configfile/ConfigFileEdit.h"
#include "cryptconfigfile/CryptConfigFile.h"
#include "tools/configfile/Profile.h"
#include "tools/configfile/Secrets.h"
#include "util/ProfileReader.h"
#include "util/posix/Paths.h"
#include "util/posix/TempFile.h"
#include "util/posix/UniqueFd.h"

namespace {

struct Entry {
  std::string section;
  std::string key;
  std::string value;

  bool operator==(const Entry& other) const {
    return section == other.section && key == other.key && value == other.value;
  }
};

// True when `names[i]` matches an earlier name as the store matches stored names.
bool SeenBefore(const std::vector<std::string>& names, size_t i) {
  for (size_t j = 0; j < i; ++j) {
    if (PlainNamesMatch(names[j], names[i])) return true;
  }
  return false;
}

// A directory of the caller's own (0700) for private copies of files, removed with all it
// holds when the object goes away.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/configfile-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDirectory() {
    for (const std::string& file : files_) unlink(file.c_str());
    if (!path_.empty()) rmdir(path_.c_str());
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  bool valid() const { return !path_.empty(); }
  // The path of a file `name` in the directory, removed with it. The library may leave
  // a temporary file of its own beside it while it writes; it removes that itself.
  std::string File(const std::string& name) {
    files_.push_back(path_ + "/" + name);
    return files_.back();
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

// The stored texts of the entry `section`, `key` with the empty value, written under
// `password` into a scratch file: its section name, key name and value as the file holds
// them. Each text is bound to its place, so the empty text stands as another text in each
// place. False when the scratch file cannot be written.
bool StoredTextsOfEmpty(const Secret& password, ScratchDirectory& scratch,
                        const std::string& section, const std::string& key,
                        std::string (&stored)[3]) {
  const std::string path = scratch.File("empty");
  unlink(path.c_str());
  if (CCryptConfigFile(path, password.text()).WriteString(section, key, "") != 0) return false;
  CConfigFile file(path);
  std::vector<std::string> names;
  file.ReadSections(names);
  if (names.size() != 1) return false;
  stored[0] = names[0];
  file.ReadSection(stored[0], names);
  if (names.size() != 1) return false;
  stored[1] = names[0];
  return file.ReadString(stored[0], stored[1], "", stored[2]) == 0;
}

// Reads every entry of `profile`, in file order, into `entries`; `shown` names the file in
// messages. Each name and value is read both as the profile reads it and as stored text,
// which tells what cannot be copied whole: when `password` (the profile's) is given, a
// stored name or value that reads as empty but is not the empty text's in its place, so did
// not decipher. The keys before a plain file's first header (the section "", which no
// listing shows) come first.
Outcome ReadEntries(Profile& profile, const std::string& shown, const Secret* password,
                    ScratchDirectory& scratch, std::vector<Entry>& entries) {
  const auto cannot = [&](const std::string& why) {
    return Refused("cannot copy " + shown + " whole: " + why);
  };
  // `which`: the section name (0), key name (1) or value (2) of the entry at `section`, `key`.
  const auto undeciphered = [&](const std::string& text, const std::string& stored, int which,
                                const std::string& section, const std::string& key) {
    if (password == nullptr || !text.empty() || stored.empty()) return false;
    std::string empty[3];
    return !StoredTextsOfEmpty(*password, scratch, section, key, empty) ||
           !PlainNamesMatch(stored, empty[which]);
  };
  CConfigFile stored(profile.path());
  std::vector<std::string> storedSections;
  std::vector<std::string> sections;
  stored.ReadSections(storedSections);
  profile.file().ReadSections(sections);
  if (storedSections.size() != sections.size()) return cannot("it changed while it was read");
  if (!profile.encrypted() && !profile.Keys("").empty()) {
    storedSections.insert(storedSections.begin(), "");
    sections.insert(sections.begin(), "");
  }
  for (size_t i = 0; i < sections.size(); ++i) {
    if (Interrupted()) return Refused("interrupted");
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
      if (undeciphered(value, storedValue, 2, section, keys[k])) {
        return cannot("the value of " + where + " does not decipher under this password");
      }
      entries.push_back({section, keys[k], std::move(value)});
    }
  }
  return Done();
}

bool WriteAll(int fd, const std::string& bytes);

// Writes `bytes` to a new file at `path`, readable and writable by the owner only.
bool WriteNewFile(const std::string& path, const std::string& bytes) {
  const util::UniqueFd fd(util::RetryOnInterrupt(
      [&] { return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); }));
  return fd.valid() && WriteAll(fd.get(), bytes);
}

// Copies every entry of `source` (shown as `sourceShown`, under `sourcePassword` when
// encrypted) into the empty `copy` (shown as `target`), and checks that the copy reads back
// entry for entry.
Outcome CopyEntries(Profile& source, const std::string& sourceShown, const Secret& sourcePassword,
                    Profile& copy, const std::string& target) {
  ScratchDirectory scratch;
  if (!scratch.valid())
    return Refused(std::string("cannot make a scratch directory: ") + std::strerror(errno));
  std::vector<Entry> entries;
  const Outcome read = ReadEntries(
      source, sourceShown, source.encrypted() ? &sourcePassword : nullptr, scratch, entries);
  if (read.status != kExitDone) return read;
  for (const Entry& e : entries) {
    if (Interrupted()) return Refused("interrupted");
    if (copy.file().WriteString(e.section, e.key, e.value) != 0) {
      return WriteRefused(target, copy.encrypted(), e.section, &e.key, &e.value);
    }
  }
  std::vector<Entry> written;
  const Outcome reread = ReadEntries(copy, target, nullptr, scratch, written);
  if (reread.status != kExitDone || written != entries) {
    return Refused("the copy of " + sourceShown + " did not read back entry for entry (" +
                   "names that " + target + " cannot tell apart?); " + target + " was not written");
  }
  if (copy.file().UpdateFile() != 0 && !entries.empty()) {
    return WriteRefused(target, copy.encrypted(), "");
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

bool WriteAll(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = util::RetryOnInterrupt(
        [&] { return write(fd, bytes.data() + done, bytes.size() - done); });
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Puts `bytes` at `location` (shown as `shown`) in one rename: over the file that stands
// there, which the new one takes owner, group, mode (but no set-id bit), ACL and extended
// attributes from, or as a new file with the permission bits `newMode`.
Outcome PutInPlace(const util::FileLocation& location, const std::string& shown,
                   const std::string& bytes, mode_t newMode) {
  const auto failed = [&](const std::string& what) {
    return Refused("could not " + what + " " + shown + ": " + std::strerror(errno));
  };
  util::TempFile temp(location, 0600);
  if (!temp.valid() || !WriteAll(temp.fd(), bytes)) return failed("write beside");
  if (location.exists()) {
    const util::UniqueFd old = location.OpenRegular(O_RDONLY);
    struct stat st {};
    if (!old.valid() || fstat(old.get(), &st) != 0) return failed("open");
    if (!temp.TakeAttributesOf(old.get(), st)) {
      return failed("give the new file the owner, group and permissions of");
    }
    if ((st.st_mode & 07000) != 0 && fchmod(temp.fd(), st.st_mode & 0777) != 0) {
      return failed("write beside");
    }
  } else if (fchmod(temp.fd(), newMode) != 0) {
    return failed("write beside");
  }
  if (fsync(temp.fd()) != 0) return failed("write beside");
  if (Interrupted()) return Refused("interrupted");
  if (!(location.exists() ? temp.Replace() : temp.PlaceNew())) return failed("replace");
  // The rename is on disk only once the directory is.
  location.SyncDirectory();
  return Done();
}

// encrypt and decrypt: the copy goes to --out, which must be another file. A new plain
// copy is private (0600), a new encrypted one gets FILE's permission bits; a replaced one
// keeps its own owner, group and permissions. Set-id bits are never copied.
Outcome CopyToOut(Context& c, const Secret* targetPassword) {
  const std::string& source = c.profile.path();
  const std::string& target = *c.invocation.out;
  struct stat sourceStat {};
  const Outcome readable = StatSource(source, sourceStat);
  if (readable.status != kExitDone) return readable;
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
    if (!c.invocation.force) return Refused(target + " exists; give --force to replace it");
  }
  ScratchDirectory scratch;
  if (!scratch.valid())
    return Refused(std::string("cannot make a scratch directory: ") + std::strerror(errno));
  const std::string copyPath = scratch.File("copy");
  {
    Profile copy =
        targetPassword != nullptr ? Profile(copyPath, *targetPassword) : Profile(copyPath);
    const Outcome copied = CopyEntries(c.profile, source, c.password, copy, target);
    if (copied.status != kExitDone) return copied;
  }
  std::string bytes;
  const Outcome read = ReadFileBytes(copyPath, bytes);
  if (read.status != kExitDone) return read;
  const mode_t newMode = targetPassword != nullptr ? (sourceStat.st_mode & 0777) : 0600;
  const Outcome placed = PutInPlace(location, target, bytes, newMode);
  if (placed.status == kExitDone) c.changed = true;
  return placed;
}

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
    return WriteRefused(path, true, "");
  }
  return outcome;
}

// Gives `edit` a private copy of `current` (encrypted under `password` when `encrypted`) to
// change through the library, then hands back the copy's bytes in `next`.
Outcome EditPrivateCopy(const std::string& current, bool encrypted, const Secret& password,
                        const std::function<Outcome(Profile&)>& edit, std::string& next) {
  ScratchDirectory scratch;
  if (!scratch.valid())
    return Refused(std::string("cannot make a scratch directory: ") + std::strerror(errno));
  const std::string copyPath = scratch.File("copy");
  if (!WriteNewFile(copyPath, current)) {
    return Refused("cannot write " + copyPath + ": " + std::strerror(errno));
  }
  {
    Profile copy = encrypted ? Profile(copyPath, password) : Profile(copyPath);
    const Outcome edited = edit(copy);
    if (edited.status != kExitDone) return edited;
  }
  return ReadFileBytes(copyPath, next);
}

// The entries to merge from `document`: each one that a reader of it finds with a value, those
// before its first header in `topSection`.
std::vector<Entry> MergedEntries(std::string_view document, const std::string& topSection) {
  std::vector<Entry> entries;
  for (const util::DocumentEntry& e : util::DocumentEntries(document)) {
    // The section "" is the lines before the first header: a later "[]" is not read.
    entries.push_back({e.section.empty() ? topSection : std::string(e.section), std::string(e.key),
                       std::string(e.value)});
  }
  return entries;
}

}  // namespace

Outcome RunEncrypt(Context& c) { return CopyToOut(c, &c.password); }

Outcome RunDecrypt(Context& c) { return CopyToOut(c, nullptr); }

Outcome RunRekey(Context& c) {
  struct stat sourceStat {};
  const Outcome readable = StatSource(c.profile.path(), sourceStat);
  if (readable.status != kExitDone) return readable;
  const std::string& path = c.profile.path();
  return ReplaceWhole(
      path,
      [&](const std::string& current, std::string& next) {
        ScratchDirectory scratch;
        if (!scratch.valid())
          return Refused(std::string("cannot make a scratch directory: ") + std::strerror(errno));
        const std::string sourcePath = scratch.File("source");
        if (!WriteNewFile(sourcePath, current)) {
          return Refused("cannot write " + sourcePath + ": " + std::strerror(errno));
        }
        Profile source(sourcePath, c.password);
        return EditPrivateCopy(
            "", true, c.newPassword,
            [&](Profile& copy) { return CopyEntries(source, path, c.password, copy, path); }, next);
      },
      c.changed);
}

namespace {

// The INI document to merge: the file named by the first operand, or standard input when
// there is none or it is "-".
Outcome ReadDocument(const Context& c, std::string& document) {
  if (c.args.empty() || c.invocation.AsksForInput(0)) {
    if (!ReadAll(STDIN_FILENO, document))
      return Refused("cannot read the document from standard input");
    return Done();
  }
  const std::string& path = c.args[0];
  if (IsMissing(path)) return Refused("cannot read " + path + ": it does not exist");
  const Outcome readable = CheckReadable(path);
  if (readable.status != kExitDone) return readable;
  return ReadFileBytes(path, document);
}

}  // namespace

Outcome RunMerge(Context& c) {
  std::string document;
  const Outcome read = ReadDocument(c, document);
  if (read.status != kExitDone) return read;
  std::vector<Entry> entries = MergedEntries(document, c.args.size() > 1 ? c.args[1] : "");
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
  return ReplaceWhole(
      path,
      [&](const std::string& current, std::string& next) {
        return EditPrivateCopy(
            current, c.profile.encrypted(), c.password,
            [&](Profile& copy) {
              for (const Entry& e : entries) {
                if (Interrupted()) return Refused("interrupted");
                if (copy.file().WriteString(e.section, e.key, e.value) != 0) {
                  return WriteRefused(path, copy.encrypted(), e.section, &e.key, &e.value);
                }
              }
              return Done();
            },
            next);
      },
      c.changed);
}
