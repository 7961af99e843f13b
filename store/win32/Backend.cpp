// The Windows backend of the store: the operating system's own profile functions, each call
// under the file's lock (FileLock.h), with what they need around them: the path as
// Windows must be given it, the longest text that they carry, a missing key told from a value,
// their copy of the file dropped where it may be stale (SystemCache.h), no write where they
// would change the bytes of other lines (CodePage.h), and a flush that reports what it did.
#include "store/Backend.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/ProfileStore.h"
#include "store/win32/CodePage.h"
#include "store/win32/FileLock.h"
#include "store/win32/SystemCache.h"
#include "util/LastError.h"
#include "util/NameHash.h"
#include "util/ProfileText.h"

namespace store {

namespace {

// The A functions carry each string as a counted UTF-16 string of at most 32766 characters:
// Windows writes a longer name or value broken or not at all, and a longer name can crash the
// call. Such a name is in no file that Windows wrote.
constexpr std::size_t kLongestText = 32766;

// The default of a read: what Windows hands back for a key that it does not find.
constexpr char kMissing[] = "\n";

// A name as the calls take it, or nullopt when they cannot carry it: too long, or not back
// byte for byte through the system code page (CodePage.h).
std::optional<std::string> Carried(std::string_view name) {
  if (name.size() > kLongestText || !CarriesExactly(name)) return std::nullopt;
  return std::string(name);
}

// Windows looks for a bare file name in its own directory, not the working directory;
// naming the working directory keeps a relative path relative to it, as elsewhere. Whether a
// path is bare is decided on its characters: under a double-byte code page the trail byte of
// a character may be 0x5C, the byte of "\\", and a path without such a byte is bare.
std::string PathOf(const std::string& path) {
  bool bare = path.find_first_of("\\/:") == std::string::npos;
  if (!bare) {
    const std::optional<std::wstring> wide = Widened(path);
    bare = wide && wide->find_first_of(L"\\/:") == std::wstring::npos;
  }
  return bare ? ".\\" + path : path;
}

// Whether nothing stands at `path`, also when its directory is missing.
bool IsMissing(const std::string& path) {
  if (::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD error = ::GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The thread's outcome for a name that the calls cannot carry: no file that Windows wrote
// holds it.
bool NotCarried() {
  util::SetError(CONFIGFILE_NOT_STORABLE,
                 "cannot hold the name: it is longer than 32766 characters or does not pass the "
                 "system code page unchanged");
  return false;
}

// What GetPrivateProfileStringA answers, read into a buffer grown until the answer fits:
// Windows cuts a value to size - 1 characters and a list to size - 2.
std::string ReadText(const char* section, const char* key, const char* defaultValue,
                     const std::string& path) {
  const std::size_t reserve = section != nullptr && key != nullptr ? 1 : 2;
  std::string buffer(2048, '\0');
  for (;;) {
    const DWORD count = ::GetPrivateProfileStringA(section, key, defaultValue, buffer.data(),
                                                   static_cast<DWORD>(buffer.size()), path.c_str());
    if (count + reserve < buffer.size()) {
      buffer.resize(count);
      return buffer;
    }
    if (buffer.size() > std::numeric_limits<DWORD>::max() / 2) throw std::bad_alloc();
    buffer.resize(buffer.size() * 2);
  }
}

// Which of the file, `section` (null: none asked for) and a key is missing where Windows found
// nothing.
enum class Missing { kFile, kSection, kKey };
Missing WhatIsMissing(const char* section, const std::string& file) {
  if (IsMissing(file)) return Missing::kFile;
  if (section == nullptr) return Missing::kKey;
  const std::string names = ReadText(nullptr, nullptr, nullptr, file);
  const std::string_view wanted = util::TrimBlanks(section);
  for (std::size_t begin = 0; begin < names.size();) {
    const std::size_t end = std::min(names.find('\0', begin), names.size());
    if (util::NamesEqual(std::string_view(names).substr(begin, end - begin), wanted)) {
      return Missing::kKey;
    }
    begin = end + 1;
  }
  return Missing::kSection;
}

// The thread's outcome for what is missing.
void SetMissing(Missing missing) {
  util::SetError(CONFIGFILE_NOT_FOUND, missing == Missing::kFile ? "the file does not exist"
                                       : missing == Missing::kSection
                                           ? "no section of that name in the file"
                                           : "no key of that name in the section");
}

// The value of `key` in `section` that Windows reads, or nullopt for a missing key. Windows
// answers a missing key with the default it is given, whole but for trailing blanks. No value
// read from a file holds a line break, which ends its line: a default of one tells a missing
// key from every value in one call.
std::optional<std::string> ReadKey(const char* section, const char* key, const std::string& path) {
  std::string value = ReadText(section, key, kMissing, path);
  if (value == kMissing) return std::nullopt;
  return value;
}

// The names that Windows lists for `section` (null: the file's sections), each closed by a
// zero byte: the count, not the first empty name, ends the list.
std::string Names(const char* section, const std::string& path) {
  return ReadText(section, nullptr, nullptr, path);
}

template <typename F>
void ForEachName(std::string_view names, F&& f) {
  for (std::size_t begin = 0; begin < names.size();) {
    const std::size_t end = std::min(names.find('\0', begin), names.size());
    if (!f(names.substr(begin, end - begin))) return;
    begin = end + 1;
  }
}

// The names that Windows lists for `section` (null: the file's sections), the file locked;
// where there is none, the thread's outcome says what is missing (a section without keys is
// no missing one).
std::string NamesOrMissing(const char* section, const std::string& path) {
  std::string names = Names(section, path);
  if (names.empty()) {
    const Missing missing = WhatIsMissing(section, path);
    if (missing != Missing::kKey) SetMissing(missing);
  }
  return names;
}

// Whether the listing of `section` (null: the file's sections) names `name`, as a removal
// matches names.
bool Lists(const char* section, std::string_view name, const std::string& path) {
  bool listed = false;
  ForEachName(Names(section, path), [&](std::string_view item) {
    listed = util::NamesEqual(item, name);
    return !listed;
  });
  return listed;
}

// The bytes of the file that `mutex` locks, when Windows may write it anew: it writes every
// file that it changes anew, each line through the code page, and would write changed bytes
// in lines that it does not carry (CodePage.h), however far from the line that it was asked
// to change. First drops the system's copy of the file where it may be stale
// (SystemCache.h), told from the same reading of the bytes. Nullopt where the file cannot be
// read or Windows would change it.
std::optional<std::string> BytesToRewrite(const FileLock& mutex, const std::string& file) {
  std::optional<std::string> bytes = mutex.ReadAll();
  if (!bytes) util::SetErrorOfWindows(::GetLastError(), "cannot read the file");
  DropStaleCopy(mutex, file, bytes ? &*bytes : nullptr);
  if (!bytes) return std::nullopt;
  if (!FileCarriesExactly(*bytes)) {
    util::SetError(CONFIGFILE_NOT_STORABLE,
                   "the file holds bytes that the system code page does not carry, which "
                   "Windows would write changed");
    return std::nullopt;
  }
  return bytes;
}

// Removes the key (nullopt: the section) from `file`, whose lock the caller holds, the file
// there. A name that the calls cannot carry is not in any file that Windows wrote, but may be
// in one that Linux wrote: a removal that cannot reach a name that the file lists fails.
bool RemoveLocked(const std::string& file, std::string_view section,
                  std::optional<std::string_view> key) {
  const std::optional<std::string> sectionName = Carried(section);
  if (!sectionName) return !Lists(nullptr, section, file) || NotCarried();
  std::optional<std::string> keyName;
  if (key) {
    keyName = Carried(*key);
    if (!keyName) return !Lists(sectionName->c_str(), *key, file) || NotCarried();
  }
  if (::WritePrivateProfileStringA(sectionName->c_str(), keyName ? keyName->c_str() : nullptr,
                                   nullptr, file.c_str()) != 0) {
    return true;
  }
  util::SetErrorOfWindows(::GetLastError(), "cannot write the file");
  return false;
}

bool Remove(const std::string& path, std::string_view section,
            std::optional<std::string_view> key) {
  const std::string file = PathOf(path);
  const FileLock mutex(file);
  if (!mutex.held()) return false;
  if (mutex.handle() == INVALID_HANDLE_VALUE) return true;  // no file: nothing to remove
  if (!BytesToRewrite(mutex, file)) return false;
  const bool done = RemoveLocked(file, section, key);
  NoteCopyWritten(mutex, file);
  return done;
}

// Sets the value in `file`, whose lock the caller holds.
bool SetLocked(const std::string& file, std::string_view section, std::string_view key,
               std::string_view value) {
  // Windows would hand back a value with blanks at either end trimmed, or one in quotes
  // unquoted; quoted, it reads back exactly.
  const std::string text = util::EncodeValue(value);
  const std::optional<std::string> sectionName = Carried(section), keyName = Carried(key);
  if (!sectionName || !keyName || text.size() > kLongestText || !CarriesExactly(text)) {
    return NotCarried();
  }
  if (::WritePrivateProfileStringA(sectionName->c_str(), keyName->c_str(), text.c_str(),
                                   file.c_str()) != 0) {
    return true;
  }
  util::SetErrorOfWindows(::GetLastError(), "cannot write the file");
  return false;
}

class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (valid()) ::CloseHandle(handle_);
  }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Writes `bytes` over the file in place, as Windows writes it.
void RestoreBytes(const std::string& file, const std::string& bytes) {
  const FileHandle handle(::CreateFileA(file.c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  if (handle.valid() && ::WriteFile(handle.get(), bytes.data(), static_cast<DWORD>(bytes.size()),
                                    &written, nullptr)) {
    ::SetEndOfFile(handle.get());
  }
}

}  // namespace

namespace backend {

bool ReadValue(const char* path, std::string_view section, std::string_view key,
               const TextSink& sink) {
  const std::optional<std::string> sectionName = Carried(section), keyName = Carried(key);
  if (!sectionName || !keyName) {
    SetMissing(Missing::kKey);  // in no file
    return false;
  }
  const std::string file = PathOf(path);
  std::optional<std::string> value;
  {
    const FileLock mutex(file);
    if (!mutex.held()) return false;
    DropStaleCopy(mutex, file);
    value = ReadKey(sectionName->c_str(), keyName->c_str(), file);
    if (!value) SetMissing(WhatIsMissing(sectionName->c_str(), file));
  }
  if (!value) return false;
  sink(*value);
  return true;
}

void ListSections(const char* path, const TextSink& sink) {
  const std::string file = PathOf(path);
  std::string names;
  {
    const FileLock mutex(file);
    if (!mutex.held()) return;
    DropStaleCopy(mutex, file);
    names = NamesOrMissing(nullptr, file);
  }
  ForEachName(names, sink);
}

void ListKeys(const char* path, std::string_view section, const TextSink& sink) {
  const std::optional<std::string> sectionName = Carried(section);
  if (!sectionName) {
    SetMissing(Missing::kSection);  // in no file
    return;
  }
  const std::string file = PathOf(path);
  std::string names;
  {
    const FileLock mutex(file);
    if (!mutex.held()) return;
    DropStaleCopy(mutex, file);
    names = NamesOrMissing(sectionName->c_str(), file);
  }
  ForEachName(names, sink);
}

// Windows lists no entries: each listed name is read as a read of it would be, all under
// one taking of the lock, so that the listing is of one version of the file.
void ListEntries(const char* path, std::string_view section, const EntrySink& sink) {
  const std::optional<std::string> sectionName = Carried(section);
  if (!sectionName) {
    SetMissing(Missing::kSection);  // in no file
    return;
  }
  const std::string file = PathOf(path);
  const FileLock mutex(file);
  if (!mutex.held()) return;
  DropStaleCopy(mutex, file);
  ForEachName(NamesOrMissing(sectionName->c_str(), file), [&](std::string_view name) {
    const std::optional<std::string> keyName = Carried(name);
    const std::optional<std::string> value =
        keyName ? ReadKey(sectionName->c_str(), keyName->c_str(), file) : std::nullopt;
    sink(name, value ? util::UpToZeroByte(*value) : std::string_view());
    return true;
  });
}

// What no read can reach (a name that the calls cannot carry) is not there.
bool ListsKey(const char* path, std::string_view section, std::string_view key) {
  if (!Carried(key)) {
    SetMissing(Missing::kKey);  // out of reach
    return false;
  }
  bool listed = false;
  ListKeys(path, section, [&](std::string_view name) {
    listed = name == key;
    return !listed;
  });
  if (!listed && util::LastErrorCode() == CONFIGFILE_OK) SetMissing(Missing::kKey);
  return listed;
}

bool SetValue(const std::string& path, std::string_view section, std::string_view key,
              std::string_view value) {
  const std::string file = PathOf(path);
  const FileLock mutex(file, FileLock::kCreateEmpty);
  if (!mutex.held() || !BytesToRewrite(mutex, file)) return false;
  const bool done = SetLocked(file, section, key, value);
  NoteCopyWritten(mutex, file);
  return done;
}

bool RemoveKey(const std::string& path, std::string_view section, std::string_view key) {
  return Remove(path, section, key);
}

bool RemoveSection(const std::string& path, std::string_view section) {
  return Remove(path, section, std::nullopt);
}

// Windows rewrites the file at each call: the edits are its calls in turn, under one taking
// of the lock, and should one fail, the bytes from before the first are written back.
bool ApplyEdits(const std::string& path, const std::vector<Edit>& edits) {
  const bool sets = std::any_of(edits.begin(), edits.end(), [](const Edit& edit) {
    return edit.kind == Edit::Kind::kSetValue;
  });
  const std::string file = PathOf(path);
  const FileLock mutex(file, sets ? FileLock::kCreateEmpty : FileLock::kNothingToLock);
  if (!mutex.held()) return false;
  // Only removals, with nothing to remove; or no edit.
  if (mutex.handle() == INVALID_HANDLE_VALUE || edits.empty()) return true;
  const std::optional<std::string> before = BytesToRewrite(mutex, file);
  if (!before) return false;
  for (const Edit& edit : edits) {
    bool done = false;
    switch (edit.kind) {
      case Edit::Kind::kSetValue:
        done = SetLocked(file, edit.section, edit.key, edit.value);
        break;
      case Edit::Kind::kRemoveKey:
        done = RemoveLocked(file, edit.section, edit.key);
        break;
      case Edit::Kind::kRemoveSection:
        done = RemoveLocked(file, edit.section, std::nullopt);
        break;
    }
    if (!done) {
      // Windows' copy holds the edits made so far.
      DropCopy(file);
      RestoreBytes(file, *before);
      NoteCopyWritten(mutex, file);
      return false;
    }
  }
  NoteCopyWritten(mutex, file);
  return true;
}

// Windows reads the file at every call, and so does this: its bytes under the lock, so that
// a rewrite in progress is not taken for a change.
std::uint64_t ChangeStamp(const char* path) {
  const std::string file = PathOf(path);
  const FileLock lock(file);
  if (!lock.held()) return 0;
  if (IsMissing(file)) {
    util::SetError(CONFIGFILE_NOT_FOUND, "the file does not exist");
    return 0;
  }
  const std::optional<std::string> bytes = lock.ReadAll();
  return bytes ? util::SipHash<1, 3>(util::NameHashKey(), *bytes) | 1 : 0;
}

// Windows' own flush writes out what it holds for the file and then reports failure every
// time; success here means the file exists and FlushFileBuffers has put it on disk.
bool Flush(const std::string& path) {
  const std::string file = PathOf(path);
  const FileLock lock(file);
  if (!lock.held()) return false;
  ::WritePrivateProfileStringA(nullptr, nullptr, nullptr, file.c_str());
  const FileHandle handle(::CreateFileA(file.c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.valid()) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      SetMissing(Missing::kFile);
    } else {
      util::SetErrorOfWindows(error, "cannot open the file");
    }
    return false;
  }
  if (::GetFileType(handle.get()) != FILE_TYPE_DISK) {
    util::SetError(CONFIGFILE_SYSTEM, "the file is a device");
    return false;
  }
  if (::FlushFileBuffers(handle.get()) != 0) return true;
  util::SetErrorOfWindows(::GetLastError(), "cannot flush the file");
  return false;
}

}  // namespace backend

}  // namespace store

namespace store {

// The system's change notification of the file's directory: a name that comes or goes, a
// write (as the file's time or size shows it).
struct ChangeNotices::Watches {
  HANDLE notice = INVALID_HANDLE_VALUE;
};

ChangeNotices::ChangeNotices(const char* fileName) : watches_(std::make_unique<Watches>()) {
  if (fileName == nullptr || *fileName == '\0') return;
  const std::string file = PathOf(fileName);
  const std::size_t slash = file.find_last_of("\\/");
  const std::string directory = slash == std::string::npos ? "." : file.substr(0, slash + 1);
  watches_->notice = ::FindFirstChangeNotificationA(
      directory.c_str(), FALSE,
      FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE);
}

ChangeNotices::~ChangeNotices() {
  if (watches_->notice != INVALID_HANDLE_VALUE) ::FindCloseChangeNotification(watches_->notice);
}

void ChangeNotices::Await(std::chrono::steady_clock::time_point until) {
  const auto now = std::chrono::steady_clock::now();
  if (now >= until) return;
  // Rounded up, so that a wait never ends before `until` and spins.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
  const DWORD wait = static_cast<DWORD>(std::min<decltype(left)>(left, INFINITE - 1));
  if (watches_->notice != INVALID_HANDLE_VALUE) {
    ::WaitForSingleObject(watches_->notice, wait);
  } else {
    ::Sleep(wait);
  }
}

}  // namespace store
