// Backend: what each system implements below the portable front of the store
// (store/ProfileStore.cpp), over its own medium: store/linux/ reads and rewrites the file
// itself, store/win32/ calls the operating system's profile functions. The front has dealt
// with everything the systems share before it calls here: the path is neither null nor empty,
// names are trimmed, a value to set is storable (util/ProfileText.h), and it applies the
// default text and the buffers itself.
//
// Each call is safe from several threads at once and holds the file's lock (on Linux the
// advisory locks, on Windows a byte-range lock) for as long as it works on the file.
// Failures are results; std::bad_alloc passes through.
#ifndef CONFIGFILE_STORE_BACKEND_H
#define CONFIGFILE_STORE_BACKEND_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/FunctionRef.h"

namespace store::backend {

// Receives a text that a read found, valid only during the call. For a listing, false means
// that no more names are wanted.
using TextSink = util::FunctionRef<bool(std::string_view text)>;

// Hands the value of `key` in `section` (enclosing quotes off, as it reads) to `sink` and
// returns true; false, without calling it, when the file, the section or the key is missing,
// the entry has no value, or the file cannot be read or locked.
bool ReadValue(const char* path, std::string_view section, std::string_view key,
               const TextSink& sink);

// Hands the file's section names, or the key names of `section`, to `sink` in file order,
// until it returns false; none when the file or the section is missing or cannot be read.
void ListSections(const char* path, const TextSink& sink);
void ListKeys(const char* path, std::string_view section, const TextSink& sink);

// Hands each entry of `section` that a listing of its keys names to `sink` (the name as that
// listing carries it, then the value that ReadValue finds for that name, both up to a zero
// byte: the first entry's value of that name, "" when it has none), in file order; none
// when the file or the section is missing or unreadable.
using EntrySink = util::FunctionRef<void(std::string_view name, std::string_view value)>;
void ListEntries(const char* path, std::string_view section, const EntrySink& sink);

// Whether a listing of the keys of `section`, its names up to a zero byte, names `key`
// exactly, byte for byte, and a read can reach it (on Windows a name that the system's calls
// cannot carry is listed but out of reach).
bool ListsKey(const char* path, std::string_view section, std::string_view key);

// Sets the value, creating the file, the section and the key as needed. False when the file
// cannot be written (also when its directory is missing).
bool SetValue(const std::string& path, std::string_view section, std::string_view key,
              std::string_view value);

// Remove a key, or a section with its keys (ProfileStore.h says which lines go). True also
// when there is nothing to remove: the file, its directory, the section or the key is missing.
// False where the file holds the name but the system's calls cannot reach it (Windows).
bool RemoveKey(const std::string& path, std::string_view section, std::string_view key);
bool RemoveSection(const std::string& path, std::string_view section);

// One edit of ApplyEdits, its names trimmed and its value storable.
struct Edit {
  enum class Kind { kSetValue, kRemoveKey, kRemoveSection };
  Kind kind;
  std::string_view section, key, value;
};

// Makes `edits` in their order, each as SetValue, RemoveKey or RemoveSection would, from
// what the ones before it left, under one taking of the file's lock: all of them or, when
// one fails, none (the file as it was). A file that no edit changes is left untouched; a
// missing file is created only when a set-value is among them.
bool ApplyEdits(const std::string& path, const std::vector<Edit>& edits);

// ProfileChangeStamp of the file (store/ProfileStore.h).
std::uint64_t ChangeStamp(const char* path);

// Puts the file on disk; true when it exists and is durable.
bool Flush(const std::string& path);

}  // namespace store::backend

#endif  // CONFIGFILE_STORE_BACKEND_H
