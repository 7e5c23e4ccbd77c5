/*
 * Ties the broadcast-console listener to its family. family() makes the shared family with a
 * 16-bucket table through familyOf, and each accepted connection becomes a
 * QXBroadcastTermCtrlSession through newSession.
 */
#include "Mervane/Core/QXBroadcastCtrlListenerSocket.h"

#include "Mervane/Core/QXCtrlFamily.h"
#include "Mervane/Core/QXBroadcastTermCtrlSession.h"

QXCtrlFamily& QXBroadcastCtrlListenerSocket::family() {
  return familyOf<QXBroadcastCtrlListenerSocket>(kTableBuckets);
}

QXBroadcastCtrlListenerSocket::QXBroadcastCtrlListenerSocket(QXCtrlFamily* family)
    : QXCtrlListenerSocket(family) {
  SetName("QXBroadcastCtrlListenerSocket");
}

Task* QXBroadcastCtrlListenerSocket::GetSessionTask(TCPSocket** outSocket) {
  return newSession<QXBroadcastTermCtrlSession>(outSocket);
}
