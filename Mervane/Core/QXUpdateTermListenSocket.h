// The listener of the update-terminal port: each accepted connection gets its own
// QXUpdateTermSession. The host opens it (OpenAndListen) and arms it for read; accepting
// runs on the event thread (see TCPListenerSocket).
#ifndef MERVANE_CORE_QXUPDATETERMLISTENSOCKET_H_
#define MERVANE_CORE_QXUPDATETERMLISTENSOCKET_H_

#include <cstdint>

#include "Mervane/Core/QXClientSession.h"
#include "runtime/TCPListenerSocket.h"

class QXUpdateTermListenSocket : public TCPListenerSocket {
 public:
  // Sessions it creates end after `sessionTimeoutMs` without a complete message.
  explicit QXUpdateTermListenSocket(
      int64_t sessionTimeoutMs = QXClientSession::kDefaultTimeoutMs);

  // Returns a new session with its socket in *outSocket, or null when none can be made.
  Task* GetSessionTask(TCPSocket** outSocket) override;

 private:
  const int64_t sessionTimeoutMs_;
};

#endif  // MERVANE_CORE_QXUPDATETERMLISTENSOCKET_H_
