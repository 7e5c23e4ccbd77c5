// A connected TCP stream with its remote address. Used on the thread of its owning task
// (see Socket); a listener fills an accepted one on the event thread before arming it.
#ifndef MERVANE_RUNTIME_TCPSOCKET_H_
#define MERVANE_RUNTIME_TCPSOCKET_H_

#include <cstdint>

#include "runtime/Socket.h"

class TCPSocket : public Socket {
 public:
  TCPSocket(Task* task, uint32_t flags);

  // Opens the stream socket.
  OS_Error Open() { return Socket::Open(SOCK_STREAM); }

  // Adopts `socket` connected to `remote`: reads the local address back and marks the
  // socket bound and connected. -1 clears the state instead.
  void Set(int socket, const sockaddr_in* remote);

  // Starts a connect to `address`:`port` (host order) and marks the socket connected.
  // A non-blocking connect under way returns 11; it has succeeded once the socket is
  // writable (arm with kEventWrite).
  OS_Error Connect(uint32_t address, uint16_t port);

  // Returns the remote address as dotted-decimal text.
  StrPtrLen* GetRemoteAddressString();
  // The remote address and port, host order.
  uint32_t GetRemoteAddr() const { return ntohl(fRemoteAddr.sin_addr.s_addr); }
  uint16_t GetRemotePort() const { return ntohs(fRemoteAddr.sin_port); }

  // Takes `other`'s connection and event registration; this socket must not be open.
  void TakeOver(TCPSocket& other);

 private:
  sockaddr_in fRemoteAddr{};
  char fRemoteBuffer[20] = {};
  StrPtrLen fRemoteStr;  // a length of 20: not formatted yet
};

#endif  // MERVANE_RUNTIME_TCPSOCKET_H_
