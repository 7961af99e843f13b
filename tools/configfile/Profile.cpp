// The file a command works on, and the checks and messages about it.
#include "tools/configfile/Profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "configfile/ConfigFileError.h"
#include "cryptconfigfile/CryptConfigFile.h"
#include "tools/configfile/Signals.h"
#include "tools/configfile/Terminal.h"
#include "util/ProfileText.h"
#include "util/linux/Paths.h"
#include "util/linux/UniqueFd.h"

// --- Profile

Profile::Profile(std::string path)
    : path_(std::move(path)), encrypted_(false), file_(std::make_unique<CConfigFile>(path_)) {}

Profile::Profile(std::string path, const Secret& password)
    : path_(std::move(path)),
      encrypted_(true),
      file_(std::make_unique<CCryptConfigFile>(path_, password.text())) {}

bool PlainNamesMatch(std::string_view a, std::string_view b) {
  return util::NamesEqual(util::TrimBlanks(a), util::TrimBlanks(b));
}

bool IsHashLineName(std::string_view name) { return !name.empty() && name[0] == '#'; }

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

std::vector<std::string> Profile::ListedKeys(const std::string& section) {
  std::vector<std::string> names;
  if (!hashComments_) {
    file_->ReadSection(section, names);
    return names;
  }
  const auto dropHashLines = [&names] {
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string& name) { return IsHashLineName(name); }),
                names.end());
  };
  if (!encrypted_) {
    file_->ReadSection(section, names);
    dropHashLines();
    return names;
  }
  // The stored names, as CCryptConfigFile's listing deciphers them, less the "#" lines.
  const auto& crypt = static_cast<const CCryptConfigFile&>(*file_);
  std::string storedSection = section;
  if (!crypt.EncipherSectionName(storedSection)) return names;
  CConfigFile(path_).ReadSection(storedSection, names);
  dropHashLines();
  // A name that does not decipher lists as "", as in the class's listing.
  for (std::string& name : names) crypt.DecipherKeyName(section, name);
  return names;
}

std::vector<std::string> Profile::Keys(const std::string& section) {
  return Distinct(ListedKeys(section));
}

namespace {

// The value of `key` in `section` as `file` reads it, or nothing when it finds none (the key
// is missing, or the first line of its name has no "="): a found value reads the same under
// any default, a key that gives none hands back each default in turn.
std::optional<std::string> FindIn(CConfigFile& file, const std::string& section,
                                  const std::string& key) {
  std::string value, other;
  file.ReadString(section, key, "\x01a", value);
  if (value != "\x01a") return value;
  file.ReadString(section, key, "\x01b", other);
  if (other == "\x01b") return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> Profile::Find(const std::string& section, const std::string& key) {
  // A plain file finds the key by its name less the blanks around it.
  if (hashComments_ && !encrypted_ && IsHashLineName(util::TrimBlanks(key))) return std::nullopt;
  return FindIn(*file_, section, key);
}

bool Profile::ValueDoesNotDecipher(const std::string& section, const std::string& key) {
  if (!encrypted_) return false;
  const auto& crypt = static_cast<const CCryptConfigFile&>(*file_);
  std::string storedSection = section, storedKey = key;
  if (!crypt.EncipherSectionName(storedSection) || !crypt.EncipherKeyName(section, storedKey)) {
    return false;
  }
  CConfigFile stored(path_);
  std::optional<std::string> text = FindIn(stored, storedSection, storedKey);
  return text && !crypt.DecipherValue(section, key, *text);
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

bool Profile::HasSection(const std::string& section) {
  const std::vector<std::string> sections = Sections();
  const bool listed = std::any_of(sections.begin(), sections.end(),
                                  [&](const std::string& s) { return SameName(s, section); });
  return listed || !Keys(section).empty();
}

bool CipherWorks(const Secret& password) {
  // The first cipher call derives the key; only a want of memory makes it fail.
  std::string probe = "probe";
  return CCryptConfigFile(std::string(), password.text()).EncipherSectionName(probe);
}

// --- File checks

namespace {

// Which of the names or the value (those given) a plain file cannot hold so that it reads
// back as given, or "".
std::string FormatProblem(const std::string& section, const std::string* key,
                          const std::string* value) {
  const char* what = nullptr;
  if (!util::IsStorableSection(util::TrimBlanks(section))) {
    what = "the section name";
  } else if (key != nullptr && !util::IsStorableKey(util::TrimBlanks(*key))) {
    what = "the key name";
  } else if (value != nullptr && !util::IsStorableValue(*value)) {
    what = "the value";
  }
  if (what == nullptr) return "";
  return std::string("a plain file cannot hold ") + what +
         " so that it reads back as given (see configfile set --help)";
}

// What about `path` or its directory keeps it from being written, or "".
std::string FileProblem(const std::string& path) {
  const std::string directory = util::DirectoryOf(path);
  struct stat st {};
  if (stat(directory.c_str(), &st) != 0) {
    if (errno == ENOENT) return "directory " + directory + " does not exist";
    return "directory " + directory + ": " + std::strerror(errno);
  }
  if (!S_ISDIR(st.st_mode)) return directory + " is not a directory";
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return path + " is a directory";
    if (access(path.c_str(), W_OK) != 0)
      return "the file is not writable: " + std::string(std::strerror(errno));
  }
  if (access(directory.c_str(), W_OK | X_OK) != 0) {
    return "directory " + directory + " is not writable: " + std::strerror(errno);
  }
  return "";
}

}  // namespace

bool IsMissing(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

Outcome CheckReadable(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Done();
    return Refused("cannot read " + path + ": " + std::strerror(errno));
  }
  if (S_ISDIR(st.st_mode)) return Refused("cannot read " + path + ": it is a directory");
  if (access(path.c_str(), R_OK) != 0) {
    return Refused("cannot read " + path + ": " + std::strerror(errno));
  }
  return Done();
}

Outcome ReadFileBytes(const std::string& path, std::string& bytes) {
  bytes.clear();
  const util::UniqueFd fd(util::RetryOnInterrupt(
      [&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }));
  if (!fd.valid()) {
    if (errno == ENOENT) return Done();
    return Refused("cannot read " + path + ": " + std::strerror(errno));
  }
  if (!ReadAll(fd.get(), bytes)) {
    // A signal to stop ends the read, which is no fault of the file.
    if (Interrupted()) return Refused("interrupted");
    return Refused("cannot read " + path + ": " + std::strerror(errno));
  }
  return Done();
}

Outcome WriteFailed(const std::string& path) {
  std::string message = "could not write " + path + ": " + ConfigFileLastErrorText();
  if (ConfigFileLastError() == CONFIGFILE_NOT_STORABLE) message += " (see configfile set --help)";
  return Refused(message);
}

Outcome WriteRefused(const std::string& path, bool encrypted, const std::string& section,
                     const std::string* key, const std::string* value) {
  // Enciphered names and values are hexadecimal text, which the format always holds.
  std::string cause = encrypted ? "" : FormatProblem(section, key, value);
  if (cause.empty()) cause = FileProblem(path);
  if (cause.empty()) return Refused("could not write " + path);
  return Refused("could not write " + path + ": " + cause);
}
