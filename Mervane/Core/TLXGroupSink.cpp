/*
 * Offers one packet to each sink in the socket demultiplexer's table, skipping an optional
 * excluded one, through a single member iterator. Only the counting send adds bytes, at length
 * times the sinks that accepted.
 */
#include "Mervane/Core/TLXGroupSink.h"

#include "Mervane/Core/GenericSink.h"
#include "runtime/UDPSocket.h"

TLXGroupSink::TLXGroupSink(UDPSocket* socket)
    : fSocket(socket), fIterator(socket->GetDemuxer()->GetTable()) {}

bool TLXGroupSink::sendToAllCounting(const char* packet, uint32_t length) {
  // Three sinks accepting 200 bytes add 600.
  fSentBytes += walk(packet, length, nullptr) * length;
  return true;
}

bool TLXGroupSink::sendToAll(const char* packet, uint32_t length) {
  walk(packet, length, nullptr);
  return true;
}

void TLXGroupSink::sendExcept(const char* packet, uint32_t length, const GenericSink* except) {
  walk(packet, length, except);
}

uint32_t TLXGroupSink::walk(const char* packet, uint32_t length, const GenericSink* except) {
  uint32_t sent = 0;
  for (fIterator.First(); !fIterator.IsAtEnd(); fIterator.Next()) {
    auto* sink = static_cast<GenericSink*>(fIterator.GetCurrent());
    if (sink != except && sink->send(packet, length)) sent++;
  }
  return sent;
}
