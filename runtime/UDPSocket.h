// A datagram socket, optionally with a demultiplexer of its remote peers. Used on the
// thread of its owning task (see Socket).
#ifndef MERVANE_RUNTIME_UDPSOCKET_H_
#define MERVANE_RUNTIME_UDPSOCKET_H_

#include <cstdint>
#include <memory>

#include "runtime/Socket.h"
#include "runtime/UDPDemuxer.h"

class UDPSocket : public Socket {
 public:
  // With kWantsDemuxer in `flags` the socket owns a UDPDemuxer.
  UDPSocket(Task* task, uint32_t flags);

  // Opens the datagram socket.
  OS_Error Open() { return Socket::Open(SOCK_DGRAM); }

  // Returns the demultiplexer, or null when the socket has none.
  UDPDemuxer* GetDemuxer() { return fDemuxer.get(); }

  // Sends one datagram to `address`:`port` (host order).
  OS_Error SendTo(uint32_t address, uint16_t port, const char* buf, uint32_t len);

  // Receives one datagram into `buf`; `outLen` gets its length. A datagram longer than
  // `len` is dropped with 1002. The sender of the last datagram received (host order) is
  // written in every case.
  OS_Error ReceiveFrom(uint32_t* outAddress, uint16_t* outPort, char* buf, uint32_t len,
                       uint32_t* outLen);

  // Adds or drops membership of `group` (host order) on the interface of the bound
  // address (any when unbound).
  OS_Error JoinMulticast(uint32_t group);
  OS_Error LeaveMulticast(uint32_t group);

  // Sets the multicast time-to-live.
  OS_Error SetTtl(uint8_t ttl);
  // Sets the multicast interface option to the 4 bytes of `value` as they are.
  OS_Error SetMulticastInterface(uint32_t value);

 private:
  OS_Error ChangeMembership(int option, uint32_t group);

  std::unique_ptr<UDPDemuxer> fDemuxer;
  sockaddr_in fMsgAddr{};  // sender of the last datagram
};

#endif  // MERVANE_RUNTIME_UDPSOCKET_H_
