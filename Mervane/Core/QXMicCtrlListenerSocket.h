// The listener of the paging microphones: each accepted connection gets a QXMicTermCtrlSession
// on the family's table. Accepting runs on the event thread.
#ifndef MERVANE_CORE_QXMICCTRLLISTENERSOCKET_H_
#define MERVANE_CORE_QXMICCTRLLISTENERSOCKET_H_

#include "Mervane/Core/QXCtrlListenerSocket.h"

class QXCtrlFamily;

class QXMicCtrlListenerSocket : public QXCtrlListenerSocket {
 public:
  static constexpr uint32_t kTableBuckets = 16;

  // The family: its table, listener and settings, made on first use and never destroyed.
  static QXCtrlFamily& family();

  explicit QXMicCtrlListenerSocket(QXCtrlFamily* family);

  // Returns a new session with its socket in *outSocket, or null when none can be made.
  Task* GetSessionTask(TCPSocket** outSocket) override;
};

#endif  // MERVANE_CORE_QXMICCTRLLISTENERSOCKET_H_
