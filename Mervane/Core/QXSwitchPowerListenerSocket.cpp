#include "Mervane/Core/QXSwitchPowerListenerSocket.h"

#include "Mervane/Core/QXCtrlFamily.h"
#include "Mervane/Core/QXSwitchPowerSession.h"

namespace {

QXCtrlListenerSocket* makeListener(QXCtrlFamily* family) {
  return new QXSwitchPowerListenerSocket(family);
}

}  // namespace

QXCtrlFamily& QXSwitchPowerListenerSocket::family() {
  // Sessions on any thread use the table until the process ends: never destroyed.
  static QXCtrlFamily* const instance = new QXCtrlFamily(kTableBuckets, &makeListener);
  return *instance;
}

QXSwitchPowerListenerSocket::QXSwitchPowerListenerSocket(QXCtrlFamily* family)
    : QXCtrlListenerSocket(family) {
  SetName("QXSwitchPowerListenerSocket");
}

Task* QXSwitchPowerListenerSocket::GetSessionTask(TCPSocket** outSocket) {
  return newSession<QXSwitchPowerSession>(outSocket);
}
