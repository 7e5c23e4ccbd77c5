#include "Mervane/Core/QXBroadcastCtrlListenerSocket.h"

#include "Mervane/Core/QXCtrlFamily.h"
#include "Mervane/Core/QXBroadcastTermCtrlSession.h"

namespace {

QXCtrlListenerSocket* makeListener(QXCtrlFamily* family) {
  return new QXBroadcastCtrlListenerSocket(family);
}

}  // namespace

QXCtrlFamily& QXBroadcastCtrlListenerSocket::family() {
  // Sessions on any thread use the table until the process ends: never destroyed.
  static QXCtrlFamily* const instance = new QXCtrlFamily(kTableBuckets, &makeListener);
  return *instance;
}

QXBroadcastCtrlListenerSocket::QXBroadcastCtrlListenerSocket(QXCtrlFamily* family)
    : QXCtrlListenerSocket(family) {
  SetName("QXBroadcastCtrlListenerSocket");
}

Task* QXBroadcastCtrlListenerSocket::GetSessionTask(TCPSocket** outSocket) {
  return newSession<QXBroadcastTermCtrlSession>(outSocket);
}
