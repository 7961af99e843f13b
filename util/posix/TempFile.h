// TempFile: a new file beside the one it will replace, in the same directory, removed when
// the TempFile goes away unless it was put into place.
#ifndef CONFIGFILE_UTIL_POSIX_TEMPFILE_H
#define CONFIGFILE_UTIL_POSIX_TEMPFILE_H

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "util/posix/Paths.h"
#include "util/posix/UniqueFd.h"

namespace util {

class TempFile {
 public:
  // Creates a hidden file, named after the entry of `location`, in its directory, with
  // O_EXCL and `mode` (the umask and the directory's default ACL apply, as to any program's
  // new file), open for writing. On failure valid() is false and errno tells why.
  TempFile(const FileLocation& location, mode_t mode);
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  int fd() const { return fd_.get(); }
  bool valid() const { return fd_.valid(); }
  // The file as a path, for opening it by name.
  const std::string& path() const { return path_; }

  // Gives this file what the open file `from`, which `st` describes, carries besides its
  // bytes: owner, group, permission bits (set-id bits too) and every extended attribute the
  // caller can see (ACLs, security labels, user attributes), and takes away any attribute
  // that `from` lacks (an ACL inherited from the directory). True only when this file now
  // carries all of that; false (errno set) when it cannot, as for a caller who may not give
  // a file to its owner or group: then this file must not stand in for `from`.
  bool TakeAttributesOf(int from, const struct stat& st);

  // Renames this file over the entry of the location it was made for; false with errno
  // (EPERM or EACCES where the directory does not allow it).
  bool Replace();

  // Puts this file at the entry's name only if nothing stands there: false with EEXIST when
  // something does, then nothing changed.
  bool PlaceNew();

 private:
  UniqueFd directory_;  // the location's directory, for as long as the file is ours
  std::string target_;  // the entry's name there
  std::string name_;    // this file's name there
  std::string path_;
  UniqueFd fd_;
  bool placed_ = false;
};

}  // namespace util

#endif  // CONFIGFILE_UTIL_POSIX_TEMPFILE_H
