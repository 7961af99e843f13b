// The portable front of the store: the rules that the three calls keep alike on every system
// (the null and the empty path, the caller's names, what can be stored, the default text, the
// buffers), over the backend of the system (store/Backend.h).
#include "store/ProfileStore.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "configfile/ConfigFileError.h"
#include "store/Backend.h"
#include "util/LastError.h"
#include "util/ProfileText.h"

namespace store {

namespace {

// A caller's name as the store compares it: null as "", blanks around it off.
std::string_view NameOf(const char* name) { return util::TrimBlanks(name != nullptr ? name : ""); }

// Every call begins here: its outcome is success until it finds otherwise. A null or empty
// path names no file: reads find nothing there, writes fail.
bool BeginCall(const char* fileName) {
  util::ClearError();
  if (fileName != nullptr && *fileName != '\0') return true;
  util::SetError(CONFIGFILE_NOT_FOUND, "no file: the path is empty");
  return false;
}

// Whether the names and the value can be stored so that they read back as given; the
// outcome says why not.
bool IsStorable(std::string_view section, std::string_view key, std::string_view value) {
  const char* what = "the section name";
  const char* why = util::WhyNotStorableSection(section);
  if (why == nullptr) {
    what = "the key name";
    why = util::WhyNotStorableKey(key);
  }
  if (why == nullptr) {
    what = "the value";
    why = util::WhyNotStorableValue(value);
  }
  if (why == nullptr) return true;
  util::SetError(CONFIGFILE_NOT_STORABLE,
                 std::string("cannot hold ") + what + " so that it reads back as given: " + why);
  return false;
}

unsigned long CopyText(std::string_view text, char* buffer, unsigned long size) {
  text = util::UpToZeroByte(text);
  const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<unsigned long>(n);
}

// Fills a buffer with names, each closed by a zero byte, the list by one more. A list that
// does not fit, or that fills the buffer exactly, as Windows counts it, is cut inside the
// first name that does not fit in all but the last two bytes (which may leave nothing of it)
// and closed by two zero bytes at the end of the buffer.
class NameList {
 public:
  // `size` is at least 2.
  NameList(char* buffer, unsigned long size) : buffer_(buffer), size_(size) {}

  // False once the buffer is full: later names are not listed.
  bool Add(std::string_view name) {
    if (full_) return false;
    name = util::UpToZeroByte(name);
    if (used_ + name.size() + 1 > size_ - 2) {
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

}  // namespace

unsigned long GetPrivateProfileStringA(const char* section, const char* key,
                                       const char* defaultValue, char* buffer, unsigned long size,
                                       const char* fileName) {
  // The caller's path as it is: a read builds no string of it.
  const char* const path = BeginCall(fileName) ? fileName : nullptr;
  if (buffer == nullptr || size == 0) return 0;
  if (section != nullptr && key != nullptr) {
    struct {
      char* buffer;
      unsigned long size, count;
    } out{buffer, size, 0};
    // The sink is passed as a FunctionRef to this lambda: nothing is copied or allocated.
    const auto copy = [&out](std::string_view value) {
      out.count = CopyText(value, out.buffer, out.size);
      return true;
    };
    // The default is this front's, not the backend's: Windows would drop a long one.
    if (path != nullptr && backend::ReadValue(path, NameOf(section), NameOf(key), copy)) {
      return out.count;
    }
    return CopyText(util::DefaultText(defaultValue != nullptr ? defaultValue : ""), buffer, size);
  }
  if (size < 2) {
    buffer[0] = '\0';
    return 0;
  }
  NameList list(buffer, size);
  const auto add = [&list](std::string_view name) { return list.Add(name); };
  if (path != nullptr) {
    if (section == nullptr) {
      backend::ListSections(path, add);
    } else {
      backend::ListKeys(path, NameOf(section), add);
    }
  }
  return list.Finish();
}

unsigned int GetPrivateProfileIntA(const char* section, const char* key, int defaultValue,
                                   const char* fileName) {
  unsigned int number = static_cast<unsigned int>(defaultValue);
  if (!BeginCall(fileName) || section == nullptr || key == nullptr) return number;
  const auto parse = [&number](std::string_view value) {
    if (!value.empty()) number = util::ParseInteger(value);
    return true;
  };
  backend::ReadValue(fileName, NameOf(section), NameOf(key), parse);
  return number;
}

namespace {

// `edit` as the backend takes it: its names as the caller's C strings read, trimmed.
backend::Edit BackendEdit(const EntryEdit& edit) {
  const std::string_view section = NameOf(edit.section.c_str());
  if (!edit.key) return {backend::Edit::Kind::kRemoveSection, section, {}, {}};
  const std::string_view key = NameOf(edit.key->c_str());
  if (!edit.value) return {backend::Edit::Kind::kRemoveKey, section, key, {}};
  return {backend::Edit::Kind::kSetValue, section, key, edit.value->c_str()};
}

bool IsStorable(const backend::Edit& edit) {
  return edit.kind != backend::Edit::Kind::kSetValue ||
         IsStorable(edit.section, edit.key, edit.value);
}

}  // namespace

int WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                               const char* fileName) {
  if (!BeginCall(fileName)) return 0;
  const std::string path(fileName);
  // No section flushes the file, with no key and no value only, as on Windows: a key or a
  // value without a section is a caller's mistake, reported as a failure.
  if (section == nullptr) {
    if (key == nullptr && value == nullptr) return backend::Flush(path) ? 1 : 0;
    util::SetError(CONFIGFILE_SYSTEM, "a key or a value without a section");
    return 0;
  }
  const std::string_view sectionName = NameOf(section);
  if (key == nullptr) return backend::RemoveSection(path, sectionName) ? 1 : 0;
  const std::string_view keyName = NameOf(key);
  if (value == nullptr) return backend::RemoveKey(path, sectionName, keyName) ? 1 : 0;
  if (!IsStorable({backend::Edit::Kind::kSetValue, sectionName, keyName, value})) return 0;
  return backend::SetValue(path, sectionName, keyName, value) ? 1 : 0;
}

bool IsStorableEdit(const EntryEdit& edit) { return IsStorable(BackendEdit(edit)); }

int WriteEntryEdits(const std::vector<EntryEdit>& edits, const char* fileName) {
  if (!BeginCall(fileName)) return 0;
  std::vector<backend::Edit> planned;
  planned.reserve(edits.size());
  for (const EntryEdit& edit : edits) {
    planned.push_back(BackendEdit(edit));
    if (!IsStorable(planned.back())) return 0;
  }
  return planned.empty() || backend::ApplyEdits(fileName, planned) ? 1 : 0;
}

std::uint64_t ProfileChangeStamp(const char* fileName) {
  return BeginCall(fileName) ? backend::ChangeStamp(fileName) : 0;
}

bool ListProfileNames(const char* section, const char* fileName, std::vector<std::string>& names) {
  names.clear();
  if (!BeginCall(fileName)) return false;
  const auto add = [&names](std::string_view name) {
    names.emplace_back(util::UpToZeroByte(name));
    return true;
  };
  if (section == nullptr) {
    backend::ListSections(fileName, add);
  } else {
    backend::ListKeys(fileName, NameOf(section), add);
  }
  return !names.empty();
}

// The strings that `entries` holds already are filled again rather than freed and made anew:
// a caller that lists a section again and again takes no memory for it after the first time.
void ListProfileEntries(const char* section, const char* fileName,
                        std::vector<std::string>& entries) {
  std::size_t used = 0;
  try {
    if (BeginCall(fileName) && section != nullptr) {
      backend::ListEntries(
          fileName, NameOf(section), [&](std::string_view name, std::string_view value) {
            if (used == entries.size()) entries.emplace_back();
            // Filled, not made anew: the string keeps its room.
            std::string& entry = entries[used++];
            entry.resize(name.size() + 1 + value.size());
            // Most lines are "name=value" as listed: then one copy.
            if (value.data() == name.data() + name.size() + 1 && name.data()[name.size()] == '=') {
              std::memcpy(entry.data(), name.data(), entry.size());
              return;
            }
            name.copy(entry.data(), name.size());
            entry[name.size()] = '=';
            value.copy(entry.data() + name.size() + 1, value.size());
          });
    }
  } catch (...) {
    entries.resize(used);  // the entries made so far, nothing of the list before
    throw;
  }
  entries.resize(used);
}

bool ProfileListsName(const char* section, const char* key, const char* fileName) {
  if (!BeginCall(fileName) || section == nullptr || key == nullptr) return false;
  return backend::ListsKey(fileName, NameOf(section), key);
}

}  // namespace store
