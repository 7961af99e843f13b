// The private profile store: the three profile calls that CConfigFile makes, with the names,
// arguments and results of their Win32 namesakes. One front (store/ProfileStore.cpp) keeps
// their rules on every system: blanks around names dropped in every call, writes refused that
// would not read back as given, the default text, the buffers, the null and the empty path.
// Below it a backend per system does the file work (store/Backend.h): the library's own on
// Linux (store/linux/), the operating system's profile functions on Windows
// (store/win32/), with values quoted that need it and a flush that reports whether the file is
// on disk on both.
//
// Callers pass C strings; a null pointer is meaningful where noted and is never the same as
// an empty string, but for the path: a null or empty path names no file, so that reads give
// the default or an empty list and writes return zero. Section and key names match without
// regard to ASCII case; blanks around names do not count. A relative path is taken from the
// working directory.
//
// The store is safe to call from several threads at once, and several processes may read and
// write one file at once without losing an update: each call holds the file's lock, which
// every process of the library takes. The Linux store goes to the file as it is on disk now
// at every call; on Windows the operating system reads and caches the file itself, and each
// call drops that copy where the file may have changed without the system seeing it.
#ifndef CONFIGFILE_STORE_PROFILESTORE_H
#define CONFIGFILE_STORE_PROFILESTORE_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/FunctionRef.h"

namespace store {

// How long a call waits for a file's lock before it gives up on the file, as on a file that
// it cannot read or write; and, on Linux, how long a whole write may take, its starts over
// on a file replaced or changed under it and their waits for the lock included. Another program can
// hold the lock (on Linux, any program that can read the file); while a call waits, every other
// call of the process waits for it, so one foreign lock holder delays them by at most this much.
constexpr std::chrono::seconds kFileLockWait{5};

// Reads into `buffer` (of `size` bytes), always closed by a zero byte inside it:
// - section and key given: the key's value (also an empty one), or `defaultValue` (null
//   counts as ""; its trailing spaces and one enclosing pair of quotes off, as on Windows)
//   when the file, section or key is missing, at any length on every system; cut to
//   size - 1 characters.
//   Returns the count of characters copied, the closing zero byte not counted.
// - section given, key null: the section's key names in file order, each closed by a zero
//   byte, the list closed by one more zero byte. Returns the count without that last zero
//   byte; 0 when there is no name. A list longer than the buffer is cut, its last name cut
//   short, still closed by two zero bytes inside the buffer, and returns size - 2.
// - section null: the same for the file's section names.
unsigned long GetPrivateProfileStringA(const char* section, const char* key,
                                       const char* defaultValue, char* buffer, unsigned long size,
                                       const char* fileName);

// The key's value read as an integer as Windows reads it: optional blanks and sign, then
// decimal digits ("0x" hex, "0o" octal, "0b" binary) within its first 29 characters,
// wrapping modulo 2^32; text without digits gives 0; a missing file, section or key, or an
// empty value, gives `defaultValue`.
unsigned int GetPrivateProfileIntA(const char* section, const char* key, int defaultValue,
                                   const char* fileName);

// With section, key and value: sets the value, creating the file, section and key as needed.
// With value null: removes the key. With key null (and value null): removes the section
// with every line up to the next header but the comment lines right above that header. With all
// three null: flushes the file to disk. Returns nonzero on success, zero on failure: the file
// cannot be written, or a name or value cannot be stored so that it reads back as given (the file
// is then untouched). A removal with nothing to remove (the file, its directory, the section or
// the key is missing) succeeds; one of a name that the file holds but Windows' calls cannot
// carry fails there; on Linux any write that changes nothing succeeds without
// writing, also where the file may not be written. The flush returns nonzero when the file
// exists and is durable on disk.
int WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                               const char* fileName);

// One edit of WriteEntryEdits, with what WritePrivateProfileStringA would be given for it
// (each text up to its first zero byte): a value set (key and value), a key removed (key
// only), a section removed (neither).
struct EntryEdit {
  std::string section;
  std::optional<std::string> key;
  std::optional<std::string> value;
};

// Whether WritePrivateProfileStringA would take the edit on some file: false for a set whose
// names or value could not read back as given. (A backend may still refuse a text that its
// system cannot carry, at the write.)
bool IsStorableEdit(const EntryEdit& edit);

// Makes the edits in their order, as that many calls of WritePrivateProfileStringA would,
// each starting from what the one before it left, in one write of the file under its locks:
// on Linux one replacement (or one rewrite in place) of the file, the bytes those calls
// would leave; on Windows the system's calls in turn under one taking of the file's lock.
// All of them or none: a refused edit, or a failure of any, leaves the file as it was.
// Nonzero when done; with no edit, or none that changes anything, also where the file may
// not be written.
int WriteEntryEdits(const std::vector<EntryEdit>& edits, const char* fileName);

// A value that differs whenever the file's content may differ, and stays the same while it
// does not: a hash of its bytes as a read finds them now, under a key of the process (so
// equal in one process only); 0 when there is no file, or it cannot be read.
std::uint64_t ProfileChangeStamp(const char* fileName);

// How long a wait for a change goes at most without looking at the file's stamp itself: the
// bound on how late a change is seen that sends no notice (a file system without them, a
// notice that another thread read first).
constexpr std::chrono::milliseconds kChangeCheckInterval{50};

// The system's notices of changes to one file, armed when made: of its bytes and of what its
// name leads to (inotify on the file's inode and its directory; on Windows the directory's
// change notification). Made before a look at the file's stamp, so that a change after the
// look wakes the wait that follows it. Needs no lock of the caller's; each backend has its
// own Watches.
class ChangeNotices {
 public:
  explicit ChangeNotices(const char* fileName);
  ChangeNotices(const ChangeNotices&) = delete;
  ChangeNotices& operator=(const ChangeNotices&) = delete;
  ~ChangeNotices();

  // Waits until a notice comes, or `until`; may also end sooner (a notice of another file of
  // the directory), or, where the system gives none, sleep to `until`.
  void Await(std::chrono::steady_clock::time_point until);

 private:
  struct Watches;
  std::unique_ptr<Watches> watches_;
};

// Listings made whole, sized by what the file holds rather than by a buffer of the caller's.
// Each replaces its output. The Linux store answers each in one pass of the file under one
// taking of its lock; on Windows they are made of the operating system's calls, as many as
// it takes, all under one taking of the lock.

// The names that GetPrivateProfileStringA lists with a null key (a null `section`: the
// file's section names), in the same order, each up to its first zero byte, never cut.
// False when it lists none.
bool ListProfileNames(const char* section, const char* fileName, std::vector<std::string>& names);

// For each key name that ListProfileNames lists in `section`: the name, "=", and the value
// that GetPrivateProfileStringA reads for that name with an empty default, never cut.
// Should memory run out, `entries` holds the entries made so far.
void ListProfileEntries(const char* section, const char* fileName,
                        std::vector<std::string>& entries);

// Whether ListProfileNames(section) lists `key` exactly, byte for byte (names that hold a
// zero byte in the file aside, which it lists cut), found without listing the section.
bool ProfileListsName(const char* section, const char* key, const char* fileName);

#if !defined(_WIN32)
// What a whole replacement makes of a file: given its current bytes (null when there is no
// file), the bytes it is to hold instead, or nullopt to leave it as it is. Called again, with
// the bytes as they are then, when the file changed under it; only its last result counts.
using ProfileEdit = util::FunctionRef<std::optional<std::string>(const std::string* current)>;

// Replaces the file whole with what `edit` makes of its bytes, holding the file's write lock
// from the read to the replacement, as ReplaceConfigFile (configfile/ConfigFileEdit.h)
// promises; true when done. `edit` runs without the store's own lock held, so that it may
// call the store on other files.
bool ReplaceProfile(const char* fileName, ProfileEdit edit);
#endif

}  // namespace store

#endif  // CONFIGFILE_STORE_PROFILESTORE_H
