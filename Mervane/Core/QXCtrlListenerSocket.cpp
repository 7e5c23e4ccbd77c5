#include "Mervane/Core/QXCtrlListenerSocket.h"

#include "Mervane/Core/QXCtrlFamily.h"

int64_t QXCtrlListenerSocket::Run() {
  const int64_t result = TCPListenerSocket::Run();
  // A negative result means the kill closed the socket and the task is about to be deleted.
  if (result < 0) family_->listenerClosed();
  return result;
}
