#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "support/SimUpdateTerminal.h"

// Runs many simulated update terminals at once on the calling thread: all start together
// and their requests interleave at the service.
class SimUpdateTerminalFleet {
 public:
  // Adds a terminal; the fleet owns it. Returns it for logging in and checking.
  SimUpdateTerminal* add(uint32_t id, uint32_t localAddress,
                         SimUpdateTerminal::Options options = {});

  // Starts every terminal against `address`:`port` (host order) and serves them until all
  // are done. Returns false when `limit` passes first.
  bool run(uint32_t address, uint16_t port, std::chrono::milliseconds limit);

  const std::vector<std::unique_ptr<SimUpdateTerminal>>& terminals() const { return terminals_; }
  // Sums over the terminals.
  uint64_t requests() const;
  uint64_t retries() const;

 private:
  std::vector<std::unique_ptr<SimUpdateTerminal>> terminals_;
};
