/*
 * Listens for capture units' control connections: family() returns the family kept for this socket
 * type, and each accepted connection becomes a QXCapTermCtrlSession.
 */
#include "Mervane/Core/QXCapCtrListenerSocket.h"

#include "Mervane/Core/QXCtrlFamily.h"
#include "Mervane/Core/QXCapTermCtrlSession.h"

QXCtrlFamily& QXCapCtrListenerSocket::family() {
  return familyOf<QXCapCtrListenerSocket>(kTableBuckets);
}

QXCapCtrListenerSocket::QXCapCtrListenerSocket(QXCtrlFamily* family)
    : QXCtrlListenerSocket(family) {
  SetName("QXCapCtrListenerSocket");
}

Task* QXCapCtrListenerSocket::GetSessionTask(TCPSocket** outSocket) {
  return newSession<QXCapTermCtrlSession>(outSocket);
}
