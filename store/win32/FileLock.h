// FileLock: what serialises the Windows store's calls on one file across processes.
//
// Windows does each profile call as a whole read of the file, and each write as a whole
// rewrite, and serialises neither against other processes: one process reads a half-written
// file and writes back what it read, losing what others wrote. So each call holds a lock on
// one byte of the file far beyond its end, where no content ever is, which every process of
// the library takes alike. Only those who can open the file for reading can take it: no
// other process can stall or fail the calls on a file it has no access to.
#ifndef CONFIGFILE_STORE_WIN32_FILELOCK_H
#define CONFIGFILE_STORE_WIN32_FILELOCK_H

#include <windows.h>

#include <optional>
#include <string>

namespace store {

// The offset of the locked byte: beyond the end of any file, so that the lock never covers
// content that Windows reads or writes.
constexpr DWORD kLockedOffsetHigh = 0x7fffffff;

// Holds the file's lock until destroyed. The lock belongs to the handle that this object
// opens, and is released before its close, so two objects exclude each other whichever threads or
// processes hold them, and a process that ends releases its locks with its handles. Each
// object opens a handle of its own and nothing stays open between calls: a handle kept open
// keeps a deleted file's name from being used again, and makes another program's rename over
// the file fail (under Wine, and where Windows renames without POSIX semantics) or, where
// the rename is let through, goes on locking the file that it replaced.
class FileLock {
 public:
  enum Missing {
    kNothingToLock,  // a missing file is left missing: held() is true, with nothing held
    kCreateEmpty,    // for a write, which creates the file: it is created empty, and locked
  };

  // Waits for the lock at most kFileLockWait (store/ProfileStore.h); held() tells whether it
  // was taken. A file that cannot be opened for reading (but exists) cannot be locked, nor
  // can a path that the ANSI code page does not carry exactly (CodePage.h).
  explicit FileLock(const std::string& path, Missing missing = kNothingToLock);
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  bool held() const { return held_; }
  // The locked file's handle, open for reading; INVALID_HANDLE_VALUE where nothing is locked
  // (also where a missing file was left missing).
  HANDLE handle() const { return locked_ ? handle_ : INVALID_HANDLE_VALUE; }
  // The locked file's bytes, read through the handle from the start; nullopt where nothing
  // is locked or the file cannot be read.
  std::optional<std::string> ReadAll() const;

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  bool locked_ = false;
  bool held_ = false;
};

}  // namespace store

#endif  // CONFIGFILE_STORE_WIN32_FILELOCK_H
