// The broadcast interface's listener: each accepted broadcast client gets a
// QXBroadcastInterfaceSession, registered under its handle in the broadcast-client table.
// Accepting runs on the event thread. The talk build has no broadcast interface.
#ifndef MERVANE_CORE_QXBROADCASTINTERFACELISTENERSOCKET_H_
#define MERVANE_CORE_QXBROADCASTINTERFACELISTENERSOCKET_H_

#if !MERVANE_TALK_BUILD

#include "Mervane/Core/QXCtrlListenerSocket.h"

class QXCtrlFamily;

class QXBroadcastInterfaceListenerSocket : public QXCtrlListenerSocket {
 public:
  static constexpr uint32_t kTableBuckets = 1193;

  // The broadcast interface: the broadcast-client table, its listener and settings.
  static QXCtrlFamily& family();

  explicit QXBroadcastInterfaceListenerSocket(QXCtrlFamily* family);

  // Returns a new session with its socket in *outSocket, or null when none can be made.
  Task* GetSessionTask(TCPSocket** outSocket) override;
};

#endif  // !MERVANE_TALK_BUILD

#endif  // MERVANE_CORE_QXBROADCASTINTERFACELISTENERSOCKET_H_
