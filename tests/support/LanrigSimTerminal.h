#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A simulated network-settings terminal for tests: answers the frame dialect on one UDP
// socket and the text dialect on one or more others (same port, one per address), over
// loopback. It reads and writes the bytes with its own small coder, so that a mistake in
// the tool's coder cannot pass unnoticed. Serves on a thread of its own; every public
// operation may be called from any thread.
class LanrigSimTerminal {
 public:
  using Ip = std::array<uint8_t, 4>;

  struct Settings {
    uint16_t devType = 5;
    std::array<uint8_t, 6> mac{0x00, 0xE0, 0x12, 0x34, 0x56, 0x78};
    Ip ip{127, 0, 0, 1};
    Ip mask{255, 0, 0, 0};
    Ip gateway{127, 0, 0, 254};
    Ip server{127, 0, 0, 100};
    Ip dns{127, 0, 0, 53};
    uint16_t number = 7;
    uint16_t idWord = 0x1234;
    uint16_t port = 8901;
    uint8_t flags = 0;
    std::string domain = "pa.example";
  };

  enum class Kind { QueryInfo, QueryDomain, SetDomain, SetParams, ReadIp, SetupMac, SetupIP4, Other };

  struct Datagram {
    Kind kind;
    std::string bytes;
    int socket;  // 0 the frame socket, 1.. the text sockets in the order of their addresses
    std::string from;
    std::chrono::steady_clock::time_point at;
    bool broadcast;  // came in through the broadcast socket
  };

  // Where the terminal listens. Port 0 picks an ephemeral port. With a broadcast address,
  // a further frame socket bound to it takes broadcasts, and every frame socket shares its
  // address, so that several terminals can serve one frame port.
  struct Binding {
    std::string frameAddress;
    std::vector<std::string> textAddresses;
    uint16_t framePort = 0;
    uint16_t textPort = 0;
    std::string broadcastAddress;  // empty: no broadcasts
  };

  explicit LanrigSimTerminal(const Settings& settings);
  ~LanrigSimTerminal();
  LanrigSimTerminal(const LanrigSimTerminal&) = delete;
  LanrigSimTerminal& operator=(const LanrigSimTerminal&) = delete;

  // Binds the frame socket at frameAddress and one text socket per text address (all on
  // one ephemeral port) and starts serving; returns false when a bind fails.
  bool Start(const std::string& frameAddress, const std::vector<std::string>& textAddresses);

  // Binds as `binding` says and starts serving; returns false when a bind fails.
  bool Start(const Binding& binding);

  uint16_t FramePort() const { return framePort_; }
  uint16_t TextPort() const { return textPort_; }

  // Leaves the next `count` datagrams of `kind` unanswered.
  void DropNext(Kind kind, int count);

  // Returns every datagram received so far, in order.
  std::vector<Datagram> Received() const;

  // Returns the datagrams of one kind received so far.
  std::vector<Datagram> ReceivedOf(Kind kind) const;

  // Returns the settings as the commands left them.
  Settings Current() const;

  // Returns the MAC that the last SetupMac wrote, or an empty array.
  std::array<uint8_t, 6> SetupMacBytes() const;

 private:
  void Serve();
  void Handle(size_t pollIndex, const std::string& data, const struct sockaddr_in& from);
  std::string Answer(Kind kind, const std::string& data);
  bool ShouldDrop(Kind kind);

  mutable std::mutex mutex_;
  Settings settings_;
  std::array<uint8_t, 6> setupMac_{};
  std::vector<Datagram> received_;
  std::map<Kind, int> drops_;
  std::vector<int> sockets_;  // frame, text..., then the broadcast socket if any
  int broadcastFd_ = -1;
  uint16_t framePort_ = 0;
  uint16_t textPort_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
