// The Linux backend of the store: the library's own reading and rewriting of profile files,
// through the process's cache of parsed files (ProfileCache.h), the splice planning
// (ProfileSplice.h) and the file work with its locks (ProfileFile.h).
#include "store/Backend.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "configfile/ConfigFileError.h"
#include "store/ProfileStore.h"
#include "store/linux/FileSystems.h"
#include "store/linux/FileWatch.h"
#include "store/linux/ProfileCache.h"
#include "store/linux/ProfileFile.h"
#include "store/linux/ProfileIndex.h"
#include "store/linux/ProfileSplice.h"
#include "util/AlignedBytes.h"
#include "util/LastError.h"
#include "util/ProfileEditor.h"
#include "util/ProfileText.h"
#include "util/linux/Paths.h"
#include "util/linux/UniqueFd.h"

namespace store {

namespace {

// The value of entry `i` of section `s`, quotes off; nullopt when it has no "=". Found from
// where the index says the name ends, with no parse of the line.
inline std::optional<std::string_view> ValueOfEntry(IndexedBytes file,
                                                    const IndexedBytes::SectionEntries& s,
                                                    std::size_t i) {
  // After a name only blanks stand before its "=", if it has one; the end is trimmed.
  const std::string_view rest = util::TrimBlanks(file.AfterName(s, i));
  if (rest.empty() || rest.front() != '=') return std::nullopt;
  return util::Unquote(util::TrimBlanks(rest.substr(1)));
}

constexpr std::string_view kNoKey = "no key of that name in the section";

// The index of `section` in `file`; nullopt, and the outcome says so, when it has none.
std::optional<std::size_t> FindSectionOf(IndexedBytes file, std::string_view section) {
  const auto found = file.FindSection(section);
  if (!found) util::SetError(CONFIGFILE_NOT_FOUND, "no section of that name in the file");
  return found;
}

// The value of the entry `key` of `section`, quotes off; nullopt when the file, the
// section or the entry is missing, or the entry has no value.
// The outcome says which (the cache's read tells why the file is missing).
std::optional<std::string_view> FindValue(const CachedProfile* cached, std::string_view section,
                                          std::string_view key) {
  if (cached == nullptr) return std::nullopt;
  const IndexedBytes file = cached->Indexed();
  const auto found = FindSectionOf(file, section);
  if (!found) return std::nullopt;
  const auto i = file.FirstNamed(*found, key);
  if (!i) {
    util::SetError(CONFIGFILE_NOT_FOUND, kNoKey);
    return std::nullopt;
  }
  auto value = ValueOfEntry(file, file.Entries(*found), *i);
  if (!value) util::SetError(CONFIGFILE_NOT_FOUND, "the key has no \"=\" and no value");
  return value;
}

void ListSectionsOf(IndexedBytes file, const backend::TextSink& sink) {
  const auto& sections = file.sections();
  for (std::size_t i = 1; i < sections.size(); ++i) {
    const std::string_view name = file.SectionName(i);
    if (!name.empty() && !sink(name)) return;  // "[]" reads as section "", never listed
  }
}

void ListKeysOf(IndexedBytes file, std::string_view sectionName, const backend::TextSink& sink) {
  const auto found = FindSectionOf(file, sectionName);
  if (!found) return;
  const IndexedBytes::SectionEntries section = file.Entries(*found);
  for (std::size_t i = 0; i < section.size(); ++i) {
    if (file.IsListed(section, i) && !sink(file.EntryName(section, i))) {
      return;
    }
  }
}

void ListEntriesOf(IndexedBytes file, std::string_view sectionName,
                   const backend::EntrySink& sink) {
  const auto found = FindSectionOf(file, sectionName);
  if (!found) return;
  const IndexedBytes::SectionEntries s = file.Entries(*found);
  const bool distinct = file.NamesDistinct(s);
  const bool zeroBytes = file.MayHoldZeroBytes(s);
  const auto valueOf = [&](std::size_t j) {
    return ValueOfEntry(file, s, j).value_or(std::string_view());
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!file.IsListed(s, i)) continue;
    // The value a read of this name finds: the first entry's of the name, listed or not.
    const std::string_view name = file.EntryName(s, i);
    if (zeroBytes) {
      // Listed up to its zero byte, the name reads as what stands before it; a value is
      // carried up to its own.
      const std::string_view listed = util::UpToZeroByte(name);
      const auto j = file.FirstNamed(*found, listed);
      sink(listed, j ? util::UpToZeroByte(valueOf(*j)) : std::string_view());
      continue;
    }
    sink(name, valueOf(distinct ? i : *file.FirstNamed(*found, name)));
  }
}

// The edits of one write, in their order.
struct Change {
  const backend::Edit* edits;
  std::size_t count;

  const backend::Edit* begin() const { return edits; }
  const backend::Edit* end() const { return edits + count; }
};

std::optional<Splice> PlanEdit(const CachedProfile& file, const backend::Edit& edit) {
  switch (edit.kind) {
    case backend::Edit::Kind::kSetValue:
      return PlanSetValue(file.Indexed(), edit.section, edit.key, edit.value);
    case backend::Edit::Kind::kRemoveKey:
      return PlanRemoveKey(file.Indexed(), edit.section, edit.key);
    case backend::Edit::Kind::kRemoveSection:
      return PlanRemoveSection(file.Indexed(), edit.section);
  }
  return std::nullopt;
}

// From this many set-values in a row on, a batch makes them in one pass of the document
// (util::ProfileEditor, which leaves the bytes that one write each would) and indexes the
// result afresh, instead of a splice and an index update each. Each splice moves the bytes
// after it (about 0.01 ns a byte); the pass costs about 50 ns a byte of the document, the
// price of some 4,000 splices whatever the file's size.
constexpr std::size_t kEditorRun = 4096;

// What `change` makes of `file`, each edit from what the ones before it left, into
// `edited`, which stays empty when the file reads as asked already. False when the file
// would grow past what a read takes.
bool MakeEdits(const CachedProfile& file, const Change& change,
               std::optional<CachedProfile>& edited) {
  edited.reset();
  const auto fits = [](std::size_t size) { return size <= kMaxIndexedSize; };
  for (const backend::Edit* edit = change.begin(); edit != change.end();) {
    const CachedProfile& now = edited ? *edited : file;
    const backend::Edit* run = edit;
    while (run != change.end() && run->kind == backend::Edit::Kind::kSetValue) ++run;
    if (static_cast<std::size_t>(run - edit) >= kEditorRun) {
      util::ProfileEditor editor(std::string(now.bytes.data(), now.bytes.size()));
      for (; edit != run; ++edit) editor.SetValue(edit->section, edit->key, edit->value);
      const std::string bytes = editor.Bytes();
      if (!fits(bytes.size())) return false;
      if (std::string_view(bytes) != std::string_view(now.bytes)) {
        edited.emplace(util::AlignedBytes(bytes.data(), bytes.size()));
      }
      continue;
    }
    std::optional<Splice> splice = PlanEdit(now, *edit++);
    if (!splice) continue;
    if (!fits(now.bytes.size() - splice->removed + splice->inserted.size())) return false;
    // The first change is made beside the cached content, which other threads may be
    // reading; the later ones in the copy.
    if (edited) {
      edited->bytes.replace(splice->offset, splice->removed, splice->inserted);
    } else {
      edited.emplace(ApplySplice<util::AlignedBytes>(file.bytes, *splice), file.index);
    }
    edited->index.Apply(edited->index.Prepare(edited->bytes, std::move(*splice)));
  }
  return true;
}

// How one attempt at a write ended; kAgain: the file changed under it, start over.
enum class Attempt { kDone, kFailed, kAgain };

// The file at a path, open for writing and locked exclusively.
struct LockedFile {
  util::UniqueFd fd;
  std::optional<FileLock> lock;
  struct stat st {};
  int openError = 0;  // why it could not be opened for writing
};

// A failed attempt, its outcome that of a system call that failed with `error` while the
// write did `what`.
Attempt FailedBy(int error, std::string_view what) {
  util::SetErrorOfErrno(error, what);
  return Attempt::kFailed;
}

// The outcome of a new file that could not be made or put in place beside `location`.
Attempt FailedToWrite(int error, const util::FileLocation& location) {
  if (error == EACCES || error == EPERM) {
    return FailedBy(error, "directory " + location.directoryPath() + " is not writable");
  }
  return FailedBy(error, "cannot write the file");
}

enum class Locking { kLocked, kMissing, kFailed, kReplaced, kReadOnly };

// Opens and locks the file at `location` for a rewrite. kReplaced: another file took its
// place since it was located, or it was renamed over or removed while the lock was awaited,
// so the lock is on a file no longer there. kReadOnly: the file may not be opened for
// writing (a read-only file system, or no permission).
Locking LockForRewrite(const util::FileLocation& location, LockedFile& file,
                       std::chrono::steady_clock::time_point giveUpAt) {
  if (!location.exists()) return Locking::kMissing;
  // Confirmed to be the file located only from its stat under the lock, which the write
  // needs anyway: until then it may be a file that took its place, whose lock is awaited.
  file.fd = location.OpenUnconfirmed(O_RDWR);
  if (!file.fd.valid()) {
    file.openError = errno;
    if (errno == EROFS || errno == EACCES || errno == EPERM) return Locking::kReadOnly;
    if (errno == ESTALE) return Locking::kReplaced;
    if (errno == EINVAL && S_ISDIR(location.status().st_mode)) {
      util::SetError(CONFIGFILE_SYSTEM, "the file is a directory");
    } else if (errno == EINVAL) {
      util::SetError(CONFIGFILE_SYSTEM, "the file is no regular file");
    } else {
      FailedBy(errno, "cannot open the file");
    }
    return Locking::kFailed;
  }
  if (!file.lock.emplace(file.fd.get(), true, giveUpAt).held()) {
    SetLockError(errno);
    return Locking::kFailed;
  }
  if (::fstat(file.fd.get(), &file.st) != 0) {
    FailedBy(errno, "cannot stat the file");
    return Locking::kFailed;
  }
  return location.IsLocated(file.st) && location.StillHolds(file.st) ? Locking::kLocked
                                                                     : Locking::kReplaced;
}

// The outcome of a write that would make the file larger than any read takes.
Attempt TooLarge() {
  util::SetError(CONFIGFILE_NOT_STORABLE, "the file would grow past " +
                                              std::to_string(kMaxIndexedSize) +
                                              " bytes, the most that a read takes");
  return Attempt::kFailed;
}

// Creates the missing file at `location` (the path of `work`) holding `change` made to an
// empty file. kAgain: another writer created it first.
Attempt CreateProfile(ProfileCache::Work& work, const util::FileLocation& location,
                      const Change& change, std::int64_t startedAt) {
  const CachedProfile empty{util::AlignedBytes()};
  std::optional<CachedProfile> edited;
  if (!MakeEdits(empty, change, edited)) return TooLarge();
  if (!edited) return Attempt::kDone;
  CachedProfile& created = *edited;
  struct stat st {};
  // Asked once for the check and the stamps: the new file is made in that directory.
  NewFileCheck check(FileSystemOf(location.directory()));
  switch (CreateFile(location, st, created.bytes, &check)) {
    case WriteResult::kExists:
      return Attempt::kAgain;
    case WriteResult::kFailed:
      return FailedToWrite(errno, location);
    case WriteResult::kDone:
      created.written = !check.touched;
      created.changesShow = ChangesShowInStamps(check.fileSystem, st);
      ProfileCache::Shared().Publish(work, std::move(created), st, startedAt,
                                     std::move(check.watch));
      return Attempt::kDone;
  }
  return Attempt::kFailed;
}

// Rewrites the file at `location` (the path of `work`), which `file` holds locked, with
// `change` made to its content. kAgain: the file changed while the write was prepared (a
// program that does not take the lock): the write must start from the file as it is now.
Attempt RewriteLocked(ProfileCache::Work& work, const util::FileLocation& location,
                      LockedFile& file, const Change& change, std::int64_t startedAt) {
  ProfileCache& cache = ProfileCache::Shared();
  const CachedProfile* profile = cache.ReadLocked(work, file.fd.get(), file.st);
  if (profile == nullptr) return Attempt::kFailed;
  // The new content is made beside the cached one, which other threads may be reading, and
  // takes its place only once it is the file's: a write that fails or throws left the cache
  // as it was.
  std::optional<CachedProfile> edited;
  if (!MakeEdits(*profile, change, edited)) return TooLarge();  // no read would take it
  if (!edited) return Attempt::kDone;
  CachedProfile& written = *edited;
  // The bytes were compared under the lock between two stats that agreed, the later one the
  // entry's stamp; `file.st` is the first of them unless the read had to start over, when the
  // write does too. Whatever writes without the lock can still race with the rename.
  if (FileStamp::Of(file.st) != profile->stamp) return Attempt::kAgain;
  // Asked once for the check and the stamps: a new file that takes this one's place is on
  // its file system.
  NewFileCheck check(FileSystemOf(file.fd.get()));
  if (ReplaceFile(location, file.fd.get(), file.st, written.bytes, &check) != WriteResult::kDone) {
    return FailedToWrite(errno, location);
  }
  // Bytes that another program may have written over the process's own are compared at the
  // next read, as any young file's.
  written.written = !check.touched;
  written.changesShow = ChangesShowInStamps(check.fileSystem, file.st);
  cache.Publish(work, std::move(written), file.st, startedAt, std::move(check.watch));
  return Attempt::kDone;
}

// Runs `attempt` again while it ends in kAgain (the file changed under it: another writer got
// its write through), all of them within kFileLockWait from the first, which each attempt
// passes on to its wait for the file's lock: a file that other programs keep changing stalls
// the process no longer than a lock held by one of them does. True when it ends in kDone.
using Deadline = std::chrono::steady_clock::time_point;
bool Retried(Deadline giveUpAt, const std::function<Attempt(Deadline giveUpAt)>& attempt) {
  do {
    const Attempt result = attempt(giveUpAt);
    if (result != Attempt::kAgain) return result == Attempt::kDone;
  } while (std::chrono::steady_clock::now() < giveUpAt);
  util::SetError(CONFIGFILE_LOCKED, "the file kept changing under the write for the whole wait");
  return false;
}

// The outcome of a call that did not get its turn at the file within its bound.
void SetBusyError() {
  util::SetError(CONFIGFILE_LOCKED, "other calls of this process kept the file for the whole wait");
}

// The outcome of a path that leads to no place for the file (LocateFile's errno).
Attempt FailedToLocate(int error, const std::string& path) {
  switch (error) {
    case ENOENT:
      util::SetError(CONFIGFILE_NOT_FOUND,
                     "directory " + util::DirectoryOf(path) + " does not exist");
      return Attempt::kFailed;
    case ENOTDIR:
      return FailedBy(error, "a directory of the path is not a directory");
    case EISDIR:
      util::SetError(CONFIGFILE_SYSTEM, "the file is a directory");
      return Attempt::kFailed;
    default:
      return FailedBy(error, "cannot reach the file's directory");
  }
}

// A write to a file that may not be written (it could not be opened for writing, with
// `openError`): done when it changes nothing, as the file reads now; it fails otherwise.
Attempt UnchangedBy(ProfileCache::Work& work, const Change& change, int openError) {
  const CachedProfile* file = ProfileCache::Shared().Read(work);
  if (file == nullptr) return Attempt::kFailed;
  std::optional<CachedProfile> edited;
  if (!MakeEdits(*file, change, edited)) return TooLarge();
  if (!edited) {
    util::ClearError();  // a missing section or key read on the way is no failure
    return Attempt::kDone;
  }
  return FailedBy(openError, openError == EROFS ? "the file is on a read-only file system"
                                                : "the file is not writable");
}

// One write of the file at `path`: a rewrite under its exclusive lock, or, when it is
// missing, its creation (unless `creates` is false: a removal then has nothing to do).
// Started over when the path was replaced while the lock was awaited, or another writer
// created the file first.
bool ModifyFile(const std::string& path, bool creates, const Change& change) {
  const Deadline giveUpAt = std::chrono::steady_clock::now() + kFileLockWait;
  ProfileCache::Work work(ProfileCache::Shared(), path, giveUpAt);
  if (!work.held()) {
    SetBusyError();
    return false;
  }
  return Retried(giveUpAt, [&](Deadline) {
    const std::int64_t startedAt = WallClockNow();
    util::FileLocation location;
    if (!util::LocateFile(path, location)) {
      // A removal through a link to nothing, like one in a missing file, has nothing to do.
      if (!creates && errno == ENOENT) return Attempt::kDone;
      return FailedToLocate(errno, path);
    }
    LockedFile file;
    switch (LockForRewrite(location, file, giveUpAt)) {
      case Locking::kFailed:
        return Attempt::kFailed;
      case Locking::kReplaced:
        return Attempt::kAgain;
      case Locking::kReadOnly:
        return UnchangedBy(work, change, file.openError);
      case Locking::kMissing:
        return creates ? CreateProfile(work, location, change, startedAt) : Attempt::kDone;
      case Locking::kLocked:
        return RewriteLocked(work, location, file, change, startedAt);
    }
    return Attempt::kFailed;
  });
}

}  // namespace

namespace backend {

bool ReadValue(const char* path, std::string_view section, std::string_view key,
               const TextSink& sink) {
  return ProfileCache::Shared().WithFile(path, [&](const CachedProfile* file) {
    const auto value = FindValue(file, section, key);
    if (value) sink(*value);
    return value.has_value();
  });
}

void ListSections(const char* path, const TextSink& sink) {
  ProfileCache::Shared().WithFile(path, [&](const CachedProfile* file) {
    if (file != nullptr) ListSectionsOf(file->Indexed(), sink);
  });
}

void ListKeys(const char* path, std::string_view section, const TextSink& sink) {
  ProfileCache::Shared().WithFile(path, [&](const CachedProfile* file) {
    if (file != nullptr) ListKeysOf(file->Indexed(), section, sink);
  });
}

void ListEntries(const char* path, std::string_view section, const EntrySink& sink) {
  ProfileCache::Shared().WithFile(path, [&](const CachedProfile* file) {
    if (file != nullptr) ListEntriesOf(file->Indexed(), section, sink);
  });
}

bool ListsKey(const char* path, std::string_view section, std::string_view key) {
  return ProfileCache::Shared().WithFile(path, [&](const CachedProfile* file) {
    if (file == nullptr) return false;
    const IndexedBytes indexed = file->Indexed();
    const auto found = FindSectionOf(indexed, section);
    if (!found) return false;
    if (indexed.ListsName(*found, key)) return true;
    util::SetError(CONFIGFILE_NOT_FOUND, kNoKey);
    return false;
  });
}

bool SetValue(const std::string& path, std::string_view section, std::string_view key,
              std::string_view value) {
  const Edit edit{Edit::Kind::kSetValue, section, key, value};
  return ModifyFile(path, true, {&edit, 1});
}

bool RemoveKey(const std::string& path, std::string_view section, std::string_view key) {
  const Edit edit{Edit::Kind::kRemoveKey, section, key, {}};
  return ModifyFile(path, false, {&edit, 1});
}

bool RemoveSection(const std::string& path, std::string_view section) {
  const Edit edit{Edit::Kind::kRemoveSection, section, {}, {}};
  return ModifyFile(path, false, {&edit, 1});
}

bool ApplyEdits(const std::string& path, const std::vector<Edit>& edits) {
  const bool creates = std::any_of(edits.begin(), edits.end(), [](const Edit& edit) {
    return edit.kind == Edit::Kind::kSetValue;
  });
  return ModifyFile(path, creates, {edits.data(), edits.size()});
}

std::uint64_t ChangeStamp(const char* path) {
  return ProfileCache::Shared().WithFile(path, [](const CachedProfile* file) -> std::uint64_t {
    return file != nullptr ? file->ContentHash() : 0;
  });
}

bool Flush(const std::string& path) {
  const ProfileCache::Work work(ProfileCache::Shared(), path,
                                std::chrono::steady_clock::now() + kFileLockWait);
  if (!work.held()) {
    SetBusyError();
    return false;
  }
  if (FlushFile(path)) return true;
  if (errno == ENOENT) {
    util::SetError(CONFIGFILE_NOT_FOUND, "the file does not exist");
  } else {
    util::SetErrorOfErrno(errno, "cannot flush the file");
  }
  return false;
}

}  // namespace backend

// The file's inode tells a change of its bytes, its directory one of the file that its name
// leads to (a writer's new file renamed over it, say).
struct ChangeNotices::Watches {
  FileWatch::Ticket directory, file;
};

ChangeNotices::ChangeNotices(const char* fileName) : watches_(std::make_unique<Watches>()) {
  util::FileLocation location;
  if (fileName == nullptr || *fileName == '\0' || !util::LocateFile(fileName, location)) return;
  FileWatch& watch = FileWatch::Shared();
  watches_->directory = watch.ArmDirectory(location.directory());
  if (location.exists()) {
    const util::UniqueFd fd = location.OpenRegular(O_RDONLY);
    if (fd.valid()) watches_->file = watch.Arm(fd.get());
  }
}

ChangeNotices::~ChangeNotices() = default;

void ChangeNotices::Await(std::chrono::steady_clock::time_point until) {
  FileWatch::Shared().Await(watches_->directory, watches_->file, until);
}

bool ReplaceProfile(const char* fileName, ProfileEdit edit) {
  util::ClearError();
  if (fileName == nullptr || *fileName == '\0') {
    util::SetError(CONFIGFILE_NOT_FOUND, "no file: the path is empty");
    return false;
  }
  ProfileCache& cache = ProfileCache::Shared();
  const std::string path(fileName);
  const Deadline giveUpAt = std::chrono::steady_clock::now() + kFileLockWait;
  ProfileCache::Work work(cache, path, giveUpAt);
  if (!work.held()) {
    SetBusyError();
    return false;
  }
  return Retried(giveUpAt, [&](Deadline) {
    util::FileLocation location;
    if (!util::LocateFile(path, location)) return FailedToLocate(errno, path);
    LockedFile file;
    const Locking locking = LockForRewrite(location, file, giveUpAt);
    if (locking == Locking::kReadOnly) {
      return FailedBy(file.openError, file.openError == EROFS
                                          ? "the file is on a read-only file system"
                                          : "the file is not writable");
    }
    if (locking == Locking::kFailed) return Attempt::kFailed;
    if (locking == Locking::kReplaced) return Attempt::kAgain;
    std::optional<std::string> current;
    FileStamp read;
    if (locking == Locking::kLocked) {
      // Read between two stats that agree, as the cache reads.
      struct stat after {};
      if (static_cast<std::uint64_t>(file.st.st_size) > kMaxIndexedSize) return TooLarge();
      if (!ReadWholeFile(file.fd.get(), current.emplace()) || ::fstat(file.fd.get(), &after) != 0) {
        return FailedBy(errno, "cannot read the file");
      }
      if (current->size() > kMaxIndexedSize) return TooLarge();
      read = FileStamp::Of(after);
      if (FileStamp::Of(file.st) != read) return Attempt::kAgain;
    }
    // The edit runs with the path's gate and the file's lock held: a call of the edit on
    // this same file waits for them, and fails after the bounded wait.
    const std::optional<std::string> bytes = edit(current ? &*current : nullptr);
    util::ClearError();  // the outcomes of the edit's own calls are not this call's
    if (!bytes || bytes == current) return Attempt::kDone;
    if (bytes->size() > kMaxIndexedSize) return TooLarge();
    cache.Drop(work);
    if (locking == Locking::kMissing) {
      struct stat st {};
      const WriteResult created = CreateFile(location, st, *bytes);
      if (created == WriteResult::kExists) return Attempt::kAgain;
      if (created == WriteResult::kFailed) return FailedToWrite(errno, location);
      // The new file was synced before it was put in place; that is durable once its
      // directory is, before the call returns.
      return location.SyncDirectory() ? Attempt::kDone
                                      : FailedBy(errno, "cannot flush the file's directory");
    }
    if (::fstat(file.fd.get(), &file.st) != 0) return FailedBy(errno, "cannot stat the file");
    // Changed by a program that takes no lock.
    if (FileStamp::Of(file.st) != read) return Attempt::kAgain;
    if (ReplaceFile(location, file.fd.get(), file.st, *bytes) != WriteResult::kDone) {
      return FailedToWrite(errno, location);
    }
    return location.SyncDirectory() ? Attempt::kDone
                                    : FailedBy(errno, "cannot flush the file's directory");
  });
}

}  // namespace store
