// FileWatch: change notices for the cache's files, so that a file changed moments ago (its
// stamps too young to vouch for its bytes) costs no more to read than an old one.
//
// A watch is set on the inode of an open descriptor before its bytes are read; as long as no
// notice has come for it since, nothing has written to that inode or truncated it. Changes of
// its times, mode or links leave its bytes alone, and show in its stamp. A notice says
// nothing about the name: a file renamed into its place is another inode, which the stamp's
// inode number tells.
//
// Trusted only where every writer's change makes a notice: local file systems (not network,
// FUSE or layered ones, where another machine or layer writes without the kernel knowing).
// A write through a shared mapping makes none; neither does it change the stamps, so the
// cache cannot see such a change either way. Where no watch can be had (another file system,
// the limit of watches reached, no inotify), Arm gives nothing and the caller compares the
// bytes as before.
//
// Safe to call from several threads at once (the readers of the cache, which hold its lock
// shared). A child process never uses the notice queue it inherited, which its parent still
// reads: its first call starts its own. The process holds one descriptor for the queue while
// it has one.
#ifndef CONFIGFILE_STORE_LINUX_FILEWATCH_H
#define CONFIGFILE_STORE_LINUX_FILEWATCH_H

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <unordered_map>
#include <utility>

#include "util/Mutex.h"
#include "util/ThreadAnnotations.h"
#include "util/linux/UniqueFd.h"

namespace store {

class FileWatch {
 public:
  // One armed watch: quiet until a notice for its inode arrives. Releases the watch when
  // destroyed (a watch shared by several tickets, for one inode, when the last goes).
  class Ticket {
   public:
    Ticket() = default;
    Ticket(Ticket&& other) noexcept { *this = std::move(other); }
    Ticket& operator=(Ticket&& other) noexcept;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket() { Reset(); }

    bool armed() const { return watch_ != nullptr; }
    void Reset();

   private:
    friend class FileWatch;
    FileWatch* watch_ = nullptr;
    int wd_ = -1;
    std::uint64_t instance_ = 0;  // which notice queue the watch is in
    std::uint64_t epoch_ = 0;     // the queue's overflow count when armed
    std::uint64_t notices_ = 0;   // notices for wd_ when armed
  };

  FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // The one of the process, never destroyed.
  static FileWatch& Shared();

  // A watch on the inode that `fd` has open, or an unarmed ticket where none can be trusted.
  Ticket Arm(int fd) EXCLUDES(mutex_);
  // The same, for a caller that has just asked what Arm needs to know of `fd`: the type of
  // its file system (FileSystemOf) and whether /proc/self/fd links are the kernel's
  // (util::DescriptorLinksAreTheKernels), so that a write asks each once.
  Ticket Arm(int fd, unsigned long fileSystem, bool descriptorLinksAreTheKernels) EXCLUDES(mutex_);
  // A watch on the directory that `fd` has open (O_PATH will do), for the names in it: a
  // file created, renamed in or out, or removed there makes it noisy.
  Ticket ArmDirectory(int fd) EXCLUDES(mutex_);

  // Waits until a notice comes for `a` or `b` (either may be unarmed), or `until`; true
  // when one came (or the queue overflowed). With neither armed, or no queue, it sleeps
  // until `until`. Notices of other watches meanwhile are counted, and the wait goes on;
  // one that another thread reads first may go unseen until `until`.
  bool Await(const Ticket& a, const Ticket& b, std::chrono::steady_clock::time_point until)
      EXCLUDES(mutex_);

  // Whether no notice has come for the ticket's inode since it was armed. False for an
  // unarmed ticket, after the queue overflowed, and in a child for its parent's tickets.
  bool Quiet(const Ticket& ticket) EXCLUDES(mutex_);

  // In the child of fork(), from its fork handler: closes the queue inherited from the
  // parent, before any code of the child can reuse its number, and forgets its watches.
  void CloseInChild() EXCLUDES(mutex_);

 private:
  struct Watched {
    std::uint64_t notices = 0;
    int tickets = 0;
  };
  Ticket ArmFor(int fd, std::uint32_t changes) REQUIRES(mutex_);
  // Whether no notice came for `ticket` since it was armed, the queue drained first.
  bool QuietNow(const Ticket& ticket) REQUIRES(mutex_);
  void FollowFork() REQUIRES(mutex_);
  bool Ready() REQUIRES(mutex_);
  void Drain() REQUIRES(mutex_);
  void Release(const Ticket& ticket) EXCLUDES(mutex_);

  util::Mutex mutex_;
  util::UniqueFd queue_ GUARDED_BY(mutex_);
  std::uint64_t instance_ GUARDED_BY(mutex_) = 0;
  std::uint64_t epoch_ GUARDED_BY(mutex_) = 0;
  std::uint64_t forksSeen_ GUARDED_BY(mutex_) = 0;
  pid_t owner_ GUARDED_BY(mutex_) = 0;  // the process that opened queue_
  std::unordered_map<int, Watched> watched_ GUARDED_BY(mutex_);
};

}  // namespace store

#endif  // CONFIGFILE_STORE_LINUX_FILEWATCH_H
