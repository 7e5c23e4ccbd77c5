/*
 * Keeps the destinations of one socket in the inherited demultiplexer table, keyed by host-order
 * address and port. The text form of addSink parses with inet_pton and hands over to the numeric
 * form, and sendToAll walks the table with the shared member iterator.
 */
#include "Mervane/Core/TLXSinkTable.h"

#include <arpa/inet.h>

TLXSinkTable::TLXSinkTable(UDPSocket* socket)
    : fGroupSink(socket), fSocket(socket), fIterator(GetTable()) {}

TLXSinkTable::~TLXSinkTable() {
  UDPDemuxerTable* table = GetTable();
  for (uint32_t i = 0; i < table->GetTableSize(); i++) {
    // Takes the bucket's first sink again after each removal, so the loop ends only once the
    // bucket is empty.
    while (UDPDemuxerTask* sink = table->GetBucket(i)) {
      RemoveTask(sink);
      delete sink;
    }
  }
}

int TLXSinkTable::addSink(const char* address, uint16_t port) {
  // Bad text must not turn into the broadcast address, as inet_addr would make it.
  in_addr parsed{};
  if (address == nullptr || inet_pton(AF_INET, address, &parsed) != 1) return kBadText;
  return addSink(ntohl(parsed.s_addr), port);
}

int TLXSinkTable::addSink(uint32_t address, uint16_t port) {
  auto* sink = new GenericSink(fSocket);
  // A refused addition deletes its new sink here, so the table holds only sinks it accepted.
  if (AddTask(address, port, sink) != 0) {
    delete sink;
    return kTaken;
  }
  return kAdded;
}

GenericSink* TLXSinkTable::findSink(uint32_t address, uint16_t port) {
  return static_cast<GenericSink*>(FindTask(address, port));
}

int TLXSinkTable::sendToAll(const char* packet, uint32_t length) {
  for (fIterator.First(); !fIterator.IsAtEnd(); fIterator.Next()) {
    static_cast<GenericSink*>(fIterator.GetCurrent())->send(packet, length);
  }
  return 0;
}
