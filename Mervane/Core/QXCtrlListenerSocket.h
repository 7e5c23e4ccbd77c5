// The base of every terminal-control family's listener: a TCP listener whose socket its
// family's stop can close on the host's thread, so that the port is free when the stop
// returns, even once no task thread is left to run the listener. Subclasses make their
// family's session for each accepted connection (GetSessionTask).
//
// Accepting runs on the event thread (or on a task thread after a pause); closeAndKill on
// the host's thread; the kill that deletes the listener on a task thread.
#ifndef MERVANE_CORE_QXCTRLLISTENERSOCKET_H_
#define MERVANE_CORE_QXCTRLLISTENERSOCKET_H_

#include <cstdint>
#include <mutex>
#include <new>

#include "Mervane/Core/QXCtrlFamily.h"
#include "runtime/TCPListenerSocket.h"

class QXCtrlListenerSocket : public TCPListenerSocket {
 public:
  explicit QXCtrlListenerSocket(QXCtrlFamily* family) : family_(family) {}

  // As the listener's run, never at the same time as closeAndKill.
  int64_t Run() override;

  // Closes the socket on the caller's thread and signals the listener's task to delete it;
  // the caller must not use the listener afterwards. Once the runtime has stopped the
  // signal queues nothing and the closed listener stays, as every task then does.
  void closeAndKill();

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
  // Held by each run and by closeAndKill: a run after a pause accepts on the socket.
  std::mutex runMutex_;
};

#endif  // MERVANE_CORE_QXCTRLLISTENERSOCKET_H_
