/*
 * Keeps a TCP stream's descriptor together with its remote address, local address and
 * bound/connected state. Set adopts an accepted descriptor or, given -1, clears the state. Connect
 * starts an outgoing connect. TakeOver moves another socket's connection and event registration
 * here through Set. The remote address text is formatted only when first asked for.
 */
#include "runtime/TCPSocket.h"

#include <sys/socket.h>

#include "runtime/OS.h"
#include "runtime/OSAssert.h"
#include "runtime/SocketUtils.h"

TCPSocket::TCPSocket(Task* task, uint32_t flags)
    : Socket(task, flags), fRemoteStr(fRemoteBuffer, sizeof(fRemoteBuffer)) {}

void TCPSocket::Set(int socket, const sockaddr_in* remote) {
  if (remote != nullptr) fRemoteAddr = *remote;
  fFileDesc = socket;
  // -1 resets every state flag and leaves the remote address as it was when `remote` is null.
  if (socket == -1) {
    fState = 0;
    return;
  }
  socklen_t len = sizeof(fLocalAddr);
  int result = getsockname(socket, reinterpret_cast<sockaddr*>(&fLocalAddr), &len);
  OS_ASSERTV(result == 0, OS::LastError());
  fState |= kBound | kConnected;
}

OS_Error TCPSocket::Connect(uint32_t address, uint16_t port) {
  fRemoteAddr = sockaddr_in{};
  fRemoteAddr.sin_family = AF_INET;
  fRemoteAddr.sin_port = htons(port);
  fRemoteAddr.sin_addr.s_addr = htonl(address);
  int result = connect(fFileDesc, reinterpret_cast<sockaddr*>(&fRemoteAddr),
                       sizeof(fRemoteAddr));
  fState |= kConnected;
  if (result == 0) return kOSNoErr;

  OS_Error err = OS::LastError();
  // A connect under way is not a failure: callers wait for it as for a would-block.
  if (err == kOSInProgress) err = kOSWouldBlock;
  // Only a connect still under way keeps the remote address; any other failure forgets it.
  if (err != kOSWouldBlock) fRemoteAddr = sockaddr_in{};
  return err;
}

StrPtrLen* TCPSocket::GetRemoteAddressString() {
  // The length starts equal to the buffer size, so the address is formatted on the first call
  // only.
  if (fRemoteStr.Len == sizeof(fRemoteBuffer)) {
    SocketUtils::AddressToString(fRemoteAddr.sin_addr.s_addr, &fRemoteStr);
  }
  return &fRemoteStr;
}

void TCPSocket::TakeOver(TCPSocket& other) {
  OS_ASSERT(fFileDesc == -1);
  if (fFileDesc != -1) return;
  sockaddr_in remote = other.fRemoteAddr;
  // `other` is cleared only after this socket holds its descriptor and address.
  Set(other.fFileDesc, &remote);
  other.Set(-1, nullptr);
  EventContext::TakeOver(other);
}
