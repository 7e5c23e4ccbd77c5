// A simulated TLX/1.0 peer on a loopback TCP connection, with its own reader and writer.
// Blocking socket calls with poll time limits; used from one test thread.
#ifndef MERVANE_TESTS_SUPPORT_SIMTLXPEER_H_
#define MERVANE_TESTS_SUPPORT_SIMTLXPEER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "support/SimTlxMessage.h"
#include "support/SimTlxReader.h"

class SimTlxPeer {
 public:
  // Opens a listener on 127.0.0.1 with an ephemeral port, connects a peer to it and accepts.
  // Returns the peer and the product's end of the connection in *productFd, or null.
  static std::unique_ptr<SimTlxPeer> connectPair(int* productFd);
  // Connects to 127.0.0.1:port; returns null when the connection fails.
  static std::unique_ptr<SimTlxPeer> connectTo(uint16_t port);

  explicit SimTlxPeer(int fd) : fd_(fd) {}
  SimTlxPeer(const SimTlxPeer&) = delete;
  SimTlxPeer& operator=(const SimTlxPeer&) = delete;
  ~SimTlxPeer();

  // Sends every byte; returns false when the connection fails.
  bool send(std::string_view bytes);

  // Waits up to timeoutMs for the next complete message. Returns false on timeout or when the
  // connection ends first.
  bool receive(SimTlxMessage* out, int timeoutMs = 5000);

  // Reads until the other side closes (or timeoutMs passes) and returns how many complete
  // messages came meanwhile, or -1 on timeout.
  int countUntilClosed(int timeoutMs = 5000);

  // Waits up to timeoutMs until at least `count` bytes are in, and takes every byte
  // received so far as it is (fewer on timeout or close).
  std::string receiveRaw(size_t count, int timeoutMs = 5000);

  // Ends the sending direction only: the other side reads a close, replies still come in.
  void finishSending();
  // Closes the connection (an orderly close as the other side sees it).
  void close();
  // Closes with a reset: the other side's next send fails.
  void abort();

 private:
  // Waits for and reads one batch of bytes: 1 got some, 0 closed, -1 timeout or error.
  int readSome(int timeoutMs);

  int fd_;
  SimTlxReader reader_;
};

#endif  // MERVANE_TESTS_SUPPORT_SIMTLXPEER_H_
