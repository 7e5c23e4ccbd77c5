#include "Mervane/Core/QXManagerListenerSocket.h"

#include <new>

#include "Mervane/Core/QXCtrlFamily.h"
#include "Mervane/Core/QXManagerSession.h"
#include "Mervane/Core/TLXLogger.h"

namespace {

QXCtrlListenerSocket* makeListener(QXCtrlFamily* family) {
  return new QXManagerListenerSocket(family);
}

}  // namespace

QXCtrlFamily& QXManagerListenerSocket::family() {
  // Sessions on any thread use the table until the process ends: never destroyed.
  static QXCtrlFamily* const instance = new QXCtrlFamily(kTableBuckets, &makeListener);
  return *instance;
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
