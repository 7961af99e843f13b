// SystemCache: when the copy of a file that the system's profile functions keep may be
// stale, and dropping it then.
//
// The profile functions keep the files that they used last and read one again only when its
// last-write time differs from their copy's. A change that leaves that time as it was goes
// unseen: a rewrite that puts the time back (as `cp -p` and `touch -r` do), or another write
// within one tick of a coarse file-system clock (whole seconds on ext4 with small inodes).
// Reads then go on with the old text, and the next write writes it back over the change,
// lock or no lock. What the copy was made of is known after each call: the file's bytes as
// the call found or wrote them. Before the next call the file's change time, which moves at
// every change and which no program can set, read from the lock's handle, vouches that they
// are still the file's when it is the time seen then and was old enough then for any later
// change to move it (util/StampMargin.h); where it does not vouch, the bytes are read and
// compared (by a keyed hash); and where they differ, or nothing is known of the file, the
// copy is dropped (the flush with all three null), and the call's own read reads the file.
#ifndef CONFIGFILE_STORE_WIN32_SYSTEMCACHE_H
#define CONFIGFILE_STORE_WIN32_SYSTEMCACHE_H

#include <string>
#include <string_view>

#include "store/win32/FileLock.h"

namespace store {

// Before a call of the profile functions on `path` (as they are given it), `mutex` held on
// it: drops their copy of the file unless it is known to be the file's bytes, and notes what
// it will be made of. `bytes`, where not null, are the file's bytes, read under `mutex`
// already. A missing file (nothing locked) has no copy to drop.
void DropStaleCopy(const FileLock& mutex, const std::string& path,
                   const std::string* bytes = nullptr);

// After the profile functions wrote the file under `mutex`: their copy is what the file
// holds now.
void NoteCopyWritten(const FileLock& mutex, const std::string& path);

// Before the file is written under `mutex` other than through the profile functions: drops
// their copy, whatever it holds (they write out first what they have not written yet), so
// that they read the file again. NoteCopyWritten after the write then records its bytes.
void DropCopy(const std::string& path);

}  // namespace store

#endif  // CONFIGFILE_STORE_WIN32_SYSTEMCACHE_H
