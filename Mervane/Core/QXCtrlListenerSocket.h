// The base of every terminal-control family's listener: a TCP listener that tells its
// family when its socket is closed, so that the family's stop can wait for it. Subclasses
// make their family's session for each accepted connection (GetSessionTask).
//
// Accepting runs on the event thread; the kill that ends it runs on a task thread.
#ifndef MERVANE_CORE_QXCTRLLISTENERSOCKET_H_
#define MERVANE_CORE_QXCTRLLISTENERSOCKET_H_

#include <new>

#include "runtime/TCPListenerSocket.h"

class QXCtrlFamily;

class QXCtrlListenerSocket : public TCPListenerSocket {
 public:
  explicit QXCtrlListenerSocket(QXCtrlFamily* family) : family_(family) {}

  // As the listener's run; after a kill has closed the socket, tells the family.
  int64_t Run() override;

 protected:
  QXCtrlFamily* ctrlFamily() const { return family_; }
  // A new `Session` of the family with its socket in *outSocket, or null (and *outSocket
  // null) when none can be made.
  template <class Session>
  Task* newSession(TCPSocket** outSocket) {
    auto* session = new (std::nothrow) Session(family_);
    *outSocket = session != nullptr ? session->getSocket() : nullptr;
    return session;
  }

 private:
  QXCtrlFamily* const family_;
};

#endif  // MERVANE_CORE_QXCTRLLISTENERSOCKET_H_
