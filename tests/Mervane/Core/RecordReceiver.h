// The recorder's end of the mixed recording stream in filter tests: a plain loopback UDP
// socket, apart from the runtime's socket classes.
#ifndef MERVANE_TESTS_CORE_RECORDRECEIVER_H_
#define MERVANE_TESTS_CORE_RECORDRECEIVER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/LoopbackPeer.h"

struct RecordDatagram {
  std::string bytes;
  uint16_t fromPort = 0;
};

class RecordReceiver {
 public:
  RecordReceiver();
  RecordReceiver(const RecordReceiver&) = delete;
  RecordReceiver& operator=(const RecordReceiver&) = delete;

  uint16_t port() const { return port_; }

  // Waits up to `timeoutMs` for the next datagram; nothing on time-out.
  std::optional<RecordDatagram> next(int timeoutMs = 20000);

  // Sends a marker datagram to itself; isMarker recognises it. Safe while another thread
  // waits in next().
  void sendMarker();
  bool isMarker(const RecordDatagram& datagram) const;

  // Sends a marker to itself and returns every datagram that arrived before it: what was
  // sent to it so far and not taken yet.
  std::vector<RecordDatagram> drainToMarker();

 private:
  PeerSocket socket_;
  uint16_t port_ = 0;
};

// Returns the 12 zero header bytes followed by the bytes of `samples`.
std::string RecordPacket(const std::vector<int16_t>& samples);

#endif  // MERVANE_TESTS_CORE_RECORDRECEIVER_H_
