#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/SimOlderControlDialect.h"

// A simulated terminal's UDP endpoint on a loopback address and an ephemeral port, with a
// small reader of TLX/1.0 control requests of its own. Driven by one test thread.
class SimControlTerminal {
 public:
  struct Datagram {
    std::vector<uint8_t> bytes;
    sockaddr_in from;
    std::string text() const { return std::string(bytes.begin(), bytes.end()); }
  };

  // Binds `address` (dotted, within 127.0.0.0/8) on an ephemeral port.
  explicit SimControlTerminal(const char* address = "127.0.0.1");
  ~SimControlTerminal();
  SimControlTerminal(const SimControlTerminal&) = delete;
  SimControlTerminal& operator=(const SimControlTerminal&) = delete;

  bool ok() const { return fd_ >= 0; }
  uint16_t port() const { return port_; }
  // The bound address in host order.
  uint32_t address() const { return address_; }

  // Waits for one datagram; nothing within the timeout gives an empty result.
  std::optional<Datagram> receive(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Sends a datagram to `to` (a loopback peer).
  bool send(const void* data, size_t length, const sockaddr_in& to);
  bool send(const std::string& text, const sockaddr_in& to) { return send(text.data(), text.size(), to); }

  // Older dialect: waits for one request, reads it with the older dialect's reader and, when
  // it came, answers "TLX/1.0 <status> OK" (or "Error" for 400) with its CSeq and `headers`.
  // Returns the request read; nothing when none came in time.
  std::optional<SimOlderControlDialect::Request> answerOlder(
      int status, const std::vector<SimOlderControlDialect::Header>& headers = {},
      std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Returns the value of the request's "CSeq:" header, or -1.
  static int cseqOf(const std::string& request);

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  uint32_t address_ = 0;
};
