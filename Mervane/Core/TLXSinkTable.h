// A stand-alone table of terminal destinations added by address and port (not by join
// datagram) for one UDP socket; one call sends a packet to all of them. It owns its sinks.
//
// Additions are serialised by the demultiplexer's mutex; sendToAll and destruction take no
// lock, so the owner keeps them apart from additions (one thread, or its own lock).
#ifndef MERVANE_CORE_TLXSINKTABLE_H_
#define MERVANE_CORE_TLXSINKTABLE_H_

#include <cstdint>

#include "Mervane/Core/GenericSink.h"
#include "Mervane/Core/TLXGroupSink.h"
#include "runtime/UDPDemuxer.h"

class UDPSocket;

class TLXSinkTable : public UDPDemuxer {
 public:
  static constexpr int kAdded = 0;
  static constexpr int kTaken = 1;     // the address and port are in the table already
  static constexpr int kBadText = -1;  // not a dotted IPv4 address

  // Sinks of this table send through `socket` (not owned; it must have a demultiplexer).
  explicit TLXSinkTable(UDPSocket* socket);
  TLXSinkTable(const TLXSinkTable&) = delete;
  TLXSinkTable& operator=(const TLXSinkTable&) = delete;
  // Deletes every sink (each logs its removal line).
  ~TLXSinkTable();

  // Adds a sink for the dotted IPv4 `address` text and `port`: kAdded, kTaken or kBadText.
  int addSink(const char* address, uint16_t port);
  // Adds a sink for `address`:`port` (host order): kAdded or kTaken.
  int addSink(uint32_t address, uint16_t port);
  // Returns the sink of `address`:`port`, or null.
  GenericSink* findSink(uint32_t address, uint16_t port);
  // Sends the packet to every sink (an unreachable one sends nothing); 0.
  int sendToAll(const char* packet, uint32_t length);

 private:
  TLXGroupSink fGroupSink;  // over the socket's own demultiplexer; not used for sending
  UDPSocket* fSocket;
  UDPDemuxerIterator fIterator;
};

#endif  // MERVANE_CORE_TLXSINKTABLE_H_
