// FileSystems: what the store relies on of the file system a file is on: whether its stamps
// follow its content, whether a change notice comes for every change, whether every change
// makes a new stamp. One home for these rules, which the cache and the watch both ask.
#ifndef CONFIGFILE_STORE_LINUX_FILESYSTEMS_H
#define CONFIGFILE_STORE_LINUX_FILESYSTEMS_H

#include <sys/stat.h>

namespace store {

// The type of the file system of the file open as `fd` (statfs's f_type), or 0. Each rule
// below takes it, so that a call that asks several of them asks the kernel once.
unsigned long FileSystemOf(int fd);

// Whether the stat of a file on a file system of type `fileSystem` changes when its content
// does: false on the kernel's own file systems (procfs, sysfs and their kin), whose files are
// made as they are read and keep one stamp whatever they hold, and for an unknown type (0).
bool StampsFollowContent(unsigned long fileSystem);

// Whether every change of the file that `st` describes (on a file system of type
// `fileSystem`) made after `st` was taken makes a new stamp, however it is made, also a
// write through a shared mapping or by asynchronous I/O, which send no change notice: where
// the kernel gives a file whose times were looked at a fine-grained time at its next change
// (Linux 6.13 on, for ext4, XFS, Btrfs and tmpfs) and the file system keeps sub-second times.
bool ChangesShowInStamps(unsigned long fileSystem, const struct stat& st);

// Whether every change to a file on a file system of type `fileSystem` passes through this
// kernel, which then sends its notice: local file systems (not network, FUSE or layered ones,
// where another machine or layer writes without the kernel knowing).
bool NoticesTellEveryChange(unsigned long fileSystem);

}  // namespace store

#endif  // CONFIGFILE_STORE_LINUX_FILESYSTEMS_H
