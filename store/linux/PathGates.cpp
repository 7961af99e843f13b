/*
 * Hands out a per-path gate from a map under one mutex: Enter makes or finds it and waits, and
 * Leave wakes a waiter or erases it.
 */
#include "store/linux/PathGates.h"

#include <utility>

namespace store {

PathGates::Held::Held(Held&& other) noexcept
    : gates_(std::exchange(other.gates_, nullptr)), gate_(std::exchange(other.gate_, nullptr)) {}

PathGates::Held& PathGates::Held::operator=(Held&& other) noexcept {
  if (this != &other) {
    Release();
    gates_ = std::exchange(other.gates_, nullptr);
    gate_ = std::exchange(other.gate_, nullptr);
  }
  return *this;
}

void PathGates::Held::Release() {
  if (gate_ == nullptr) return;
  std::exchange(gates_, nullptr)->Leave(std::exchange(gate_, nullptr));
}

PathGates::Held PathGates::Enter(std::string_view path, Deadline giveUpAt) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto it = gates_.find(path);
  if (it == gates_.end()) {
    auto made = std::make_unique<Gate>(std::string(path));
    // The key views the gate's own heap-held string, so it stays valid as the map grows.
    it = gates_.emplace(made->path, std::move(made)).first;
  }
  Gate* const gate = it->second.get();
  // Counted before the wait, which lets go of mutex_: Leave then cannot erase a gate still
  // awaited.
  ++gate->users;
  Held held;
  // A free gate is taken even when giveUpAt has passed, since the condition is checked first.
  if (!gate->released.wait_until(lock, giveUpAt, [gate] { return !gate->held; })) {
    if (--gate->users == 0) gates_.erase(gate->path);
    return held;
  }
  gate->held = true;
  held.gates_ = this;
  held.gate_ = gate;
  return held;
}

void PathGates::Leave(Gate* gate) {
  const std::lock_guard<std::mutex> lock(mutex_);
  gate->held = false;
  if (--gate->users == 0) {
    gates_.erase(gate->path);
  } else {
    gate->released.notify_one();
  }
}

}  // namespace store
