// The manager family's listener: each accepted management console gets a QXManagerSession,
// registered under its handle in the manager table. Accepting runs on the event thread.
#ifndef MERVANE_CORE_QXMANAGERLISTENERSOCKET_H_
#define MERVANE_CORE_QXMANAGERLISTENERSOCKET_H_

#include "Mervane/Core/QXCtrlListenerSocket.h"

class QXCtrlFamily;

class QXManagerListenerSocket : public QXCtrlListenerSocket {
 public:
  static constexpr uint32_t kTableBuckets = 4;

  // The manager family: the manager table, its listener and settings.
  static QXCtrlFamily& family();

  explicit QXManagerListenerSocket(QXCtrlFamily* family);

  // Returns a new session with its socket in *outSocket, or null when none can be made.
  Task* GetSessionTask(TCPSocket** outSocket) override;
};

#endif  // MERVANE_CORE_QXMANAGERLISTENERSOCKET_H_
