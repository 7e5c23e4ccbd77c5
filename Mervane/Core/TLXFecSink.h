// Stamps each outgoing media packet with the 12-byte error-correction header, folds it into
// the five XOR parity packets of its group of ten, and sends it to every sink of the socket
// through its own group sink. Sending is a resumable state machine: a packet the group sink
// could not take yet is sent again by the next call with the same packet, without stamping
// or folding it twice. Parity packets are built for every group and, only when asked for,
// sent after the group's tenth data packet.
//
// Used on the owning session's task thread, under the session mutex.
#ifndef MERVANE_CORE_TLXFECSINK_H_
#define MERVANE_CORE_TLXFECSINK_H_

#include <cstdint>

#include "Mervane/Core/TLXFecCode.h"
#include "Mervane/Core/TLXGroupSink.h"

class UDPSocket;

class TLXFecSink {
 public:
  // Results of send.
  static constexpr int kSent = 1;
  static constexpr int kNotYet = 0;    // call again with the same packet
  static constexpr int kRefused = -1;  // shorter than the header: nothing sent

  explicit TLXFecSink(UDPSocket* socket);
  TLXFecSink(const TLXFecSink&) = delete;
  TLXFecSink& operator=(const TLXFecSink&) = delete;
  virtual ~TLXFecSink() = default;

  // Sends `packet` (`length` bytes, its first 12 reserved for the header, which this
  // writes). A packet over TLXFec::kMaxDataSize goes out with its header but outside the
  // parity.
  int send(char* packet, uint32_t length);

  // Whether the five parity packets go out after each tenth data packet; off by default.
  void setSendParity(bool on) { fSendParity = on; }

  uint16_t sequence() const { return fSequence; }
  uint16_t streamOffset() const { return fStreamOffset; }
  // The parity packet `p` of the current group as it would be sent (network order).
  const uint8_t* parity(uint32_t p) const { return fParity[p]; }

 protected:
  // Hands one packet to every sink; false when it could not go out yet. Tests replace it.
  virtual bool deliver(const char* packet, uint32_t length);

 private:
  enum State : uint16_t { kStamp = 0, kFold = 1, kSendData = 2, kFinish = 3 };

  void stamp(uint8_t* packet, uint32_t length);
  void fold(const uint8_t* packet, uint32_t length);
  // Sends the parities still due for this group; false when one could not go out yet.
  bool sendParities();

  TLXGroupSink fGroupSink;
  uint16_t fSequence = 0;
  uint8_t fParity[TLXFec::kTransMatrixCol][TLXFec::kParitySize] = {};
  uint16_t fIndex = 0;
  uint16_t fState = kStamp;
  uint16_t fStreamOffset = 0;
  bool fSendParity = false;
  uint32_t fParitiesSent = 0;
};

#endif  // MERVANE_CORE_TLXFECSINK_H_
