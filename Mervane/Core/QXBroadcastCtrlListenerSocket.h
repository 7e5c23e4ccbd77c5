// The listener of the broadcast consoles: each accepted connection gets a
// QXBroadcastTermCtrlSession on the family's table. Accepting runs on the event thread.
#ifndef MERVANE_CORE_QXBROADCASTCTRLLISTENERSOCKET_H_
#define MERVANE_CORE_QXBROADCASTCTRLLISTENERSOCKET_H_

#include "Mervane/Core/QXCtrlListenerSocket.h"

class QXCtrlFamily;

class QXBroadcastCtrlListenerSocket : public QXCtrlListenerSocket {
 public:
  static constexpr uint32_t kTableBuckets = 16;

  // The family: its table, listener and settings, made on first use and never destroyed.
  static QXCtrlFamily& family();

  explicit QXBroadcastCtrlListenerSocket(QXCtrlFamily* family);

  // Returns a new session with its socket in *outSocket, or null when none can be made.
  Task* GetSessionTask(TCPSocket** outSocket) override;
};

#endif  // MERVANE_CORE_QXBROADCASTCTRLLISTENERSOCKET_H_
