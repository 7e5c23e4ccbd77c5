// The listener of the terminal-control family: each accepted connection gets a
// QXTermCtrlSession on the family's table. Accepting runs on the event thread.
#ifndef MERVANE_CORE_QXTERMCTRLLISTENERSOCKET_H_
#define MERVANE_CORE_QXTERMCTRLLISTENERSOCKET_H_

#include "Mervane/Core/QXCtrlListenerSocket.h"

class QXCtrlFamily;

class QXTermCtrlListenerSocket : public QXCtrlListenerSocket {
 public:
  static constexpr uint32_t kTableBuckets = 256;

  // The terminal-control family: its table, listener and settings.
  static QXCtrlFamily& family();

  explicit QXTermCtrlListenerSocket(QXCtrlFamily* family);

  // Returns a new session with its socket in *outSocket, or null when none can be made.
  Task* GetSessionTask(TCPSocket** outSocket) override;
};

#endif  // MERVANE_CORE_QXTERMCTRLLISTENERSOCKET_H_
