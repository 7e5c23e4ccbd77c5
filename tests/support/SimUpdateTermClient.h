// A simulated terminal in boot mode on the TCP side of an update: it connects to the
// update-terminal port from a loopback address, sends LOGIN and ONLINE requests, reads what
// the host sends (UPDATE, FINISH, replies) and answers it. It uses the simulated peers' own
// reader and writer, not the product's. Used from one test thread.
#ifndef MERVANE_TESTS_SUPPORT_SIMUPDATETERMCLIENT_H_
#define MERVANE_TESTS_SUPPORT_SIMUPDATETERMCLIENT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/SimTlxMessage.h"
#include "support/SimTlxPeer.h"

class SimUpdateTermClient {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  // Connects from `localAddress` (host order, inside 127.0.0.0/8) to 127.0.0.1:`port`;
  // returns null when the connection fails.
  static std::unique_ptr<SimUpdateTermClient> connect(uint16_t port,
                                                      uint32_t localAddress = 0x7F000001);

  SimUpdateTermClient(const SimUpdateTermClient&) = delete;
  SimUpdateTermClient& operator=(const SimUpdateTermClient&) = delete;

  // The terminal's own end of the connection, host order.
  uint32_t localAddress() const { return localAddress_; }
  uint16_t localPort() const { return localPort_; }

  // Returns the bytes of a request "<method> TLX/1.0" with `headers` in the order given.
  static std::string requestText(const std::string& method, const Headers& headers);

  // Send a LOGIN with CSeq, Id, Type and Ver, an ONLINE with a CSeq, or any bytes. False
  // when the connection fails.
  bool login(const std::string& cseq, const std::string& id, const std::string& type,
             const std::string& version);
  bool online(const std::string& cseq);
  bool send(std::string_view bytes) { return peer_->send(bytes); }

  // Waits for the next complete message; false on timeout or close.
  bool receive(SimTlxMessage* out, int timeoutMs = 10000) { return peer_->receive(out, timeoutMs); }
  // Waits until at least `count` bytes are in and returns every byte received so far.
  std::string receiveRaw(size_t count, int timeoutMs = 10000) {
    return peer_->receiveRaw(count, timeoutMs);
  }
  // Answers a host request with "TLX/1.0 200 OK" and its CSeq.
  bool replyOk(const std::string& cseq);

  // Reads until the host closes; returns the complete messages that came meanwhile, or -1
  // on timeout.
  int countUntilClosed(int timeoutMs = 10000) { return peer_->countUntilClosed(timeoutMs); }
  // An orderly close, or a reset.
  void close() { peer_->close(); }
  void abort() { peer_->abort(); }

 private:
  SimUpdateTermClient(int fd, uint32_t localAddress, uint16_t localPort)
      : peer_(std::make_unique<SimTlxPeer>(fd)), localAddress_(localAddress), localPort_(localPort) {}

  std::unique_ptr<SimTlxPeer> peer_;
  uint32_t localAddress_;
  uint16_t localPort_;
};

#endif  // MERVANE_TESTS_SUPPORT_SIMUPDATETERMCLIENT_H_
