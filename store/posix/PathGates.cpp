#include "store/posix/PathGates.h"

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
  gate_->mutex.unlock();
  std::exchange(gates_, nullptr)->Leave(std::exchange(gate_, nullptr));
}

PathGates::Held PathGates::Enter(std::string_view path, Deadline giveUpAt) {
  Gate* gate;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    auto it = gates_.find(path);
    if (it == gates_.end()) {
      auto made = std::make_unique<Gate>(std::string(path));
      it = gates_.emplace(made->path, std::move(made)).first;
    }
    gate = it->second.get();
    ++gate->users;
  }
  Held held;
  if (!gate->mutex.try_lock_until(giveUpAt)) {
    Leave(gate);
    return held;
  }
  held.gates_ = this;
  held.gate_ = gate;
  return held;
}

void PathGates::Leave(Gate* gate) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (--gate->users == 0) gates_.erase(gate->path);
}

void PathGates::ResetInChild() {
  // A gate held or awaited by a thread of the parent would never be released here. Such
  // gates are left to leak rather than destroyed while locked.
  for (auto& [path, gate] : gates_) static_cast<void>(gate.release());
  gates_.clear();
  mutex_.unlock();
}

}  // namespace store
