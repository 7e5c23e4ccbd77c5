// A simulated stream peer on its own UDP socket at a chosen 127.0.0.x address: it sends a
// numbered stream at a set rate, reads the join datagrams sent to it with its own reader
// (logging when each arrived), and can answer the first announcer by streaming to the
// address the announcement came from. It plays the stream source of a live session, the
// upstream core of a sub-live session and the server of a NAT-client session. It shares no
// code with the product.
//
// A receive thread and a stream thread do the work; any thread may read the log and start
// or stop a stream.
#ifndef MERVANE_TESTS_SUPPORT_SIMSTREAMPEER_H_
#define MERVANE_TESTS_SUPPORT_SIMSTREAMPEER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class SimStreamPeer {
 public:
  using Clock = std::chrono::steady_clock;

  struct Join {
    uint32_t terminalId = 0;
    uint32_t fromAddress = 0;  // host order
    uint16_t fromPort = 0;
    Clock::time_point at;
  };

  // What a stream sends: `count` packets of `size` bytes, `perSecond` of them per second.
  struct Stream {
    uint32_t perSecond = 50;
    uint32_t count = 100;
    size_t size = 268;
  };

  // Binds `localAddress`:`port` (host order; port 0: the system chooses).
  explicit SimStreamPeer(uint32_t localAddress, uint16_t port = 0);
  SimStreamPeer(const SimStreamPeer&) = delete;
  SimStreamPeer& operator=(const SimStreamPeer&) = delete;
  ~SimStreamPeer();

  bool ok() const { return fd_ >= 0; }
  uint32_t address() const { return address_; }
  uint16_t port() const { return port_; }

  // Packet `n` of `size` bytes: n big-endian in bytes 0-3, then (n + i) & 0xFF at byte i.
  static std::vector<uint8_t> Packet(uint32_t n, size_t size);
  // Parses a join datagram ("nat_open" and a big-endian id, 12 bytes); false otherwise.
  static bool ParseJoin(const uint8_t* data, size_t length, uint32_t* terminalId);

  // Streams to `address`:`port` (host order) on the stream thread, replacing any stream.
  void startStream(uint32_t address, uint16_t port, const Stream& stream);
  // Streams to the sender of the first join that arrives from now on.
  void answerFirstAnnouncer(const Stream& stream);
  // Ends the stream at once.
  void stopStream();
  // Waits until the current stream has sent all its packets; false on time-out.
  bool waitStreamDone(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Sends one datagram to `address`:`port`; true when sent whole.
  bool sendTo(const std::vector<uint8_t>& bytes, uint32_t address, uint16_t port);

  uint32_t sentCount() const { return sent_.load(); }
  Clock::time_point lastSendTime();
  std::vector<Join> joins();
  // Datagrams received that were not joins.
  uint32_t otherCount() const { return others_.load(); }
  // Waits until at least `n` joins were logged; false on time-out.
  bool waitForJoins(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20));

 private:
  void receiveLoop();
  void streamLoop(uint32_t address, uint16_t port, Stream stream);
  void joinStreamThread();

  int fd_ = -1;
  int stopFd_ = -1;
  uint32_t address_ = 0;
  uint16_t port_ = 0;
  std::thread receiver_;

  std::mutex streamMutex_;
  std::condition_variable streamChanged_;
  std::thread streamer_;
  bool streamStop_ = false;
  bool streamDone_ = true;
  bool answerPending_ = false;
  Stream answer_;
  Clock::time_point lastSend_;
  std::atomic<uint32_t> sent_{0};

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Join> joins_;
  std::atomic<uint32_t> others_{0};
};

#endif  // MERVANE_TESTS_SUPPORT_SIMSTREAMPEER_H_
