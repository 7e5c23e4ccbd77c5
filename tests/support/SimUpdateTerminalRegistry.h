#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

// Stands in for the update-terminal session registry: a simulated terminal "logs in" by
// recording its id with the address its TCP session would have. Any thread may use it.
class SimUpdateTerminalRegistry {
 public:
  void login(uint32_t id, uint32_t address) {
    std::lock_guard<std::mutex> lock(mutex_);
    sessions_[id] = address;
  }
  void logout(uint32_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    sessions_.erase(id);
  }
  // Returns the logged-in address of `id`, or nothing.
  std::optional<uint32_t> find(uint32_t id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return std::nullopt;
    return it->second;
  }
  // Returns a lookup over this registry, for the service.
  std::function<std::optional<uint32_t>(uint32_t)> lookup() const {
    return [this](uint32_t id) { return find(id); };
  }

 private:
  mutable std::mutex mutex_;
  std::map<uint32_t, uint32_t> sessions_;
};
