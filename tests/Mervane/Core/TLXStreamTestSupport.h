// Helpers shared by the stream tests: a product-side TCPSocket on one end of a loopback
// connection whose other end is a simulated peer.
#ifndef MERVANE_TESTS_CORE_TLXSTREAMTESTSUPPORT_H_
#define MERVANE_TESTS_CORE_TLXSTREAMTESTSUPPORT_H_

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <memory>

#include "runtime/TCPSocket.h"
#include "support/SimTlxPeer.h"

// A connected pair: `socket` is the product's end, `peer` the simulated peer.
struct LoopbackPair {
  LoopbackPair() {
    int fd = -1;
    peer = SimTlxPeer::connectPair(&fd);
    if (peer == nullptr) return;
    sockaddr_in remote{};
    socklen_t length = sizeof remote;
    getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &length);
    socket.Set(fd, &remote);
    socket.InitNonBlocking(fd);
  }

  // Waits until the product's end has something to read (or the peer went away).
  bool waitReadable(int timeoutMs = 5000) const {
    pollfd p{socket.GetSocketFD(), POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1;
  }

  // Waits until the product's end can send again.
  bool waitWritable(int timeoutMs = 5000) const {
    pollfd p{socket.GetSocketFD(), POLLOUT, 0};
    return poll(&p, 1, timeoutMs) == 1;
  }

  TCPSocket socket{nullptr, Socket::kNonBlockingSocketType};
  std::unique_ptr<SimTlxPeer> peer;
};

#endif  // MERVANE_TESTS_CORE_TLXSTREAMTESTSUPPORT_H_
