#include "Mervane/Core/QXCascadeServiceListenerSocket.h"

#include <new>

#include "Mervane/Core/QXCascadeServiceSession.h"
#include "Mervane/Core/QXCtrlFamily.h"

namespace {

QXCtrlListenerSocket* makeListener(QXCtrlFamily* family) {
  return new QXCascadeServiceListenerSocket(family);
}

}  // namespace

QXCtrlFamily& QXCascadeServiceListenerSocket::family() {
  // Sessions on any thread use the table until the process ends: never destroyed.
  static QXCtrlFamily* const instance = new QXCtrlFamily(kTableBuckets, &makeListener);
  return *instance;
}

QXCascadeServiceListenerSocket::QXCascadeServiceListenerSocket(QXCtrlFamily* family)
    : QXCtrlListenerSocket(family) {
  SetName("QXCascadeServiceListenerSocket");
}

Task* QXCascadeServiceListenerSocket::GetSessionTask(TCPSocket** outSocket) {
  *outSocket = nullptr;
  auto* session = new (std::nothrow) QXCascadeServiceSession(ctrlFamily());
  if (session == nullptr) return nullptr;
  if (!session->registerSelf()) {
    delete session;  // never ran: nothing else knows it
    return nullptr;
  }
  *outSocket = session->getSocket();
  return session;
}
