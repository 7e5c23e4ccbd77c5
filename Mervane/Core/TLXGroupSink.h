// Sends one packet to every sink filed in a UDP socket's demultiplexer, counting the bytes
// that went out. It owns nothing; the session that owns the socket holds its mutex around
// every walk, so no sink is deleted while a walk uses it.
#ifndef MERVANE_CORE_TLXGROUPSINK_H_
#define MERVANE_CORE_TLXGROUPSINK_H_

#include <cstdint>

#include "runtime/UDPDemuxer.h"

class GenericSink;
class UDPSocket;

class TLXGroupSink {
 public:
  // Walks `socket`'s demultiplexer table (the socket must have one).
  explicit TLXGroupSink(UDPSocket* socket);
  TLXGroupSink(const TLXGroupSink&) = delete;
  TLXGroupSink& operator=(const TLXGroupSink&) = delete;
  virtual ~TLXGroupSink() = default;

  // Sends to every sink and adds `length` to the sent-bytes count for each that took it.
  // Always true.
  bool sendToAllCounting(const char* packet, uint32_t length);
  // Sends to every sink. Always true.
  bool sendToAll(const char* packet, uint32_t length);
  // Sends to every sink but `except` (relaying one terminal's audio to the others).
  void sendExcept(const char* packet, uint32_t length, const GenericSink* except);

  uint32_t sentBytes() const { return fSentBytes; }
  UDPSocket* socket() const { return fSocket; }

 private:
  // Sends to every sink but `except`; returns how many took the packet.
  uint32_t walk(const char* packet, uint32_t length, const GenericSink* except);

  UDPSocket* fSocket;
  UDPDemuxerIterator fIterator;
  uint32_t fSentBytes = 0;
};

#endif  // MERVANE_CORE_TLXGROUPSINK_H_
