// The record service: a TCP listener on which recording clients connect, each getting a
// QXRecordClientSession. At most one listener exists, held from start to stop; sessions it
// made outlive the stop and end with their connections. Talk build only; its flat entries
// are in TLXRecordServiceInterface.h.
//
// Accepting runs on the event thread; the kill that ends the listener on a task thread. The
// entries may be called from any thread.
#ifndef MERVANE_CORE_QXRECORDSERVICELISTENER_H_
#define MERVANE_CORE_QXRECORDSERVICELISTENER_H_

#include <cstdint>

#include "Mervane/Core/QXCtrlListenerSocket.h"
#include "Mervane/Core/TLXRecordServiceInterface.h"

class QXRecordServiceListener : public QXCtrlListenerSocket {
 public:
  // Holds the listener between start and stop; recording clients have a table of their
  // own (QXRecordClientTable), so the service's table stays empty.
  static QXCtrlFamily& service();

  explicit QXRecordServiceListener(QXCtrlFamily* service);

  // Returns a new recording client's session with its socket in *outSocket, or null when
  // none can be made.
  Task* GetSessionTask(TCPSocket** outSocket) override;
};

#endif  // MERVANE_CORE_QXRECORDSERVICELISTENER_H_
