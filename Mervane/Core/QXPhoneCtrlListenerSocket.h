// The listener of the telephone gateways: each accepted connection gets a QXPhoneTermCtrlSession
// on the family's table. Accepting runs on the event thread.
#ifndef MERVANE_CORE_QXPHONECTRLLISTENERSOCKET_H_
#define MERVANE_CORE_QXPHONECTRLLISTENERSOCKET_H_

#include "Mervane/Core/QXCtrlListenerSocket.h"

#if !MERVANE_TALK_BUILD

class QXCtrlFamily;

class QXPhoneCtrlListenerSocket : public QXCtrlListenerSocket {
 public:
  static constexpr uint32_t kTableBuckets = 31;

  // The family: its table, listener and settings, made on first use and never destroyed.
  static QXCtrlFamily& family();

  explicit QXPhoneCtrlListenerSocket(QXCtrlFamily* family);

  // Returns a new session with its socket in *outSocket, or null when none can be made.
  Task* GetSessionTask(TCPSocket** outSocket) override;
};

#endif  // !MERVANE_TALK_BUILD

#endif  // MERVANE_CORE_QXPHONECTRLLISTENERSOCKET_H_
