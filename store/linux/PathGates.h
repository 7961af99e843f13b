// PathGates: one lock per path for the file work of the store (reading a changed file,
// writing it), so that the calls on one file wait for each other and never for the file work
// of another. A gate exists while a call holds it or waits for it. Its users take it under
// the store's file work lock held shared, so that no gate is held or awaited when fork()
// takes that lock exclusively: the child inherits none.
#ifndef CONFIGFILE_STORE_LINUX_PATHGATES_H
#define CONFIGFILE_STORE_LINUX_PATHGATES_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace store {

class PathGates {
  struct Gate;

 public:
  using Deadline = std::chrono::steady_clock::time_point;

  // The gate of one path while held; held() is false when the wait ran out.
  class Held {
   public:
    Held() = default;
    Held(Held&& other) noexcept;
    Held& operator=(Held&& other) noexcept;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { Release(); }

    bool held() const { return gate_ != nullptr; }
    void Release();

   private:
    friend class PathGates;
    PathGates* gates_ = nullptr;
    Gate* gate_ = nullptr;
  };

  PathGates() = default;
  PathGates(const PathGates&) = delete;
  PathGates& operator=(const PathGates&) = delete;

  // Waits until `giveUpAt` for the gate of `path`.
  Held Enter(std::string_view path, Deadline giveUpAt);

 private:
  struct Gate {
    explicit Gate(std::string p) : path(std::move(p)) {}
    const std::string path;
    // Under PathGates::mutex_: whether a call holds it, and how many hold it or wait for it.
    bool held = false;
    std::size_t users = 0;
    std::condition_variable released;
  };
  void Leave(Gate* gate);

  std::mutex mutex_;  // guards gates_ and every gate's state
  std::unordered_map<std::string_view, std::unique_ptr<Gate>> gates_;
};

}  // namespace store

#endif  // CONFIGFILE_STORE_LINUX_PATHGATES_H
