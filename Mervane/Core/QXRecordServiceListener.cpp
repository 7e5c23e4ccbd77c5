/*
 * Wires the record service into the control family. service() gives the family this listener
 * belongs to, and each accepted connection becomes a new recording-client session. The flat C
 * entries start and stop that family on a port.
 */
#include "Mervane/Core/QXRecordServiceListener.h"

#include "Mervane/Core/QXCtrlFamily.h"
#include "Mervane/Core/QXRecordClientSession.h"

namespace {

// The service's own table is never used.
constexpr uint32_t kUnusedTableBuckets = 1;

}  // namespace

QXCtrlFamily& QXRecordServiceListener::service() {
  return familyOf<QXRecordServiceListener>(kUnusedTableBuckets);
}

QXRecordServiceListener::QXRecordServiceListener(QXCtrlFamily* service)
    : QXCtrlListenerSocket(service) {
  SetName("QXRecordServiceListener");
}

Task* QXRecordServiceListener::GetSessionTask(TCPSocket** outSocket) {
  return QXRecordClientSession::createSession(outSocket);
}

extern "C" {

// Both entries go through service(), so start and stop act on the same family.
int tlx_startRecordService(uint16_t port) { return QXRecordServiceListener::service().start(port); }

int tlx_stopRecordService(void) { return QXRecordServiceListener::service().stop(); }

}  // extern "C"
