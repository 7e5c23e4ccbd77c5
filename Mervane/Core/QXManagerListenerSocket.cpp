/*
 * Serves as the manager family's listener. family() makes the process-wide manager family on first
 * call, and each accepted console gets a QXManagerSession. A failed allocation is logged at
 * critical level, and null is returned with *outSocket cleared.
 */
#include "Mervane/Core/QXManagerListenerSocket.h"

#include <new>

#include "Mervane/Core/QXCtrlFamily.h"
#include "Mervane/Core/QXManagerSession.h"
#include "Mervane/Core/TLXLogger.h"

QXCtrlFamily& QXManagerListenerSocket::family() {
  return familyOf<QXManagerListenerSocket>(kTableBuckets);
}

QXManagerListenerSocket::QXManagerListenerSocket(QXCtrlFamily* family)
    : QXCtrlListenerSocket(family) {
  SetName("QXManagerListenerSocket");
}

Task* QXManagerListenerSocket::GetSessionTask(TCPSocket** outSocket) {
  auto* session = new (std::nothrow) QXManagerSession(ctrlFamily());
  if (session == nullptr) {
    TLX_LOG(TLXLogger::kCrit, "QXManagerListenerSocket::GetSessionTask",
            "nomem: QXManagerListenerSocket::GetSessionTask\r\n");
    *outSocket = nullptr;
    return nullptr;
  }
  *outSocket = session->getSocket();
  return session;
}
