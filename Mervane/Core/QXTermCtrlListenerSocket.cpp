#include "Mervane/Core/QXTermCtrlListenerSocket.h"

#include <new>

#include "Mervane/Core/QXCtrlFamily.h"
#include "Mervane/Core/QXTermCtrlSession.h"

namespace {

QXCtrlListenerSocket* makeListener(QXCtrlFamily* family) {
  return new QXTermCtrlListenerSocket(family);
}

}  // namespace

QXCtrlFamily& QXTermCtrlListenerSocket::family() {
  // Sessions on any thread use the table until the process ends: never destroyed.
  static QXCtrlFamily* const instance = new QXCtrlFamily(kTableBuckets, &makeListener);
  return *instance;
}

QXTermCtrlListenerSocket::QXTermCtrlListenerSocket(QXCtrlFamily* family)
    : QXCtrlListenerSocket(family) {
  SetName("QXTermCtrlListenerSocket");
}

Task* QXTermCtrlListenerSocket::GetSessionTask(TCPSocket** outSocket) {
  auto* session = new (std::nothrow) QXTermCtrlSession(ctrlFamily());
  *outSocket = session != nullptr ? session->getSocket() : nullptr;
  return session;
}
