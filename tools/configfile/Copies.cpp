// The commands that write a whole file: encrypt, decrypt, rekey and merge. encrypt, decrypt
// and rekey read the file's bytes as the library's reader does, make the copy in memory with
// the library's place-binding rules (CCryptConfigFile's Encipher and Decipher functions) and
// replace the target once, when the copy reads back entry for entry. merge sets its entries
// through the library on a private copy of the file.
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
#include "util/ProfileText.h"
#include "util/posix/Paths.h"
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

bool WriteAll(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = util::RetryOnInterrupt(
        [&] { return write(fd, bytes.data() + done, bytes.size() - done); });
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes `bytes` to a new file at `path`, readable and writable by the owner only.
bool WriteNewFile(const std::string& path, const std::string& bytes) {
  const util::UniqueFd fd(util::RetryOnInterrupt(
      [&] { return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); }));
  return fd.valid() && WriteAll(fd.get(), bytes);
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
  if (created && outcome.status != kExitDone) unlinkat(location.directory(), location.name().c_str(), 0);
  return outcome;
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
// there is none or it is "-".
Outcome ReadMergeDocument(const Context& c, std::string& document) {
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
  const Outcome read = ReadMergeDocument(c, document);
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
