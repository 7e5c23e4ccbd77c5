// A simulated TLX/1.0 peer on a loopback TCP connection, with its own reader and writer.
// Blocking socket calls with poll time limits. Used from one test thread; the optional
// keep-alive sends from its own thread, and its replies never reach receive.
#ifndef MERVANE_TESTS_SUPPORT_SIMTLXPEER_H_
#define MERVANE_TESTS_SUPPORT_SIMTLXPEER_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "support/LoopbackPeer.h"
#include "support/SimTlxMessage.h"
#include "support/SimTlxReader.h"

class SimTlxPeer {
 public:
  // Keep-alive ONLINE requests carry CSeq numbers from here on; their replies are dropped.
  static constexpr uint32_t kKeepAliveCSeqBase = 900000;

  // Opens a listener on 127.0.0.1 with an ephemeral port, connects a peer to it and accepts.
  // Returns the peer and the product's end of the connection in *productFd, or null.
  static std::unique_ptr<SimTlxPeer> connectPair(int* productFd);
  // Connects to 127.0.0.1:port; returns null when the connection fails.
  static std::unique_ptr<SimTlxPeer> connectTo(uint16_t port);

  explicit SimTlxPeer(PeerSocket socket) : socket_(std::move(socket)) {}
  // Takes over a connected descriptor.
  explicit SimTlxPeer(int fd) : socket_(fd) {}
  SimTlxPeer(const SimTlxPeer&) = delete;
  SimTlxPeer& operator=(const SimTlxPeer&) = delete;
  ~SimTlxPeer();

  // Sends every byte; returns false when the connection fails.
  bool send(std::string_view bytes);

  // Sends LOGIN with `CSeq`, `Id` and `Type` (each left out when empty).
  bool login(const std::string& cseq, const std::string& id, const std::string& type);
  // Logs in and waits for exactly "TLX/1.0 200 OK" with that CSeq; false otherwise.
  bool loginOk(const std::string& cseq, const std::string& id, const std::string& type = "IP");

  // Sends ONLINE with a CSeq every `intervalMs` from a thread of its own until close.
  void startKeepAlive(int intervalMs);

  // Waits up to timeoutMs for the next complete message. Returns false on timeout or when the
  // connection ends first.
  bool receive(SimTlxMessage* out, int timeoutMs = 5000);

  // Returns true when no byte (and no close) arrives within `ms`.
  bool expectNothing(int ms);

  // Reads until the other side closes (or timeoutMs passes) and returns how many complete
  // messages came meanwhile, or -1 on timeout.
  int countUntilClosed(int timeoutMs = 5000);

  // Waits up to timeoutMs until at least `count` bytes are in, and takes every byte
  // received so far as it is (fewer on timeout or close).
  std::string receiveRaw(size_t count, int timeoutMs = 5000);

  // The local port of the connection (what the product sees as the peer's port).
  uint16_t localPort() const { return LocalPort(socket_.fd()); }

  // Ends the sending direction only: the other side reads a close, replies still come in.
  void finishSending();
  // Closes the connection (an orderly close as the other side sees it).
  void close();
  // Closes with a reset: the other side's next send fails.
  void abort();

 private:
  // Waits for and reads one batch of bytes: 1 got some, 0 closed, -1 timeout or error.
  int readSome(int timeoutMs);
  void stopKeepAlive();
  bool isKeepAliveReply(const SimTlxMessage& message) const;

  PeerSocket socket_;
  SimTlxReader reader_;
  std::mutex sendMutex_;  // the keep-alive thread sends too

  std::mutex keepAliveMutex_;
  std::condition_variable keepAliveStop_;
  bool stopping_ = false;
  std::thread keepAlive_;
};

#endif  // MERVANE_TESTS_SUPPORT_SIMTLXPEER_H_
