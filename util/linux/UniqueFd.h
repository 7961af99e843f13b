// UniqueFd: sole ownership of a file descriptor, closed when the owner goes away; and the
// retry of system calls that a signal interrupted.
#ifndef CONFIGFILE_UTIL_LINUX_UNIQUEFD_H
#define CONFIGFILE_UTIL_LINUX_UNIQUEFD_H

#include <unistd.h>

#include <cerrno>

namespace util {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(-1); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership: the caller closes the descriptor.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

  int fd_ = -1;
};

// Calls `call` again for as long as it fails with EINTR; returns its last result.
template <typename Call>
auto RetryOnInterrupt(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

}  // namespace util

#endif  // CONFIGFILE_UTIL_LINUX_UNIQUEFD_H
