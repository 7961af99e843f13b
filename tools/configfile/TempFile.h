// TempFile: a new file beside a target path that replaces the target in one rename, or is
// removed when it goes out of scope without having done so.
#ifndef CONFIGFILE_TOOLS_TEMPFILE_H
#define CONFIGFILE_TOOLS_TEMPFILE_H

#include <string>

class TempFile {
 public:
  // Creates an empty file, readable and writable by the owner only, in the directory of
  // `target`, named after it. On failure, path() is empty and error() tells why.
  explicit TempFile(const std::string& target);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& path() const { return path_; }
  // The errno of the last failure.
  int error() const { return error_; }

  // Gives the file the permission bits `mode`, renames it over `target` and makes the
  // rename durable. Returns false (error() set) when the file could not be moved.
  bool Replace(const std::string& target, unsigned mode);

 private:
  std::string path_;
  int error_ = 0;
};

#endif  // CONFIGFILE_TOOLS_TEMPFILE_H
