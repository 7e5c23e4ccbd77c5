#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A minimal TFTP client (RFC 1350, with the blksize option of RFC 2348) that reads one
// file in octet mode, stop-and-wait, as a terminal would pull its firmware from a TFTP
// server instead of the update-data service. It asks for 1024-byte blocks and falls back to
// 512 when the server ignores the option. A packet without its answer before the retry
// time-out is sent again. For benchmarks; used on one thread; it owns its socket.
class TftpTerminal {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr uint16_t kAskedBlockSize = 1024;

  // A terminal whose socket is bound to `localAddress` (host order, 127.0.0.0/8).
  explicit TftpTerminal(uint32_t localAddress);
  ~TftpTerminal();
  TftpTerminal(const TftpTerminal&) = delete;
  TftpTerminal& operator=(const TftpTerminal&) = delete;

  int fd() const { return fd_; }
  // Sends the read request for `file` to `address`:`port` (host order).
  void start(uint32_t address, uint16_t port, const std::string& file);
  // Reads every waiting packet and answers it.
  void onReadable();
  // Sends the last packet again when its answer is overdue.
  void onTick(Clock::time_point now);

  bool done() const { return state_ == State::kDone || state_ == State::kFailed; }
  bool failed() const { return state_ == State::kFailed; }
  uint64_t bytesReceived() const { return bytes_; }
  uint16_t blockSize() const { return blockSize_; }
  uint32_t retries() const { return retries_; }
  // Microseconds from each acknowledgement (or the request) to the next data block.
  const std::vector<uint32_t>& roundTrips() const { return roundTrips_; }

 private:
  enum class State { kIdle, kRequested, kReading, kDone, kFailed };

  void handle(const uint8_t* data, size_t size, uint16_t fromPort);
  void sendAck(uint16_t block);
  void sendLast();

  int fd_ = -1;
  uint32_t serverAddress_ = 0;
  uint16_t serverPort_ = 0;  // the listening port, then the transfer's own port
  State state_ = State::kIdle;
  uint16_t blockSize_ = 512;
  uint16_t lastBlock_ = 0;
  uint64_t bytes_ = 0;
  std::vector<uint8_t> last_;  // the packet to send again on a time-out
  uint16_t lastPort_ = 0;
  Clock::time_point sentAt_{};
  uint32_t retries_ = 0;
  std::vector<uint32_t> roundTrips_;
};

// Runs many TFTP terminals at once on the calling thread, all starting together.
class TftpFleet {
 public:
  void add(uint32_t localAddress);
  // Starts every terminal against `address`:`port` (host order) for `file` and serves them
  // until all are done. Returns false when `limit` passes first or a transfer failed.
  bool run(uint32_t address, uint16_t port, const std::string& file,
           std::chrono::milliseconds limit);

  const std::vector<std::unique_ptr<TftpTerminal>>& terminals() const { return terminals_; }
  uint64_t retries() const;

 private:
  std::vector<std::unique_ptr<TftpTerminal>> terminals_;
};
