// The record service: a TCP listener on which recording clients connect, each getting a
// QXRecordClientSession, and the two flat entries that start and stop it. At most one
// listener exists, held from start to stop; sessions it made outlive the stop and end with
// their connections. Talk build only.
//
// Accepting runs on the event thread; the kill that ends the listener on a task thread. The
// entries may be called from any thread.
#ifndef MERVANE_CORE_QXRECORDSERVICELISTENER_H_
#define MERVANE_CORE_QXRECORDSERVICELISTENER_H_

#include <cstdint>

#include "Mervane/Core/QXCtrlListenerSocket.h"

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

extern "C" {

// Listens for recording clients on any address and TCP `port`. Returns 0; -6 while the
// service is started (also after a failed start, until the stop); or the socket layer's
// error (1004: port in use).
int tlx_startRecordService(uint16_t port);
// Ends the listener, returning once its socket is closed. Always 0.
int tlx_stopRecordService(void);

}  // extern "C"

#endif  // MERVANE_CORE_QXRECORDSERVICELISTENER_H_
