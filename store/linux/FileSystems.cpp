#include "store/linux/FileSystems.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>

#include <cstdio>

namespace store {

unsigned long FileSystemOf(int fd) {
  struct statfs fs {};
  return ::fstatfs(fd, &fs) == 0 ? static_cast<unsigned long>(fs.f_type) : 0;
}

bool StampsFollowContent(unsigned long fileSystem) {
  switch (fileSystem) {
    case 0:  // unknown: nothing to vouch for its stamps
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case EFIVARFS_MAGIC:
    case PSTOREFS_MAGIC:
      return false;
    default:
      return true;
  }
}

namespace {

// Whether this kernel gives fine-grained times to files whose times were looked at: from
// Linux 6.13 on.
bool KernelHasMultigrainTimes() {
  static const bool has = [] {
    struct utsname name {};
    int major = 0, minor = 0;
    return ::uname(&name) == 0 && std::sscanf(name.release, "%d.%d", &major, &minor) == 2 &&
           (major > 6 || (major == 6 && minor >= 13));
  }();
  return has;
}

}  // namespace

bool ChangesShowInStamps(unsigned long fileSystem, const struct stat& st) {
  // A change time of whole seconds: a file system that keeps no finer ones.
  if (!KernelHasMultigrainTimes() || st.st_ctim.tv_nsec == 0) return false;
  switch (fileSystem) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
      return true;
    default:
      return false;
  }
}

bool NoticesTellEveryChange(unsigned long fileSystem) {
  switch (fileSystem) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case TMPFS_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

}  // namespace store
