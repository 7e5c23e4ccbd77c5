/*
 * Listener for the telephone gateways' control connections; each accepted connection gets a new
 * QXPhoneTermCtrlSession.
 */
#include "Mervane/Core/QXPhoneCtrlListenerSocket.h"

#if !MERVANE_TALK_BUILD

#include "Mervane/Core/QXCtrlFamily.h"
#include "Mervane/Core/QXPhoneTermCtrlSession.h"

// Every call returns the same family, whose table has kTableBuckets buckets.
QXCtrlFamily& QXPhoneCtrlListenerSocket::family() {
  return familyOf<QXPhoneCtrlListenerSocket>(kTableBuckets);
}

QXPhoneCtrlListenerSocket::QXPhoneCtrlListenerSocket(QXCtrlFamily* family)
    : QXCtrlListenerSocket(family) {
  SetName("QXPhoneCtrlListenerSocket");
}

Task* QXPhoneCtrlListenerSocket::GetSessionTask(TCPSocket** outSocket) {
  return newSession<QXPhoneTermCtrlSession>(outSocket);
}

#endif  // !MERVANE_TALK_BUILD
