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

// Safe to use from any thread. Holds at most kMaxIdle objects: as many as threads are
// likely to use at once; a thread finding none makes its own, and one coming back to a
// full set releases it.
template <class T>
class Spares {
 public:
  static constexpr std::size_t kMaxIdle = 8;

  // An idle object, or nullopt when none is left.
  std::optional<T> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (idle_.empty()) return std::nullopt;
    std::optional<T> item(std::move(idle_.back()));
    idle_.pop_back();
    return item;
  }

  void Give(T item) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (idle_.size() < kMaxIdle) idle_.push_back(std::move(item));
  }

 private:
  std::mutex mutex_;
  std::vector<T> idle_;  // Guarded by mutex_.
};

}  // namespace cipher

#endif  // CONFIGFILE_CIPHER_SPARES_H
