// The C interface (configfile/configfile.h): each function calls the object's operation and
// hands its results back in malloc'ed memory. No exception crosses into C: a want of memory
// becomes a failure with the outcome CONFIGFILE_SYSTEM.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "configfile/ConfigFile.h"
#include "configfile/configfile.h"
#include "cryptconfigfile/CryptConfigFile.h"
#include "util/LastError.h"
#include "util/Wipe.h"

// Gives C callers opaque handles, each owning one plain or encrypted object that later calls reach
// through the common base class. Calls on an open handle pass through Guarded, which checks the
// handle and texts, runs the operation and turns a lack of memory into that call's failure result;
// listings add Listed on top, which packs the names into one block. A handle lives from cf_open to
// cf_close, while texts and lists handed out belong to the caller until cf_free. The reason for a
// failure is kept apart from the result, to be read with cf_last_error before another call
// replaces it.
struct cf_file {
  // Set before cf_open hands the handle out, and Guarded dereferences it without a check, so a
  // handle must never be given out without it.
  std::unique_ptr<CConfigFile> object;
};

namespace {

// Static storage, so cf_last_error_text can return it when there is no memory for a copy.
constexpr char kOutOfMemory[] = "out of memory";

// Runs `call` on the handle's object, with `failed` its result when a text it needs is
// null or memory runs out.
template <typename Result, typename Call>
Result Guarded(cf_file* file, Result failed, bool arguments, Call call) noexcept {
  // The callers' lambdas build std::string from section and key, which is undefined for null, so
  // `call` must not run when `arguments` is false.
  if (file == nullptr || !arguments) {
    util::SetError(CONFIGFILE_SYSTEM, "a null handle or text where one is needed");
    return failed;
  }
  // Only std::bad_alloc is turned into a result: the function is noexcept, so another exception
  // leaving `call` would end the program.
  try {
    return call(*file->object);
  } catch (const std::bad_alloc&) {
    util::SetError(CONFIGFILE_SYSTEM, kOutOfMemory);
    return failed;
  }
}

// A new malloc'ed copy of `text`, or null.
char* Copied(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  // Failure is thrown, not returned as null, so that Guarded reports it and the caller's pointer
  // stays null.
  if (copy == nullptr) throw std::bad_alloc();
  std::memcpy(copy, text.data(), text.size() + 1);
  return copy;
}

// `names` as one malloc'ed block, each closed by a zero byte, the block by one more.
char* Block(const std::vector<std::string>& names) {
  // The 1 is for the closing zero: "a" and "bc" take 1 + 2 + 3 = 6 bytes, and no names at all
  // still give a block of one zero byte.
  std::size_t size = 1;
  for (const std::string& name : names) size += name.size() + 1;
  char* block = static_cast<char*>(std::malloc(size));
  if (block == nullptr) throw std::bad_alloc();
  char* at = block;
  for (const std::string& name : names) {
    std::memcpy(at, name.c_str(), name.size() + 1);
    at += name.size() + 1;
  }
  *at = '\0';
  return block;
}

// A listing by `list` into `*out` and `*count`; `arguments` whether the texts it needs are
// there.
template <typename List>
int Listed(cf_file* file, bool arguments, char** out, std::size_t* count, List list) noexcept {
  // Cleared before any check, so that a refused call or a lack of memory leaves null and 0, not
  // the caller's old values. Block throws before `*out` is assigned.
  if (out != nullptr) *out = nullptr;
  if (count != nullptr) *count = 0;
  return Guarded(file, 1, arguments && out != nullptr && count != nullptr,
                 [&](CConfigFile& object) {
                   std::vector<std::string> names;
                   // The result does not stop the hand-over: CConfigFile::ReadSections returns 1
                   // when it lists nothing, yet `*out` then holds an empty block with count 0,
                   // which the caller must free too.
                   const long result = list(object, names);
                   *out = Block(names);
                   *count = names.size();
                   util::WipeStrings(names);  // plain names of an encrypted file
                   return static_cast<int>(result);
                 });
}

std::string TextOf(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

extern "C" {

cf_file* cf_open(const char* path, const char* password) {
  util::ClearError();
  if (path == nullptr) {
    util::SetError(CONFIGFILE_SYSTEM, "a null path");
    return nullptr;
  }
  try {
    // Owned here until release(), so the handle is freed if constructing the object throws.
    auto file = std::make_unique<cf_file>();
    // Only a null password opens the file as plain; an empty one still makes a CCryptConfigFile.
    if (password == nullptr) {
      file->object = std::make_unique<CConfigFile>(path);
    } else {
      file->object = std::make_unique<CCryptConfigFile>(path, password);
    }
    return file.release();
  } catch (const std::bad_alloc&) {
    util::SetError(CONFIGFILE_SYSTEM, kOutOfMemory);
    return nullptr;
  }
}

// The object's destructor flushes the file and keeps the outcome.
void cf_close(cf_file* file) {
  util::ClearError();
  // Deletes the handle at the closing brace; null is accepted and does nothing. Since a failed
  // flush goes unreported here, a caller who needs its result calls cf_update_file first.
  const std::unique_ptr<cf_file> closed(file);
}

// Frees with the same runtime that allocated, which may not be the caller's own on Windows. Null
// is accepted.
void cf_free(void* memory) { std::free(memory); }

int cf_read_string(cf_file* file, const char* section, const char* key, const char* default_value,
                   char** value) {
  if (value != nullptr) *value = nullptr;
  return Guarded(file, 1, section != nullptr && key != nullptr && value != nullptr,
                 [&](CConfigFile& object) {
                   std::string text;
                   // Declared after `text`, so it is destroyed first, while the string still
                   // exists, also when Copied throws.
                   const util::WipedOnExit wiped(text);
                   // CConfigFile returns 1 for an empty text, but `*value` is still an allocated
                   // empty string then; null means the call itself failed.
                   const long result = object.ReadString(section, key, TextOf(default_value), text);
                   *value = Copied(text);
                   return static_cast<int>(result);
                 });
}

int cf_write_string(cf_file* file, const char* section, const char* key, const char* value) {
  return Guarded(file, 1, section != nullptr && key != nullptr && value != nullptr,
                 [&](CConfigFile& object) {
                   return static_cast<int>(object.WriteString(section, key, value));
                 });
}

int cf_read_int(cf_file* file, const char* section, const char* key, int default_value) {
  // A failure returns the default as well: with 42 as default, a null section gives 42, and only
  // cf_last_error tells the difference.
  return Guarded(
      file, default_value, section != nullptr && key != nullptr,
      [&](CConfigFile& object) { return object.ReadInteger(section, key, default_value); });
}

int cf_write_int(cf_file* file, const char* section, const char* key, int value) {
  return Guarded(file, 1, section != nullptr && key != nullptr, [&](CConfigFile& object) {
    return static_cast<int>(object.WriteInteger(section, key, value));
  });
}

int cf_read_bool(cf_file* file, const char* section, const char* key, int default_value,
                 int* value) {
  return Guarded(file, 1, section != nullptr && key != nullptr && value != nullptr,
                 [&](CConfigFile& object) {
                   bool b = false;
                   // Any nonzero default counts as true, so 5 comes back as 1. A refused call
                   // leaves `*value` untouched.
                   const long result = object.ReadBool(section, key, default_value != 0, b);
                   *value = b ? 1 : 0;
                   return static_cast<int>(result);
                 });
}

int cf_write_bool(cf_file* file, const char* section, const char* key, int value) {
  return Guarded(file, 1, section != nullptr && key != nullptr, [&](CConfigFile& object) {
    return static_cast<int>(object.WriteBool(section, key, value != 0));
  });
}

int cf_read_int64(cf_file* file, const char* section, const char* key, long long default_value,
                  long long* value) {
  return Guarded(
      file, 1, section != nullptr && key != nullptr && value != nullptr, [&](CConfigFile& object) {
        // Writes straight into the caller's variable. A stored "v" with default 5 gives result 1
        // and `*value` 5.
        return static_cast<int>(object.ReadInteger64(section, key, default_value, *value));
      });
}

int cf_write_int64(cf_file* file, const char* section, const char* key, long long value) {
  return Guarded(file, 1, section != nullptr && key != nullptr, [&](CConfigFile& object) {
    return static_cast<int>(object.WriteInteger64(section, key, value));
  });
}

int cf_read_double(cf_file* file, const char* section, const char* key, double default_value,
                   double* value) {
  return Guarded(file, 1, section != nullptr && key != nullptr && value != nullptr,
                 [&](CConfigFile& object) {
                   return static_cast<int>(object.ReadDouble(section, key, default_value, *value));
                 });
}

int cf_write_double(cf_file* file, const char* section, const char* key, double value) {
  return Guarded(file, 1, section != nullptr && key != nullptr, [&](CConfigFile& object) {
    return static_cast<int>(object.WriteDouble(section, key, value));
  });
}

int cf_delete_key(cf_file* file, const char* section, const char* key) {
  return Guarded(file, 1, section != nullptr && key != nullptr, [&](CConfigFile& object) {
    return static_cast<int>(object.DeleteKey(section, key));
  });
}

int cf_erase_section(cf_file* file, const char* section) {
  return Guarded(file, 1, section != nullptr, [&](CConfigFile& object) {
    return static_cast<int>(object.EraseSection(section));
  });
}

int cf_update_file(cf_file* file) {
  // No text is needed, so only the handle is checked.
  return Guarded(file, 1, true,
                 [&](CConfigFile& object) { return static_cast<int>(object.UpdateFile()); });
}

int cf_value_exists(cf_file* file, const char* section, const char* key) {
  // 0 means either absent or not answered; cf_last_error tells CONFIGFILE_NOT_FOUND from
  // CONFIGFILE_SYSTEM.
  return Guarded(file, 0, section != nullptr && key != nullptr,
                 [&](CConfigFile& object) { return object.ValueExists(section, key) ? 1 : 0; });
}

int cf_section_exists(cf_file* file, const char* section) {
  // Judged by the keys listed, so a section header with no keys under it counts as absent.
  return Guarded(file, 0, section != nullptr,
                 [&](CConfigFile& object) { return object.SectionExists(section) ? 1 : 0; });
}

int cf_read_section(cf_file* file, const char* section, char** list, size_t* count) {
  return Listed(file, section != nullptr, list, count,
                [&](CConfigFile& object, std::vector<std::string>& names) {
                  // CConfigFile returns 0 here even for a missing section; the count shows whether
                  // anything was found.
                  return object.ReadSection(section, names);
                });
}

int cf_read_sections(cf_file* file, char** list, size_t* count) {
  return Listed(file, true, list, count, [](CConfigFile& object, std::vector<std::string>& names) {
    return object.ReadSections(names);
  });
}

int cf_read_section_values(cf_file* file, const char* section, char** list, size_t* count) {
  return Listed(file, section != nullptr, list, count,
                [&](CConfigFile& object, std::vector<std::string>& entries) {
                  return object.ReadSectionValues(section, entries);
                });
}

long cf_last_error(void) { return util::LastErrorCode(); }

const char* cf_last_error_text(void) {
  // The thread's copy, valid until its next call: C has no string to hand back by value.
  thread_local std::string text;
  try {
    text = util::LastErrorText();
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  // The pointer also dies with the thread that asked, so it must not be kept beyond that thread's
  // end.
  return text.c_str();
}

}  // extern "C"
