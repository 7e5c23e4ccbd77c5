#include "Mervane/Core/QXMicCtrlListenerSocket.h"

#include "Mervane/Core/QXCtrlFamily.h"
#include "Mervane/Core/QXMicTermCtrlSession.h"

namespace {

QXCtrlListenerSocket* makeListener(QXCtrlFamily* family) {
  return new QXMicCtrlListenerSocket(family);
}

}  // namespace

QXCtrlFamily& QXMicCtrlListenerSocket::family() {
  // Sessions on any thread use the table until the process ends: never destroyed.
  static QXCtrlFamily* const instance = new QXCtrlFamily(kTableBuckets, &makeListener);
  return *instance;
}

QXMicCtrlListenerSocket::QXMicCtrlListenerSocket(QXCtrlFamily* family)
    : QXCtrlListenerSocket(family) {
  SetName("QXMicCtrlListenerSocket");
}

Task* QXMicCtrlListenerSocket::GetSessionTask(TCPSocket** outSocket) {
  return newSession<QXMicTermCtrlSession>(outSocket);
}
