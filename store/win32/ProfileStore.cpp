// The profile store on Windows: the operating system's own profile functions, with the rules
// that the POSIX store keeps applied around each call, so that CConfigFile behaves alike on
// both systems wherever the file's layout allows.
#include "store/ProfileStore.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "store/win32/FileMutex.h"
#include "util/ProfileText.h"

namespace store {

namespace {

// A caller's name as the store compares it: blanks around it off. Windows drops them only
// in some calls; here they never count. Null stays null: it selects a listing or removal.
class Name {
 public:
  explicit Name(const char* name) : null_(name == nullptr) {
    if (!null_) text_ = util::TrimBlanks(name);
  }
  const char* get() const { return null_ ? nullptr : text_.c_str(); }
  std::string_view view() const { return text_; }
  // Whether Windows can take the name (see kLongestText); null always.
  bool fits() const;

 private:
  bool null_;
  std::string text_;
};

// The A functions carry each string as a counted UTF-16 string of at most 32766 characters:
// Windows writes a longer name or value broken or not at all, drops a longer default, and a
// longer name can crash the call. Such a name is in no file that Windows wrote.
constexpr std::size_t kLongestText = 32766;

bool Name::fits() const { return text_.size() <= kLongestText; }

// Windows looks for a bare file name in its own directory, not the working directory;
// naming the working directory keeps a relative path relative to it, as elsewhere. (The
// empty path so names the directory itself, which is no file.)
std::string PathOf(const char* fileName) {
  const std::string_view name(fileName);
  const bool bare = name.find_first_of("\\/:") == std::string_view::npos;
  return bare ? ".\\" + std::string(name) : std::string(name);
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

// Windows' own flush writes out what it holds for the file and then reports failure every
// time; success here means the file exists and FlushFileBuffers has put it on disk.
bool FlushFile(const std::string& path) {
  const FileMutex mutex(path);
  if (!mutex.held()) return false;
  ::WritePrivateProfileStringA(nullptr, nullptr, nullptr, path.c_str());
  const FileHandle file(::CreateFileA(path.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file.valid() && ::GetFileType(file.get()) == FILE_TYPE_DISK &&
         ::FlushFileBuffers(file.get()) != 0;
}

}  // namespace

unsigned long GetPrivateProfileStringA(const char* section, const char* key,
                                       const char* defaultValue, char* buffer, unsigned long size,
                                       const char* fileName) {
  if (buffer == nullptr || size == 0 || fileName == nullptr) return 0;
  // The answer for a name that no file holds, or a file that cannot be read: the default,
  // or an empty list, as for any missing name.
  const auto missing = [&] {
    const std::string_view text =
        key != nullptr && section != nullptr ? util::DefaultText(defaultValue ? defaultValue : "") : "";
    const std::size_t count = std::min<std::size_t>(text.size(), size - 1);
    std::memcpy(buffer, text.data(), count);
    std::memset(buffer + count, 0, std::min<std::size_t>(2, size - count));
    return static_cast<unsigned long>(count);
  };
  const Name sectionName(section), keyName(key);
  if (!sectionName.fits() || !keyName.fits()) return missing();
  const std::string path = PathOf(fileName);
  const FileMutex mutex(path);
  if (!mutex.held()) return missing();
  return ::GetPrivateProfileStringA(sectionName.get(), keyName.get(), defaultValue, buffer, size,
                                    path.c_str());
}

unsigned int GetPrivateProfileIntA(const char* section, const char* key, int defaultValue,
                                   const char* fileName) {
  if (section == nullptr || key == nullptr || fileName == nullptr) {
    return static_cast<unsigned int>(defaultValue);
  }
  const Name sectionName(section), keyName(key);
  if (!sectionName.fits() || !keyName.fits()) return static_cast<unsigned int>(defaultValue);
  const std::string path = PathOf(fileName);
  const FileMutex mutex(path);
  if (!mutex.held()) return static_cast<unsigned int>(defaultValue);
  return ::GetPrivateProfileIntA(sectionName.get(), keyName.get(), defaultValue, path.c_str());
}

int WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                               const char* fileName) {
  if (fileName == nullptr || *fileName == '\0') return 0;
  const std::string path = PathOf(fileName);
  if (section == nullptr) return FlushFile(path) ? 1 : 0;
  const Name sectionName(section);
  const Name keyName(key);
  const bool namesFit = sectionName.fits() && keyName.fits();
  if (key == nullptr || value == nullptr) {
    if (!namesFit) return 1;  // nothing to remove
    const FileMutex mutex(path);
    return mutex.held() && ::WritePrivateProfileStringA(sectionName.get(), keyName.get(), nullptr,
                                                        path.c_str()) != 0
               ? 1
               : 0;
  }
  // Windows writes whatever it is given, also what then reads back as something else.
  if (!namesFit || !util::IsStorableSection(sectionName.view()) || !util::IsStorableKey(keyName.view()) ||
      !util::IsStorableValue(value)) {
    return 0;
  }
  const std::string text = util::EncodeValue(value);
  if (text.size() > kLongestText) return 0;
  const FileMutex mutex(path);
  return mutex.held() && ::WritePrivateProfileStringA(sectionName.get(), keyName.get(),
                                                      text.c_str(), path.c_str()) != 0
             ? 1
             : 0;
}

namespace {

// What GetPrivateProfileStringA gives into a buffer large enough for all of it: Windows
// tells nothing of the size it needs, only that it cut the answer by filling the buffer (a
// value to size - 1 characters, a list to size - 2 bytes), so the buffer doubles until the
// answer fits. The text read, closing zero bytes off.
std::string ReadWhole(const char* section, const char* key, const char* fileName) {
  const unsigned long reserve = key != nullptr ? 1 : 2;
  for (unsigned long size = 16384;; size *= 2) {
    if (size > std::numeric_limits<unsigned long>::max() / 2) throw std::bad_alloc();
    std::string buffer(size, '\0');
    const unsigned long count =
        GetPrivateProfileStringA(section, key, "", buffer.data(), size, fileName);
    if (count < size - reserve) {
      buffer.resize(count);
      return buffer;
    }
  }
}

}  // namespace

bool ListProfileNames(const char* section, const char* fileName, std::vector<std::string>& names) {
  names.clear();
  const std::string list = ReadWhole(section, nullptr, fileName);
  // The count, not the first empty name, ends the list: an empty key name is a name too.
  for (std::size_t begin = 0; begin < list.size();) {
    const std::size_t end = std::min(list.find('\0', begin), list.size());
    names.emplace_back(list, begin, end - begin);
    begin = end + 1;
  }
  return !names.empty();
}

void ListProfileEntries(const char* section, const char* fileName,
                        std::vector<std::string>& entries) {
  entries.clear();
  if (section == nullptr) return;
  std::vector<std::string> names;
  ListProfileNames(section, fileName, names);
  for (const std::string& name : names) {
    entries.push_back(name + "=" + ReadWhole(section, name.c_str(), fileName));
  }
}

bool ProfileListsName(const char* section, const char* key, const char* fileName) {
  if (section == nullptr || key == nullptr) return false;
  std::vector<std::string> names;
  ListProfileNames(section, fileName, names);
  return std::find(names.begin(), names.end(), key) != names.end();
}

}  // namespace store
