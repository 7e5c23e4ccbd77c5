/*
 * Listens for power-switch control connections. The listener type shares one QXCtrlFamily sized by
 * kTableBuckets, and each accepted socket gets a QXSwitchPowerSession through newSession.
 */
#include "Mervane/Core/QXSwitchPowerListenerSocket.h"

#include "Mervane/Core/QXCtrlFamily.h"
#include "Mervane/Core/QXSwitchPowerSession.h"

QXCtrlFamily& QXSwitchPowerListenerSocket::family() {
  return familyOf<QXSwitchPowerListenerSocket>(kTableBuckets);
}

QXSwitchPowerListenerSocket::QXSwitchPowerListenerSocket(QXCtrlFamily* family)
    : QXCtrlListenerSocket(family) {
  SetName("QXSwitchPowerListenerSocket");
}

Task* QXSwitchPowerListenerSocket::GetSessionTask(TCPSocket** outSocket) {
  return newSession<QXSwitchPowerSession>(outSocket);
}
