#include "store/ProfileStore.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/posix/ProfileCache.h"
#include "store/posix/ProfileEdit.h"
#include "store/posix/ProfileFile.h"
#include "store/posix/ProfileIndex.h"
#include "util/ProfileText.h"
#include "util/posix/Paths.h"

namespace store {

namespace {

// A caller's name as the store compares it: null as "", blanks around it off.
std::string_view NameOf(const char* name) { return util::TrimBlanks(name != nullptr ? name : ""); }

util::LineInfo EntryAt(std::string_view bytes, std::uint32_t line) {
  return util::ParseLine(bytes.substr(line, util::FindLineEnd(bytes, line).contentEnd - line));
}

// The value of the entry `key` of `section`, quotes off; nullopt when the file, the
// section or the entry is missing, or the entry has no value.
std::optional<std::string_view> FindValue(const CachedProfile* file, std::string_view section,
                                          std::string_view key) {
  if (file == nullptr) return std::nullopt;
  const auto found = file->index.FindSection(file->bytes, section);
  if (!found) return std::nullopt;
  const auto line = file->index.FindEntry(file->bytes, *found, key);
  if (!line) return std::nullopt;
  const util::LineInfo info = EntryAt(file->bytes, *line);
  if (!info.hasValue) return std::nullopt;
  return util::Unquote(info.value);
}

// A text as C strings carry it: up to its first zero byte.
std::string_view UpToZeroByte(std::string_view text) { return text.substr(0, text.find('\0')); }

unsigned long CopyText(std::string_view text, char* buffer, unsigned long size) {
  text = UpToZeroByte(text);
  const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<unsigned long>(n);
}

// Fills a buffer with names, each closed by a zero byte, the list by one more. A list that
// does not fit is cut inside the first name that does not fit (which may leave nothing of
// it) and closed by two zero bytes at the end of the buffer.
class NameList {
 public:
  // `size` is at least 2.
  NameList(char* buffer, unsigned long size) : buffer_(buffer), size_(size) {}

  // False once the buffer is full: later names are not listed.
  bool Add(std::string_view name) {
    if (full_) return false;
    name = UpToZeroByte(name);
    if (used_ + name.size() + 1 > size_ - 1) {
      // The names so far may end at size - 1 already: then nothing of this one fits.
      const std::size_t cut = size_ - 2;
      if (used_ < cut) std::memcpy(buffer_ + used_, name.data(), cut - used_);
      used_ = cut;
      full_ = true;
      return false;
    }
    std::memcpy(buffer_ + used_, name.data(), name.size());
    used_ += name.size();
    buffer_[used_++] = '\0';
    return true;
  }

  // The count of bytes before the closing zero byte.
  unsigned long Finish() {
    buffer_[used_] = '\0';
    if (full_) buffer_[used_ + 1] = '\0';
    return static_cast<unsigned long>(used_);
  }

 private:
  char* buffer_;
  std::size_t size_;
  std::size_t used_ = 0;
  bool full_ = false;
};

// Hands the file's section names to `add`, in file order, while it returns true.
template <class Add>
void ListSections(const CachedProfile& file, Add add) {
  const auto& sections = file.index.sections();
  for (std::size_t i = 1; i < sections.size(); ++i) {
    const std::string_view name = file.index.SectionName(file.bytes, i);
    if (!name.empty() && !add(name)) return;  // "[]" reads as section "", never listed
  }
}

// Hands the listed key names of `sectionName` to `add`, in file order, while it returns true.
template <class Add>
void ListEntries(const CachedProfile& file, std::string_view sectionName, Add add) {
  const auto found = file.index.FindSection(file.bytes, sectionName);
  if (!found) return;
  const auto& section = file.index.sections()[*found];
  for (std::size_t i = 0; i < section.entryCount; ++i) {
    if (file.index.IsListed(section, i) && !add(file.index.EntryName(file.bytes, section, i))) {
      return;
    }
  }
}

using Plan = std::optional<Splice> (*)(const CachedProfile& file, std::string_view section,
                                       std::string_view key, std::string_view value);

// One write's change: what `plan` makes of the file for `section`, `key` and `value`.
struct Change {
  Plan plan;
  std::string_view section, key, value;

  std::optional<Splice> For(const CachedProfile& file) const {
    return plan(file, section, key, value);
  }
};

// How one attempt at a write ended; kAgain: the file changed under it, start over.
enum class Attempt { kDone, kFailed, kAgain };

// The file at a path, open for writing and locked exclusively.
struct LockedFile {
  util::UniqueFd fd;
  std::optional<FileLock> lock;
  struct stat st {};
};

enum class Locking { kLocked, kMissing, kFailed, kReplaced };

// Opens and locks the file at `location` for a rewrite. kReplaced: another file took its
// place since it was located, or it was renamed over or removed while the lock was awaited,
// so the lock is on a file no longer there.
Locking LockForRewrite(const util::FileLocation& location, LockedFile& file) {
  if (!location.exists()) return Locking::kMissing;
  file.fd = location.OpenRegular(O_RDWR);
  if (!file.fd.valid()) return errno == ESTALE ? Locking::kReplaced : Locking::kFailed;
  if (!file.lock.emplace(file.fd.get(), true).held() || ::fstat(file.fd.get(), &file.st) != 0) {
    return Locking::kFailed;
  }
  return location.StillHolds(file.st) ? Locking::kLocked : Locking::kReplaced;
}

// Creates the missing file at `location` (`path` as the caller named it) holding `change`
// made to an empty file. kAgain: another writer created it first.
Attempt CreateProfile(const std::string& path, const util::FileLocation& location, const Change& change,
                      std::int64_t startedAt) {
  ProfileCache& cache = ProfileCache::Shared();
  const CachedProfile empty{std::string()};
  const std::optional<Splice> splice = change.For(empty);
  // Everything that can fail comes before the file exists; until then the entry's stamp
  // matches no file.
  CachedProfile& created = cache.Put(path, CachedProfile(ApplySplice(empty.bytes, *splice)));
  struct stat st {};
  switch (CreateFile(location, st, created.bytes)) {
    case WriteResult::kExists:
      cache.Drop(path);
      return Attempt::kAgain;
    case WriteResult::kFailed:
      cache.Drop(path);
      return Attempt::kFailed;
    case WriteResult::kDone:
      created.Stamp(st, startedAt);
      return Attempt::kDone;
  }
  return Attempt::kFailed;
}

// Rewrites the file at `location`, which `file` holds locked, with `change` made to its
// content. kAgain: the file changed while the write was prepared (a program that does not
// take the lock): the write must start from the file as it is now.
Attempt RewriteLocked(const std::string& path, const util::FileLocation& location, LockedFile& file,
                      const Change& change, std::int64_t startedAt) {
  ProfileCache& cache = ProfileCache::Shared();
  CachedProfile* profile = cache.ReadLocked(path, file.fd.get(), file.st);
  if (profile == nullptr) return Attempt::kFailed;
  std::optional<Splice> splice = change.For(*profile);
  if (!splice) return Attempt::kDone;
  if (profile->bytes.size() - splice->removed + splice->inserted.size() > kMaxIndexedSize) {
    return Attempt::kFailed;  // a file that no read would take
  }
  // Everything that can fail comes before the write, so that a write that throws did not
  // happen.
  std::string bytes = ApplySplice(profile->bytes, *splice);
  ProfileIndex::Pending pending = profile->index.Prepare(bytes, std::move(*splice));
  if (::fstat(file.fd.get(), &file.st) != 0) return Attempt::kFailed;
  if (FileStamp::Of(file.st) != profile->stamp) return Attempt::kAgain;
  if (ReplaceFile(location, file.fd.get(), file.st, bytes) != WriteResult::kDone) {
    return Attempt::kFailed;
  }
  profile->Commit(std::move(bytes), std::move(pending), file.st, startedAt);
  cache.Trim();
  return Attempt::kDone;
}

// One write of the file at `path`: a rewrite under its exclusive lock, or, when it is
// missing, its creation (unless `creates` is false: a removal then has nothing to do).
// Started over when the path was replaced while the lock was awaited, or another writer
// created the file first.
//
// Each new start means another writer got its write through, so a busy file does not turn
// a writer away; only a path that keeps changing under it for a long time (a file system
// whose inode numbers are not stable) ends the attempts.
bool ModifyFile(const std::string& path, bool creates, const Change& change) {
  const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < giveUpAt) {
    const std::int64_t startedAt = WallClockNow();
    util::FileLocation location;
    // A removal through a link to nothing, like one in a missing file, has nothing to do.
    if (!util::LocateFile(path, location)) return !creates && errno == ENOENT;
    LockedFile file;
    Attempt attempt = Attempt::kFailed;
    switch (LockForRewrite(location, file)) {
      case Locking::kFailed:
        return false;
      case Locking::kReplaced:
        continue;
      case Locking::kMissing:
        if (!creates) return true;
        attempt = CreateProfile(path, location, change, startedAt);
        break;
      case Locking::kLocked:
        attempt = RewriteLocked(path, location, file, change, startedAt);
        break;
    }
    if (attempt != Attempt::kAgain) return attempt == Attempt::kDone;
  }
  return false;
}

std::optional<Splice> PlanSetValue(const CachedProfile& file, std::string_view section,
                                   std::string_view key, std::string_view value) {
  return PlanSetValue(file.bytes, file.index, section, key, value);
}

std::optional<Splice> PlanRemoveKey(const CachedProfile& file, std::string_view section,
                                    std::string_view key, std::string_view) {
  return PlanRemoveKey(file.bytes, file.index, section, key);
}

std::optional<Splice> PlanRemoveSection(const CachedProfile& file, std::string_view section,
                                        std::string_view, std::string_view) {
  return PlanRemoveSection(file.bytes, file.index, section);
}

}  // namespace

unsigned long GetPrivateProfileStringA(const char* section, const char* key,
                                       const char* defaultValue, char* buffer, unsigned long size,
                                       const char* fileName) {
  if (buffer == nullptr || size == 0) return 0;
  ProfileCache& cache = ProfileCache::Shared();
  const std::lock_guard<std::mutex> lock(cache.mutex());
  const CachedProfile* file =
      fileName != nullptr && *fileName != '\0' ? cache.Read(fileName) : nullptr;
  if (section != nullptr && key != nullptr) {
    if (const auto value = FindValue(file, NameOf(section), NameOf(key))) {
      return CopyText(*value, buffer, size);
    }
    return CopyText(util::DefaultText(defaultValue != nullptr ? defaultValue : ""), buffer, size);
  }
  if (size < 2) {
    buffer[0] = '\0';
    return 0;
  }
  NameList list(buffer, size);
  const auto add = [&list](std::string_view name) { return list.Add(name); };
  if (file != nullptr) {
    if (section == nullptr) {
      ListSections(*file, add);
    } else {
      ListEntries(*file, NameOf(section), add);
    }
  }
  return list.Finish();
}

unsigned int GetPrivateProfileIntA(const char* section, const char* key, int defaultValue,
                                   const char* fileName) {
  const auto fallback = static_cast<unsigned int>(defaultValue);
  if (section == nullptr || key == nullptr || fileName == nullptr || *fileName == '\0') {
    return fallback;
  }
  ProfileCache& cache = ProfileCache::Shared();
  const std::lock_guard<std::mutex> lock(cache.mutex());
  const auto value = FindValue(cache.Read(fileName), NameOf(section), NameOf(key));
  return value && !value->empty() ? util::ParseInteger(*value) : fallback;
}

int WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                               const char* fileName) {
  if (fileName == nullptr || *fileName == '\0') return 0;
  ProfileCache& cache = ProfileCache::Shared();
  const std::lock_guard<std::mutex> lock(cache.mutex());
  const std::string path(fileName);
  if (section == nullptr) return FlushFile(path) ? 1 : 0;
  const std::string_view sectionName = NameOf(section);
  if (key == nullptr)
    return ModifyFile(path, false, {PlanRemoveSection, sectionName, {}, {}}) ? 1 : 0;
  const std::string_view keyName = NameOf(key);
  if (value == nullptr) {
    return ModifyFile(path, false, {PlanRemoveKey, sectionName, keyName, {}}) ? 1 : 0;
  }
  if (!util::IsStorableSection(sectionName) || !util::IsStorableKey(keyName) || !util::IsStorableValue(value)) {
    return 0;
  }
  return ModifyFile(path, true, {PlanSetValue, sectionName, keyName, value}) ? 1 : 0;
}

namespace {

// The file at `fileName` as the cache holds it now (null when there is none); the cache's
// lock must be held.
const CachedProfile* CachedFile(ProfileCache& cache, const char* fileName) {
  return fileName != nullptr && *fileName != '\0' ? cache.Read(fileName) : nullptr;
}

}  // namespace

bool ListProfileNames(const char* section, const char* fileName, std::vector<std::string>& names) {
  names.clear();
  ProfileCache& cache = ProfileCache::Shared();
  const std::lock_guard<std::mutex> lock(cache.mutex());
  const CachedProfile* file = CachedFile(cache, fileName);
  if (file == nullptr) return false;
  const auto add = [&names](std::string_view name) {
    names.emplace_back(UpToZeroByte(name));
    return true;
  };
  if (section == nullptr) {
    ListSections(*file, add);
  } else {
    ListEntries(*file, NameOf(section), add);
  }
  return !names.empty();
}

namespace {

// The entries of one section, each found with the first entry of its name (the one a read
// of that name finds), in one pass: names are hashed as they come into a table of the
// section's first entries.
class FirstEntries {
 public:
  FirstEntries(const CachedProfile& file, const ProfileIndex::Section& section)
      : file_(file), section_(section), slots_(TableSize(section.entryCount), Slot{0, kEmpty}) {}

  // The position of the first entry of the section named as entry `i` is (`name`); entries
  // must be asked in file order.
  std::uint32_t FirstOf(std::uint32_t i, std::string_view name) {
    const std::uint32_t hash = file_.index.EntryHash(section_, i);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
      Slot& s = slots_[slot];
      if (s.entry == kEmpty) {
        s = {hash, i};
        return i;
      }
      if (s.hash == hash &&
          util::NamesEqual(file_.index.EntryName(file_.bytes, section_, s.entry), name)) {
        return s.entry;
      }
    }
  }

 private:
  struct Slot {
    std::uint32_t hash;
    std::uint32_t entry;
  };
  static constexpr std::uint32_t kEmpty = UINT32_MAX;
  // A power of two at least twice the entries, so that probes stay short.
  static std::size_t TableSize(std::size_t entries) {
    std::size_t size = 16;
    while (size < 2 * entries) size *= 2;
    return size;
  }

  const CachedProfile& file_;
  const ProfileIndex::Section& section_;
  std::vector<Slot> slots_;
};

}  // namespace

// The strings that `entries` holds already are filled again rather than freed and made anew:
// a caller that lists a section again and again takes no memory for it after the first time.
void ListProfileEntries(const char* section, const char* fileName,
                        std::vector<std::string>& entries) {
  std::size_t used = 0;
  try {
    ProfileCache& cache = ProfileCache::Shared();
    const std::lock_guard<std::mutex> lock(cache.mutex());
    const CachedProfile* file = CachedFile(cache, fileName);
    const auto found = file != nullptr && section != nullptr
                           ? file->index.FindSection(file->bytes, NameOf(section))
                           : std::nullopt;
    if (found) {
      const ProfileIndex::Section& s = file->index.sections()[*found];
      FirstEntries first(*file, s);
      for (std::uint32_t i = 0; i < s.entryCount; ++i) {
        // Every entry counts for the first of its name, listed or not.
        const std::string_view fullName = file->index.EntryName(file->bytes, s, i);
        const std::uint32_t j = first.FirstOf(i, fullName);
        if (!file->index.IsListed(s, i)) continue;
        // The name as listed, then the value a read of that name finds: the first such
        // entry's, quotes off, "" when it has none.
        const std::string_view name = UpToZeroByte(fullName);
        const util::LineInfo info = EntryAt(file->bytes, file->index.EntryLine(file->bytes, s, j));
        const std::string_view value = info.hasValue ? UpToZeroByte(util::Unquote(info.value)) : "";
        if (used == entries.size()) entries.emplace_back();
        std::string& entry = entries[used++];
        entry.resize(name.size() + 1 + value.size());
        std::memcpy(entry.data(), name.data(), name.size());
        entry[name.size()] = '=';
        std::memcpy(entry.data() + name.size() + 1, value.data(), value.size());
      }
    }
  } catch (...) {
    entries.resize(used);  // the entries made so far, nothing of the list before
    throw;
  }
  entries.resize(used);
}

bool ProfileListsName(const char* section, const char* key, const char* fileName) {
  if (section == nullptr || key == nullptr) return false;
  ProfileCache& cache = ProfileCache::Shared();
  const std::lock_guard<std::mutex> lock(cache.mutex());
  const CachedProfile* file = CachedFile(cache, fileName);
  if (file == nullptr) return false;
  const auto found = file->index.FindSection(file->bytes, NameOf(section));
  return found && file->index.ListsName(file->bytes, *found, key);
}

bool ReplaceProfile(const char* fileName, const WholeFileEdit& edit) {
  if (fileName == nullptr || *fileName == '\0') return false;
  ProfileCache& cache = ProfileCache::Shared();
  std::unique_lock<std::mutex> lock(cache.mutex());
  const std::string path(fileName);
  const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < giveUpAt) {
    util::FileLocation location;
    if (!util::LocateFile(path, location)) return false;
    LockedFile file;
    const Locking locking = LockForRewrite(location, file);
    if (locking == Locking::kFailed) return false;
    if (locking == Locking::kReplaced) continue;
    std::optional<std::string> current;
    FileStamp read;
    if (locking == Locking::kLocked) {
      // Read between two stats that agree, as the cache reads.
      struct stat after {};
      if (static_cast<std::uint64_t>(file.st.st_size) > kMaxIndexedSize ||
          !ReadWholeFile(file.fd.get(), current.emplace()) || current->size() > kMaxIndexedSize ||
          ::fstat(file.fd.get(), &after) != 0) {
        return false;
      }
      read = FileStamp::Of(after);
      if (FileStamp::Of(file.st) != read) continue;
    }
    lock.unlock();
    const std::optional<std::string> bytes = edit(current ? &*current : nullptr);
    lock.lock();
    if (!bytes || bytes == current) return true;
    if (bytes->size() > kMaxIndexedSize) return false;
    cache.Drop(path);
    if (locking == Locking::kMissing) {
      struct stat st {};
      const WriteResult created = CreateFile(location, st, *bytes);
      if (created == WriteResult::kExists) continue;
      return created == WriteResult::kDone;
    }
    if (::fstat(file.fd.get(), &file.st) != 0) return false;
    if (FileStamp::Of(file.st) != read) continue;  // changed by a program that takes no lock
    return ReplaceFile(location, file.fd.get(), file.st, *bytes) == WriteResult::kDone;
  }
  return false;
}

}  // namespace store
