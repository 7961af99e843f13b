// Spares<T>: a few idle objects of one kind kept for reuse, so that a call takes one already
// set up instead of making its own. Internal to the crypto backends.
#ifndef CONFIGFILE_CIPHER_SPARES_H
#define CONFIGFILE_CIPHER_SPARES_H

#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace cipher {

// Safe to use from any thread, and in a child that fork() made while another thread of the
// parent was inside: no call waits for the lock, so a lock that the child inherited held
// only turns the spares off there. Holds at most kMaxIdle objects: as many as threads are
// likely to use at once; a thread finding none (or the lock taken) makes its own, and one
// coming back to a full set (or the lock taken) releases it.
template <class T>
class Spares {
 public:
  static constexpr std::size_t kMaxIdle = 8;

  // Room for every idle object from the start, so that giving one back takes no memory.
  Spares() { idle_.reserve(kMaxIdle); }

  // An idle object, or nullopt when none is left or another thread holds the lock.
  std::optional<T> Take() {
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock() || idle_.empty()) return std::nullopt;
    std::optional<T> item(std::move(idle_.back()));
    idle_.pop_back();
    return item;
  }

  void Give(T item) {
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (lock.owns_lock() && idle_.size() < kMaxIdle) idle_.push_back(std::move(item));
  }

 private:
  std::mutex mutex_;
  std::vector<T> idle_;  // Guarded by mutex_.
};

}  // namespace cipher

#endif  // CONFIGFILE_CIPHER_SPARES_H
