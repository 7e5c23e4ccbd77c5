/*
 * Gives the paging-microphone listener its family and makes one QXMicTermCtrlSession for each
 * accepted connection.
 */
#include "Mervane/Core/QXMicCtrlListenerSocket.h"

#include "Mervane/Core/QXCtrlFamily.h"
#include "Mervane/Core/QXMicTermCtrlSession.h"

// familyOf builds the family on first use with a 16-bucket table.
QXCtrlFamily& QXMicCtrlListenerSocket::family() {
  return familyOf<QXMicCtrlListenerSocket>(kTableBuckets);
}

QXMicCtrlListenerSocket::QXMicCtrlListenerSocket(QXCtrlFamily* family)
    : QXCtrlListenerSocket(family) {
  SetName("QXMicCtrlListenerSocket");
}

Task* QXMicCtrlListenerSocket::GetSessionTask(TCPSocket** outSocket) {
  return newSession<QXMicTermCtrlSession>(outSocket);
}
