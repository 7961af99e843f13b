// Helpers shared by the reliability suites (crash safety, process and thread concurrency,
// resource faults): scratch file systems, forked children that report back through a pipe,
// and a strict check of the layout the store writes; scratch directories and whole-file
// reads and writes come from TestFiles_testutil.h.
#ifndef CONFIGFILE_TESTS_SUPPORT_RELIABILITY_H
#define CONFIGFILE_TESTS_SUPPORT_RELIABILITY_H

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/TestFiles.h"

namespace reliability {

using test_files::ReadFile;
using test_files::TempDir;
using test_files::WriteFile;

namespace fs = std::filesystem;

// User and group nobody: a writer without root's exemption from permission checks.
constexpr uid_t kNobody = 65534;

// Makes the process user nobody; true when it worked.
inline bool BecomeNobody() { return setgid(kNobody) == 0 && setuid(kNobody) == 0; }

// Makes the process user `uid` with the primary group `gid` and only the supplementary
// `groups`; true when it worked.
inline bool BecomeUser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups = {}) {
  return setgroups(groups.size(), groups.data()) == 0 && setgid(gid) == 0 && setuid(uid) == 0;
}

// A directory with a file system mounted on it for the object's lifetime; error() tells why
// there is none.
class MountedDirectory {
 public:
  ~MountedDirectory() {
    if (m_mounted) umount2(m_path.c_str(), MNT_DETACH);  // a loop device is freed with it
  }
  MountedDirectory(const MountedDirectory&) = delete;
  MountedDirectory& operator=(const MountedDirectory&) = delete;

  const std::string& error() const { return m_error; }
  std::string Path(const std::string& name) const { return m_path + "/" + name; }

 protected:
  explicit MountedDirectory(std::string where) : m_path(std::move(where)) {}

  std::string m_path;
  std::string m_error;
  bool m_mounted = false;
};

// A file system of its own (`type` with mount `options`) on a new directory `where`.
// Mounting needs root.
class ScratchMount : public MountedDirectory {
 public:
  ScratchMount(const std::string& where, const char* type, const char* options)
      : MountedDirectory(where) {
    if (geteuid() != 0) {
      m_error = std::string("mounting a ") + type + " needs root";
    } else if (mkdir(where.c_str(), 0755) != 0 ||
               mount(type, where.c_str(), type, 0, options) != 0) {
      m_error = std::string("cannot mount a ") + type + " here: " + std::strerror(errno);
    } else {
      m_mounted = true;
    }
  }
};

// A file system whose file times have whole seconds only (ext4 with 128-byte inodes), made
// in an image file beside the new directory `where` and mounted there through a loop device.
// Needs root, mkfs.ext4 and loop devices.
class WholeSecondMount : public MountedDirectory {
 public:
  explicit WholeSecondMount(const std::string& where) : MountedDirectory(where) {
    const std::string image = where + ".img";
    const std::string commands = "truncate -s 64M '" + image + "' && mkfs.ext4 -q -F -I 128 '" +
                                 image + "' 2>/dev/null && mkdir '" + where +
                                 "' && mount -o loop '" + image + "' '" + where + "'";
    if (geteuid() != 0) {
      m_error = "mounting an image needs root";
    } else if (std::system(commands.c_str()) != 0) {
      m_error = "cannot make and mount an ext4 image here";
    } else {
      m_mounted = true;
    }
  }
};

// A FAT file system served through FUSE (fusefat), made in an image file beside the new
// directory `where`: no modes or owners to set, no anonymous files, no hard links and no
// exclusive renames. Needs root, mkfs.vfat, fusefat and /dev/fuse.
class FatMount : public MountedDirectory {
 public:
  explicit FatMount(const std::string& where) : MountedDirectory(where) {
    const std::string image = where + ".img";
    const std::string commands = "truncate -s 16M '" + image + "' && mkfs.vfat '" + image +
                                 "' >/dev/null 2>&1 && mkdir '" + where + "' && fusefat -o rw+ '" +
                                 image + "' '" + where + "' >/dev/null 2>&1";
    if (geteuid() != 0) {
      m_error = "mounting an image needs root";
    } else if (std::system(commands.c_str()) != 0) {
      m_error = "cannot make and mount a FAT image through FUSE here";
    } else {
      m_mounted = true;
    }
  }
};

// The process's open descriptors, the library's change-notice queue aside: it opens one
// while it watches files and closes it once it watches none, so what a call leaves open is
// the difference of two counts.
inline int OpenDescriptors() {
  int n = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    n += fs::read_symlink(entry.path(), ec).string() != "anon_inode:inotify";
  }
  return n;
}

// Writes all of `bytes` to `fd`; a short write means the reader is gone.
inline bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// A forked child process that runs `body(fd)`, fd being the write end of a pipe whose read
// end the parent holds, and then ends with _exit(0): no exit handler of the test runs in it.
// Destroying a child that still runs kills it.
class Child {
 public:
  explicit Child(const std::function<void(int fd)>& body) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      close(fds[0]);
      body(fds[1]);
      _exit(0);
    }
    close(fds[1]);
    m_fd = fds[0];
    if (m_pid < 0) Close();
  }
  ~Child() {
    Kill();
    Close();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return m_pid > 0; }
  pid_t pid() const { return m_pid; }
  int fd() const { return m_fd; }

  // Kills the child with SIGKILL, if it runs, and reaps it.
  void Kill() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    Reap();
  }

  // Reads what the child writes until it closes the pipe, then reaps it.
  std::string Finish() {
    std::string out;
    char buf[4096];
    for (ssize_t n; m_fd >= 0 && (n = read(m_fd, buf, sizeof buf)) != 0;) {
      if (n > 0)
        out.append(buf, static_cast<size_t>(n));
      else if (errno != EINTR)
        break;
    }
    Close();
    Reap();
    return out;
  }

  // "" when the child ended with _exit(0), else how it ended. Known after Kill or Finish.
  std::string Ending() const {
    if (WIFEXITED(m_status) && WEXITSTATUS(m_status) == 0) return "";
    if (WIFSIGNALED(m_status)) return "killed by signal " + std::to_string(WTERMSIG(m_status));
    return "ended with status " + std::to_string(m_status);
  }

 private:
  void Reap() {
    while (m_pid > 0 && waitpid(m_pid, &m_status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
  }
  void Close() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
  }

  pid_t m_pid = -1;
  int m_fd = -1;
  int m_status = -1;
};

// Runs `body` in a forked child. Returns the text it returned ("" for all is well), and a
// note on how it ended when that was not _exit(0).
inline std::string RunInChild(const std::function<std::string()>& body) {
  Child child([&](int fd) { WriteAll(fd, body()); });
  if (!child.started()) return "fork failed";
  std::string out = child.Finish();
  if (!child.Ending().empty()) out += " [child " + child.Ending() + "]";
  return out;
}

// "" when `bytes` is exactly a file as the store writes it from nothing: LF-ended lines, each
// a header "[name]" or an entry "key=value" with a key that is not empty; else what is wrong.
inline std::string LayoutError(std::string_view bytes) {
  if (!bytes.empty() && bytes.back() != '\n') return "the last line has no line break";
  for (size_t at = 0; at < bytes.size();) {
    const size_t end = bytes.find('\n', at);
    const std::string_view line = bytes.substr(at, end - at);
    const bool header = line.size() >= 2 && line.front() == '[' && line.back() == ']';
    const size_t eq = line.find('=');
    if (!header && (eq == 0 || eq == std::string_view::npos || line.find('\r') != line.npos)) {
      return "malformed line at byte " + std::to_string(at) + ": \"" + std::string(line) + "\"";
    }
    at = end + 1;
  }
  return "";
}

}  // namespace reliability

#endif  // CONFIGFILE_TESTS_SUPPORT_RELIABILITY_H
