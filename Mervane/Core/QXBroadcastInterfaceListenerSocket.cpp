/*
 * Compiled only outside the talk build. family() makes the broadcast-client family with its
 * 1193-bucket table through familyOf, and GetSessionTask has newSession build a
 * QXBroadcastInterfaceSession for each accepted connection.
 */
#include "Mervane/Core/QXBroadcastInterfaceListenerSocket.h"

#if !MERVANE_TALK_BUILD

#include "Mervane/Core/QXBroadcastInterfaceSession.h"
#include "Mervane/Core/QXCtrlFamily.h"

QXCtrlFamily& QXBroadcastInterfaceListenerSocket::family() {
  return familyOf<QXBroadcastInterfaceListenerSocket>(kTableBuckets);
}

QXBroadcastInterfaceListenerSocket::QXBroadcastInterfaceListenerSocket(QXCtrlFamily* family)
    : QXCtrlListenerSocket(family) {
  SetName("QXBroadcastInterfaceListenerSocket");
}

Task* QXBroadcastInterfaceListenerSocket::GetSessionTask(TCPSocket** outSocket) {
  return newSession<QXBroadcastInterfaceSession>(outSocket);
}

#endif  // !MERVANE_TALK_BUILD
