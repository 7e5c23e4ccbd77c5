#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

// A simulated terminal in boot mode pulling a firmware from the update-data service over
// UDP, stop-and-wait: it asks for the session key table, then for chunks at increasing
// offsets until a reply carries fewer bytes than asked, and finally sends one end request.
// A request without its reply before the retry time-out is sent again.
//
// Its reader, its unscrambler and its copy of the firmware's fixed table are its own, not
// the product's. Used on one thread; it owns its socket.
class SimUpdateTerminal {
 public:
  using Clock = std::chrono::steady_clock;

  struct Options {
    uint16_t chunkLength = 1024;
    std::chrono::milliseconds retryAfter{500};
    bool keepFirmware = true;  // false: only count the bytes (for load runs)
  };

  // A terminal with `id` whose socket is bound to `localAddress` (host order, 127.0.0.0/8)
  // and a system-chosen port.
  SimUpdateTerminal(uint32_t id, uint32_t localAddress, Options options);
  SimUpdateTerminal(uint32_t id, uint32_t localAddress) : SimUpdateTerminal(id, localAddress, Options()) {}
  ~SimUpdateTerminal();
  SimUpdateTerminal(const SimUpdateTerminal&) = delete;
  SimUpdateTerminal& operator=(const SimUpdateTerminal&) = delete;

  // The terminals' fixed scramble table (256 bytes, row by row), the simulator's own copy
  // of the terminal profile.
  static const uint8_t* firmwareTable();

  // Returns false when the socket could not be made or bound.
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  uint32_t id() const { return id_; }
  uint32_t localAddress() const { return localAddress_; }

  // Starts the transfer from the service at `address`:`port` (host order).
  void start(uint32_t address, uint16_t port);
  // Reads every waiting reply and moves on.
  void onReadable();
  // Sends the current request again when its reply is overdue.
  void onTick(Clock::time_point now);
  // Returns when the current request is due for a resend.
  Clock::time_point deadline() const { return sentAt_ + options_.retryAfter; }

  bool done() const { return state_ == State::kDone; }
  const std::vector<uint8_t>& firmware() const { return firmware_; }
  uint64_t bytesReceived() const { return offset_; }
  uint32_t requests() const { return requests_; }
  uint32_t retries() const { return retries_; }
  // Microseconds from each answered request's (last) send to its reply.
  const std::vector<uint32_t>& roundTrips() const { return roundTrips_; }

 private:
  enum class State { kIdle, kKeyTable, kChunks, kDone };

  void sendRequest(int8_t kind, uint32_t offset, uint16_t length);
  void resend();
  void handleReply(const uint8_t* data, size_t size);
  void askNextChunk();

  const uint32_t id_;
  const uint32_t localAddress_;
  const Options options_;
  int fd_ = -1;
  uint32_t serverAddress_ = 0;
  uint16_t serverPort_ = 0;

  State state_ = State::kIdle;
  uint8_t sessionTable_[256] = {};
  uint32_t offset_ = 0;
  std::vector<uint8_t> firmware_;

  uint8_t request_[12] = {};
  Clock::time_point sentAt_{};
  uint32_t requests_ = 0;
  uint32_t retries_ = 0;
  std::vector<uint32_t> roundTrips_;
};
