/*
 * Creates a hidden file in the target's directory, so that the rename stays within one file
 * system; while path_ is set, the destructor unlinks it.
 */
#include "tools/configfile/TempFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "tools/configfile/FileChecks.h"

TempFile::TempFile(const std::string& target) {
  const std::string directory = ParentDirectory(target);
  const size_t slash = target.find_last_of('/');
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  // For a target named b.ini the name starts with ".b.ini."; mkstemp fills in the X's in place.
  std::string pattern = directory + "/." + name + ".XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) {
    error_ = errno;
    return;
  }
  close(fd);
  path_ = pattern;
}

TempFile::~TempFile() {
  if (!path_.empty()) unlink(path_.c_str());
}

bool TempFile::Replace(const std::string& target, unsigned mode) {
  // The mode is set before the rename, so the target never shows up with mkstemp's owner-only
  // bits.
  if (chmod(path_.c_str(), mode) != 0 || rename(path_.c_str(), target.c_str()) != 0) {
    error_ = errno;
    return false;
  }
  // With path_ empty, the destructor has nothing to unlink.
  path_.clear();
  // The rename is on disk only once the directory is.
  const int directory = open(ParentDirectory(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    fsync(directory);
    close(directory);
  }
  return true;
}
