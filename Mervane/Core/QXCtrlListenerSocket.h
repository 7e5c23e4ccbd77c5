// The base of every terminal-control family's listener: a TCP listener that tells its
// family when its socket is closed, so that the family's stop can wait for it. Subclasses
// make their family's session for each accepted connection (GetSessionTask).
//
// Accepting runs on the event thread; the kill that ends it runs on a task thread.
#ifndef MERVANE_CORE_QXCTRLLISTENERSOCKET_H_
#define MERVANE_CORE_QXCTRLLISTENERSOCKET_H_

#include <cstdint>
#include <new>

#include "Mervane/Core/QXCtrlFamily.h"
#include "runtime/TCPListenerSocket.h"

class QXCtrlListenerSocket : public TCPListenerSocket {
 public:
  explicit QXCtrlListenerSocket(QXCtrlFamily* family) : family_(family) {}

  // As the listener's run; after a kill has closed the socket, tells the family.
  int64_t Run() override;

 protected:
  // The family whose listener is a `Listener`, with a table of `tableBuckets` buckets: made on
  // first use and never destroyed, as sessions on any thread use the table until the process
  // ends.
  template <class Listener>
  static QXCtrlFamily& familyOf(uint32_t tableBuckets) {
    static QXCtrlFamily* const instance =
        new QXCtrlFamily(tableBuckets, [](QXCtrlFamily* family) -> QXCtrlListenerSocket* {
          return new Listener(family);
        });
    return *instance;
  }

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
