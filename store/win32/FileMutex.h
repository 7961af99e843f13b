// FileMutex: what serialises the Windows store's calls on one file across processes.
//
// Windows does each profile call as a whole read of the file, and each write as a whole
// rewrite, and serialises neither against other processes: one process reads a half-written
// file and writes back what it read, losing what others wrote. So each call holds a named
// mutex that every process of the library names alike for the file.
#ifndef CONFIGFILE_STORE_WIN32_FILEMUTEX_H
#define CONFIGFILE_STORE_WIN32_FILEMUTEX_H

#include <windows.h>

#include <string>

namespace store {

// The mutex's name for the file at `path`: a digest of its full path without regard to case,
// as Windows compares paths, in the namespace of every session. Two spellings of one path
// (relative or absolute, in any case) give one name; a collision of two files' digests only
// serialises their calls.
std::string FileMutexName(const std::string& path);

// Holds the file's mutex until destroyed.
class FileMutex {
 public:
  // Waits for the mutex at most kFileLockWait (store/ProfileStore.h); held() tells whether it
  // was taken. A mutex abandoned by a holder that ended is taken all the same.
  explicit FileMutex(const std::string& path);
  FileMutex(const FileMutex&) = delete;
  FileMutex& operator=(const FileMutex&) = delete;
  ~FileMutex();

  bool held() const { return held_; }

 private:
  HANDLE handle_ = nullptr;
  bool held_ = false;
};

}  // namespace store

#endif  // CONFIGFILE_STORE_WIN32_FILEMUTEX_H
