// The cascade service's listener: each accepted sub-server gets a QXCascadeServiceSession
// registered in the sub-server table; a session that cannot register is deleted and the
// connection refused. Accepting runs on the event thread.
#ifndef MERVANE_CORE_QXCASCADESERVICELISTENERSOCKET_H_
#define MERVANE_CORE_QXCASCADESERVICELISTENERSOCKET_H_

#include "Mervane/Core/QXCtrlListenerSocket.h"

class QXCtrlFamily;

class QXCascadeServiceListenerSocket : public QXCtrlListenerSocket {
 public:
  static constexpr uint32_t kTableBuckets = 1193;

  // The cascade service: the sub-server table, its listener and settings.
  static QXCtrlFamily& family();

  explicit QXCascadeServiceListenerSocket(QXCtrlFamily* family);

  // Returns a new registered session with its socket in *outSocket, or null.
  Task* GetSessionTask(TCPSocket** outSocket) override;
};

#endif  // MERVANE_CORE_QXCASCADESERVICELISTENERSOCKET_H_
