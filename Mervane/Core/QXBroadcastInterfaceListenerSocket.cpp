#include "Mervane/Core/QXBroadcastInterfaceListenerSocket.h"

#if !MERVANE_TALK_BUILD

#include "Mervane/Core/QXBroadcastInterfaceSession.h"
#include "Mervane/Core/QXCtrlFamily.h"

namespace {

QXCtrlListenerSocket* makeListener(QXCtrlFamily* family) {
  return new QXBroadcastInterfaceListenerSocket(family);
}

}  // namespace

QXCtrlFamily& QXBroadcastInterfaceListenerSocket::family() {
  // Sessions on any thread use the table until the process ends: never destroyed.
  static QXCtrlFamily* const instance = new QXCtrlFamily(kTableBuckets, &makeListener);
  return *instance;
}

QXBroadcastInterfaceListenerSocket::QXBroadcastInterfaceListenerSocket(QXCtrlFamily* family)
    : QXCtrlListenerSocket(family) {
  SetName("QXBroadcastInterfaceListenerSocket");
}

Task* QXBroadcastInterfaceListenerSocket::GetSessionTask(TCPSocket** outSocket) {
  return newSession<QXBroadcastInterfaceSession>(outSocket);
}

#endif  // !MERVANE_TALK_BUILD
