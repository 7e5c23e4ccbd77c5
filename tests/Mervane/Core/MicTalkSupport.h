// A mic talk over real loopback sockets for the end-to-end tests and the benchmark: two mic
// talk sessions made and joined through the flat entries, two simulated listeners joined
// with "nat_open", and two simulated mics that send to the sessions' live-source ports.
#ifndef MERVANE_TESTS_CORE_MICTALKSUPPORT_H_
#define MERVANE_TESTS_CORE_MICTALKSUPPORT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Mervane/Core/TLXSessionInfo.h"
#include "support/SimMediaTerminal.h"

constexpr uint32_t kMicTalkLoopback = 0x7F000001;

// One mic talk session with its terminal: the mic that feeds it and the listener joined to
// it. Stopped (and waited for) on destruction.
struct MicTalkEnd {
  uint32_t handle = 0;
  TLXSessionInfo info{};
  std::unique_ptr<SimMediaTerminal> mic;
  std::unique_ptr<SimMediaTerminal> listener;

  // Creates the session; false on failure.
  bool create();
  // Joins the listener as `terminalId` and waits until the session holds its sink.
  bool listen(uint32_t terminalId);
  // Stops the session and waits until it released its port; false on time-out.
  bool stop();
  ~MicTalkEnd() { stop(); }
};

// Whether the session of `handle` holds at least `sinks` sinks.
bool MicTalkHasSinks(uint32_t handle, uint32_t sinks);
// Waits until the session of `handle` has received `packets` datagrams; false on time-out.
bool MicTalkReceived(uint32_t handle, size_t packets);
// Whether UDP `port` on 127.0.0.1 can be bound (nobody holds it any more).
bool UdpPortFree(uint16_t port);

#endif  // MERVANE_TESTS_CORE_MICTALKSUPPORT_H_
