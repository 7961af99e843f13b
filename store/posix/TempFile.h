// TempFile: a new file beside the one it will replace, removed when the TempFile goes away
// unless it was put into place.
#ifndef CONFIGFILE_STORE_POSIX_TEMPFILE_H
#define CONFIGFILE_STORE_POSIX_TEMPFILE_H

#include <sys/types.h>

#include <string>

#include "store/posix/UniqueFd.h"

namespace store {

class TempFile {
 public:
  // Creates a hidden file in the directory of `target`, named after it, with O_EXCL and
  // `mode` (the umask applies, as to any program's new file). On failure valid() is false
  // and errno tells why.
  TempFile(const std::string& target, mode_t mode);
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  int fd() const { return fd_.get(); }
  bool valid() const { return fd_.valid(); }
  const std::string& path() const { return path_; }
  // The file now stands under another name: it is no longer removed.
  void MarkPlaced() { placed_ = true; }

 private:
  std::string path_;
  UniqueFd fd_;
  bool placed_ = false;
};

// Makes the directory entries of the directory holding `path` durable; false when the
// directory cannot be opened or synced.
bool SyncDirectoryOf(const std::string& path);

}  // namespace store

#endif  // CONFIGFILE_STORE_POSIX_TEMPFILE_H
