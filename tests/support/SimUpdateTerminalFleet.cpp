/*
 * Owns a set of simulated update terminals and runs them together through ServeSimUdpFleet, which
 * starts each against one service and serves them on the calling thread; the counters are summed
 * afterwards.
 */
#include "support/SimUpdateTerminalFleet.h"

#include "support/SimUdpFleet.h"

SimUpdateTerminal* SimUpdateTerminalFleet::add(uint32_t id, uint32_t localAddress,
                                               SimUpdateTerminal::Options options) {
  terminals_.push_back(std::make_unique<SimUpdateTerminal>(id, localAddress, options));
  // Each terminal lives behind a unique_ptr, so the returned pointer stays valid as more are
  // added.
  return terminals_.back().get();
}

bool SimUpdateTerminalFleet::run(uint32_t address, uint16_t port,
                                 std::chrono::milliseconds limit) {
  return ServeSimUdpFleet(terminals_, limit,
                          [&](SimUpdateTerminal& terminal) { terminal.start(address, port); });
}

uint64_t SimUpdateTerminalFleet::requests() const {
  uint64_t sum = 0;
  for (const auto& terminal : terminals_) sum += terminal->requests();
  return sum;
}

uint64_t SimUpdateTerminalFleet::retries() const {
  uint64_t sum = 0;
  for (const auto& terminal : terminals_) sum += terminal->retries();
  return sum;
}
