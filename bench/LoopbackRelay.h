// Loopback UDP pieces the relay benches share: bound sockets, a set of receiving parties
// whose probe reads kernel arrival times, and a raw epoll relay to compare against.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "support/LoopbackPeer.h"

// CLOCK_REALTIME in ns, the clock SO_TIMESTAMPNS reports in.
int64_t RealtimeNs();

// A UDP socket bound to an ephemeral loopback port; its address goes to `local`.
int BoundSocket(sockaddr_in* local);

// `count` bound sockets; the one at `probeIndex` reads with kernel timestamps and expects
// the sender's RealtimeNs() at byte `stampAt` of each datagram. Owned by the bench thread.
struct LoopbackParties {
  std::vector<int> fds;
  std::vector<sockaddr_in> addresses;
  LoopbackParties(int count, size_t probeIndex, size_t stampAt);
  ~LoopbackParties();
  LoopbackParties(const LoopbackParties&) = delete;
  LoopbackParties& operator=(const LoopbackParties&) = delete;
  // Waits for the next datagram at the probe; its latency in ns, or -1 after `waitMs`.
  int64_t probe(int waitMs = 1000);
  // Drains whatever the probe holds (a late datagram of an earlier run).
  void drain();

 private:
  size_t probeIndex_;
  size_t stampAt_;
};

// The reference relay: one epoll thread doing recvfrom, then sendto to every address in
// `to` (but the sender's when `skipSender`). Owns its socket and thread.
class RawRelay {
 public:
  RawRelay(const std::vector<sockaddr_in>& to, bool skipSender);
  ~RawRelay();
  RawRelay(const RawRelay&) = delete;
  RawRelay& operator=(const RawRelay&) = delete;
  uint16_t port() const;

 private:
  void loop();

  const std::vector<sockaddr_in>& to_;
  const bool skipSender_;
  sockaddr_in local_{};
  int fd_, stop_, epoll_;
  std::thread thread_;
};
