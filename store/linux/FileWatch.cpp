#include "store/linux/FileWatch.h"

#include <poll.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstddef>
#include <new>
#include <thread>
#include <utility>

#include "store/linux/FileSystems.h"
#include "util/NoDestructor.h"
#include "util/linux/Paths.h"

namespace store {

namespace {

// Every change of an inode's bytes: writes and truncation, however made (write, O_TRUNC,
// truncate, fallocate), make IN_MODIFY. What changes only its attributes or names (times,
// mode, links, renames, among them the linking in of the process's own new file) leaves the
// bytes as they are: the stamp shows such changes by itself. IN_IGNORED (the watch gone)
// always comes.
constexpr std::uint32_t kChanges = IN_MODIFY;
// What changes which file a directory's names lead to: a file created or renamed in (a
// writer's new file taking the old one's place), renamed out or removed.
constexpr std::uint32_t kNames = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE;

// Forks seen by the process: a child's count differs from the one its queue was made under.
std::atomic<std::uint64_t> g_forks{0};

void CountFork() { g_forks.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

FileWatch::Ticket& FileWatch::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    Reset();
    watch_ = std::exchange(other.watch_, nullptr);
    wd_ = other.wd_;
    instance_ = other.instance_;
    epoch_ = other.epoch_;
    notices_ = other.notices_;
  }
  return *this;
}

void FileWatch::Ticket::Reset() {
  if (watch_ != nullptr) std::exchange(watch_, nullptr)->Release(*this);
}

FileWatch::FileWatch() { ::pthread_atfork(nullptr, nullptr, CountFork); }

FileWatch& FileWatch::Shared() {
  // Never destroyed: tickets of the cache, itself never destroyed, refer to it.
  static util::NoDestructor<FileWatch> watch;
  return *watch;
}

// The queue belongs to the process that opened it: a child shares it with its parent (a
// notice read there would be lost here, a watch removed there would be removed here). A
// child made by fork() closed the one it inherited in its fork handler (CloseInChild), before
// any code of its own ran; one made without the handlers (_Fork(), a raw clone) is told by
// its process id, and forgets the queue's number without closing it: by now the number may
// be one of its own descriptors.
void FileWatch::FollowFork() {
  const std::uint64_t forks = g_forks.load(std::memory_order_relaxed);
  if (forks == forksSeen_ && (!queue_.valid() || owner_ == ::getpid())) return;
  forksSeen_ = forks;
  static_cast<void>(queue_.Release());
  watched_.clear();
  ++instance_;
}

void FileWatch::CloseInChild() {
  const util::WriterLock lock(mutex_);
  queue_ = util::UniqueFd();
  watched_.clear();
  ++instance_;
}

// Makes the queue ready for this process; false when there is none. One that could not be
// had (no descriptor free at that moment, the limit of queues reached) is asked for again at
// the next watch, which comes with a read of the file anyway.
bool FileWatch::Ready() {
  FollowFork();
  if (queue_.valid()) return true;
  queue_ = util::UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!queue_.valid()) return false;
  owner_ = ::getpid();
  ++instance_;
  return true;
}

FileWatch::Ticket FileWatch::Arm(int fd) {
  return Arm(fd, FileSystemOf(fd), util::DescriptorLinksAreTheKernels());
}

FileWatch::Ticket FileWatch::Arm(int fd, unsigned long fileSystem,
                                 bool descriptorLinksAreTheKernels) {
  Ticket ticket;
  if (!NoticesTellEveryChange(fileSystem) || !descriptorLinksAreTheKernels) return ticket;
  const util::WriterLock lock(mutex_);
  return ArmFor(fd, kChanges);
}

FileWatch::Ticket FileWatch::ArmDirectory(int fd) {
  if (!NoticesTellEveryChange(FileSystemOf(fd)) || !util::DescriptorLinksAreTheKernels()) {
    return Ticket();
  }
  const util::WriterLock lock(mutex_);
  return ArmFor(fd, kNames);
}

FileWatch::Ticket FileWatch::ArmFor(int fd, std::uint32_t changes) {
  Ticket ticket;
  if (!Ready()) return ticket;
  // The descriptor's own inode, whatever its name leads to by now.
  const util::DescriptorPath path(fd);
  const int wd = ::inotify_add_watch(queue_.get(), path.c_str(), changes);
  if (wd < 0) return ticket;  // no /proc, or the limit of watches reached
  // Counted from the notices read so far: any still queued for this inode came before the
  // watch (its bytes, read after this, have them) or after it, and either way only make the
  // ticket noisy, so that the bytes are compared once more. Never a reason to trust them.
  Watched* watched = nullptr;
  try {
    watched = &watched_[wd];
  } catch (const std::bad_alloc&) {
    // Out of memory for the bookkeeping: no watch, the bytes are compared instead.
    if (watched_.find(wd) == watched_.end()) ::inotify_rm_watch(queue_.get(), wd);
    return ticket;
  }
  ++watched->tickets;
  ticket.watch_ = this;
  ticket.wd_ = wd;
  ticket.instance_ = instance_;
  ticket.epoch_ = epoch_;
  ticket.notices_ = watched->notices;
  return ticket;
}

bool FileWatch::Quiet(const Ticket& ticket) {
  if (!ticket.armed()) return false;
  const util::WriterLock lock(mutex_);
  return QuietNow(ticket);
}

bool FileWatch::QuietNow(const Ticket& ticket) {
  FollowFork();
  if (!queue_.valid() || ticket.instance_ != instance_) return false;
  Drain();
  if (ticket.epoch_ != epoch_) return false;
  const auto it = watched_.find(ticket.wd_);
  return it != watched_.end() && it->second.notices == ticket.notices_;
}

bool FileWatch::Await(const Ticket& a, const Ticket& b,
                      std::chrono::steady_clock::time_point until) {
  for (;;) {
    int queue = -1;
    {
      const util::WriterLock lock(mutex_);
      const bool armed = a.armed() || b.armed();
      if (armed && ((a.armed() && !QuietNow(a)) || (b.armed() && !QuietNow(b)))) return true;
      // The queue stays open while a ticket of it is armed: its number is not another
      // descriptor's while this waits on it.
      if (armed && queue_.valid()) queue = queue_.get();
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return false;
    if (queue < 0) {
      std::this_thread::sleep_until(until);
      return false;
    }
    // Rounded up, so that a wait never ends before `until` and spins.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    pollfd ready{queue, POLLIN, 0};
    ::poll(&ready, 1, static_cast<int>(std::min<decltype(left)>(left, INT_MAX)));
  }
}

void FileWatch::Drain() {
  alignas(struct inotify_event) char buffer[4096];
  // Read out here: the analysis does not see the lock held inside the lambda.
  const int queue = queue_.get();
  for (;;) {
    const ssize_t n = util::RetryOnInterrupt([&] { return ::read(queue, buffer, sizeof buffer); });
    if (n <= 0) return;  // EAGAIN: nothing more
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
      if ((event->mask & IN_Q_OVERFLOW) != 0) ++epoch_;  // notices lost: trust no ticket
      if (const auto it = watched_.find(event->wd); it != watched_.end()) ++it->second.notices;
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
    }
    // A read takes every notice that fits: one that left room for the largest took the last
    // there was, and the next would find the queue empty.
    if (static_cast<std::size_t>(n) + sizeof(struct inotify_event) + NAME_MAX + 1 <=
        sizeof buffer) {
      return;
    }
  }
}

void FileWatch::Release(const Ticket& ticket) {
  const util::WriterLock lock(mutex_);
  FollowFork();
  if (ticket.instance_ != instance_) return;  // a ticket of another queue: its watch went with it
  const auto it = watched_.find(ticket.wd_);
  if (it == watched_.end() || --it->second.tickets > 0) return;
  watched_.erase(it);
  ::inotify_rm_watch(queue_.get(), ticket.wd_);
  // A queue with no watch is closed: each queue counts against a per-user limit (128 by
  // default) that other programs of the user need too. The next watch opens another.
  if (watched_.empty()) {
    queue_ = util::UniqueFd();
    ++instance_;
  }
}

}  // namespace store
