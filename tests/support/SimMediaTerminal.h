// A simulated media terminal on its own UDP socket: it joins a media session with its own
// join datagram ("nat_open" and its id, big-endian), optionally repeats it as a keep-alive,
// and records every datagram it receives with the kernel's arrival time. Its multicast
// mode binds 224.0.0.1 on a port and joins the group on the loopback interface (only for
// use inside a network namespace the test made). It shares no code with the product.
//
// A receive thread records; any thread may read the record and send.
#ifndef MERVANE_TESTS_SUPPORT_SIMMEDIATERMINAL_H_
#define MERVANE_TESTS_SUPPORT_SIMMEDIATERMINAL_H_

#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct SimMediaDatagram {
  std::vector<uint8_t> bytes;
  timespec arrival{};  // kernel receive time (CLOCK_REALTIME)
  uint32_t fromAddress = 0;  // host order
  uint16_t fromPort = 0;
};

class SimMediaTerminal {
 public:
  static constexpr uint32_t kMulticastGroup = 0xE0000001;  // 224.0.0.1

  // Binds `localAddress`:`port` (host order; port 0: the system chooses).
  SimMediaTerminal(uint32_t localAddress, uint16_t port = 0);
  // Binds 224.0.0.1:`port` with address reuse and joins the group on 127.0.0.1.
  static std::unique_ptr<SimMediaTerminal> Multicast(uint16_t port);
  SimMediaTerminal(const SimMediaTerminal&) = delete;
  SimMediaTerminal& operator=(const SimMediaTerminal&) = delete;
  ~SimMediaTerminal();

  // False when the socket could not be made or bound.
  bool ok() const { return fd_ >= 0; }
  uint32_t address() const { return address_; }
  uint16_t port() const { return port_; }

  // The 12-byte join datagram of `terminalId`.
  static std::vector<uint8_t> JoinDatagram(uint32_t terminalId);
  // Sends `bytes` to `address`:`port` (host order); true when sent whole.
  bool sendTo(const std::vector<uint8_t>& bytes, uint32_t address, uint16_t port);
  bool sendJoin(uint32_t terminalId, uint32_t address, uint16_t port) {
    return sendTo(JoinDatagram(terminalId), address, port);
  }
  // Sends the join datagram every `period` until stopKeepAlive or close.
  void startKeepAlive(uint32_t terminalId, uint32_t address, uint16_t port,
                      std::chrono::milliseconds period);
  void stopKeepAlive();

  // Stops the threads and closes the socket; the terminal receives nothing more.
  void close();

  size_t count();
  std::vector<SimMediaDatagram> datagrams();
  // The bytes of every datagram recorded, in order.
  std::vector<std::vector<uint8_t>> payloads();
  // Checks the error-correction header in bytes 0-11 of every datagram recorded (see
  // SimFecStreamFault); empty when all are valid.
  std::string fecFault(bool contiguous = true);
  // Waits until at least `n` datagrams were recorded; false on time-out.
  bool waitForCount(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20));

 private:
  SimMediaTerminal() = default;
  bool bindTo(uint32_t address, uint16_t port, bool reuse);
  void start();
  void receiveLoop();

  int fd_ = -1;
  int stopFd_ = -1;  // eventfd that wakes the receive thread to end
  uint32_t address_ = 0;
  uint16_t port_ = 0;
  std::thread receiver_;

  std::mutex keepAliveMutex_;
  std::condition_variable keepAliveStop_;
  bool keepAliveRunning_ = false;
  std::thread keepAlive_;

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<SimMediaDatagram> datagrams_;
};

#endif  // MERVANE_TESTS_SUPPORT_SIMMEDIATERMINAL_H_
