/*
 * Listens for talkback-manager control connections. The listener type shares one QXCtrlFamily
 * sized by kTableBuckets, and each accepted socket gets a QXTalkbackMgrSession through newSession.
 */
#include "Mervane/Core/QXTalkbackMgrListenerSocket.h"

#include "Mervane/Core/QXCtrlFamily.h"
#include "Mervane/Core/QXTalkbackMgrSession.h"

QXCtrlFamily& QXTalkbackMgrListenerSocket::family() {
  return familyOf<QXTalkbackMgrListenerSocket>(kTableBuckets);
}

QXTalkbackMgrListenerSocket::QXTalkbackMgrListenerSocket(QXCtrlFamily* family)
    : QXCtrlListenerSocket(family) {
  SetName("QXTalkbackMgrListenerSocket");
}

Task* QXTalkbackMgrListenerSocket::GetSessionTask(TCPSocket** outSocket) {
  return newSession<QXTalkbackMgrSession>(outSocket);
}
