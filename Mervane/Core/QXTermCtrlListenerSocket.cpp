/*
 * Makes a terminal-control session for each connection accepted on the family's listener.
 */
#include "Mervane/Core/QXTermCtrlListenerSocket.h"

#include "Mervane/Core/QXCtrlFamily.h"
#include "Mervane/Core/QXTermCtrlSession.h"

QXCtrlFamily& QXTermCtrlListenerSocket::family() {
  // The family's session table gets this many buckets.
  return familyOf<QXTermCtrlListenerSocket>(kTableBuckets);
}

QXTermCtrlListenerSocket::QXTermCtrlListenerSocket(QXCtrlFamily* family)
    : QXCtrlListenerSocket(family) {
  SetName("QXTermCtrlListenerSocket");
}

Task* QXTermCtrlListenerSocket::GetSessionTask(TCPSocket** outSocket) {
  return newSession<QXTermCtrlSession>(outSocket);
}
