#include "Mervane/Core/QXTermCtrlListenerSocket.h"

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
  return newSession<QXTermCtrlSession>(outSocket);
}
