#include "Mervane/Core/QXCapCtrListenerSocket.h"

#include "Mervane/Core/QXCtrlFamily.h"
#include "Mervane/Core/QXCapTermCtrlSession.h"

namespace {

QXCtrlListenerSocket* makeListener(QXCtrlFamily* family) {
  return new QXCapCtrListenerSocket(family);
}

}  // namespace

QXCtrlFamily& QXCapCtrListenerSocket::family() {
  // Sessions on any thread use the table until the process ends: never destroyed.
  static QXCtrlFamily* const instance = new QXCtrlFamily(kTableBuckets, &makeListener);
  return *instance;
}

QXCapCtrListenerSocket::QXCapCtrListenerSocket(QXCtrlFamily* family)
    : QXCtrlListenerSocket(family) {
  SetName("QXCapCtrListenerSocket");
}

Task* QXCapCtrListenerSocket::GetSessionTask(TCPSocket** outSocket) {
  return newSession<QXCapTermCtrlSession>(outSocket);
}
