#include "Mervane/Core/QXCtrlListenerSocket.h"

#include "runtime/Task.h"

int64_t QXCtrlListenerSocket::Run() {
  std::lock_guard<std::mutex> lock(runMutex_);
  return TCPListenerSocket::Run();
}

void QXCtrlListenerSocket::closeAndKill() {
  std::lock_guard<std::mutex> lock(runMutex_);
  // Waits for a dispatch on the event thread; after this no event reaches the listener.
  Close();
  // Given under the lock, so that the run it starts takes the kill with its first events.
  Signal(TaskEvent::Kill);
}
