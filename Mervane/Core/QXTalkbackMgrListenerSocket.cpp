#include "Mervane/Core/QXTalkbackMgrListenerSocket.h"

#include "Mervane/Core/QXCtrlFamily.h"
#include "Mervane/Core/QXTalkbackMgrSession.h"

namespace {

QXCtrlListenerSocket* makeListener(QXCtrlFamily* family) {
  return new QXTalkbackMgrListenerSocket(family);
}

}  // namespace

QXCtrlFamily& QXTalkbackMgrListenerSocket::family() {
  // Sessions on any thread use the table until the process ends: never destroyed.
  static QXCtrlFamily* const instance = new QXCtrlFamily(kTableBuckets, &makeListener);
  return *instance;
}

QXTalkbackMgrListenerSocket::QXTalkbackMgrListenerSocket(QXCtrlFamily* family)
    : QXCtrlListenerSocket(family) {
  SetName("QXTalkbackMgrListenerSocket");
}

Task* QXTalkbackMgrListenerSocket::GetSessionTask(TCPSocket** outSocket) {
  return newSession<QXTalkbackMgrSession>(outSocket);
}
