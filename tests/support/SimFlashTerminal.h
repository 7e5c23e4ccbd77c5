#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/SimTlxMessage.h"
#include "support/SimTlxPeer.h"
#include "support/SimUpdateTerminal.h"

// A simulated terminal in boot mode as the update tool meets it: it logs in over TCP with
// TLX/1.0 (its own writer and reader), waits for UPDATE, pulls the firmware over UDP from
// 127.0.0.1 (see SimUpdateTerminal), sends end requests and counts the FINISH requests that
// come back. Its TCP connection and its UDP socket share one local address. Driven by one
// thread; blocking calls with time limits.
class SimFlashTerminal {
 public:
  SimFlashTerminal(uint32_t id, std::string type, std::string version);
  // A terminal whose connection and datagrams come from `localAddress` (host order,
  // 127.0.0.0/8), as several terminals on one host need.
  SimFlashTerminal(uint32_t id, std::string type, std::string version, uint32_t localAddress);
  ~SimFlashTerminal();
  SimFlashTerminal(const SimFlashTerminal&) = delete;
  SimFlashTerminal& operator=(const SimFlashTerminal&) = delete;

  uint32_t id() const { return id_; }
  // Logs in without a Type header from now on.
  void omitTypeHeader() { sendsType_ = false; }

  // Connects to 127.0.0.1:port, retrying until `limit` passes (the listener may not be
  // up yet). Returns false when no connection was made.
  bool connect(uint16_t port, std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Sends LOGIN with Id, Type and Ver and waits for the reply. Returns its start line
  // ("TLX/1.0 200 OK"), or "" when none came.
  std::string login(int timeoutMs = 10000);
  // Waits for the next request from the tool and answers it with 200. Returns false on
  // timeout or close.
  bool receiveRequest(SimTlxMessage* request, int timeoutMs = 30000);
  // Pulls the whole firmware from 127.0.0.1:dataPort and sends one end request. Returns
  // false when `limit` passes first.
  bool pull(uint16_t dataPort, std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Sends one more end request to 127.0.0.1:dataPort.
  bool sendEndRequest(uint16_t dataPort);
  // Waits for `count` FINISH requests (each answered with 200). Returns how many came.
  int waitForFinish(int count, int timeoutMs = 10000);
  // Closes the TCP connection.
  void disconnect();

  const std::vector<uint8_t>& firmware() const { return udp_.firmware(); }
  // Datagram requests sent during pulls, first sends and resends.
  uint32_t requests() const { return udp_.requests(); }
  uint32_t retries() const { return udp_.retries(); }

 private:
  const uint32_t id_;
  const std::string type_;
  const std::string version_;
  bool sendsType_ = true;
  const uint32_t localAddress_;
  std::unique_ptr<SimTlxPeer> tcp_;
  SimUpdateTerminal udp_;
  int cseq_ = 0;
};
