#include "Mervane/Core/QXPhoneCtrlListenerSocket.h"

#if !MERVANE_TALK_BUILD

#include "Mervane/Core/QXCtrlFamily.h"
#include "Mervane/Core/QXPhoneTermCtrlSession.h"

namespace {

QXCtrlListenerSocket* makeListener(QXCtrlFamily* family) {
  return new QXPhoneCtrlListenerSocket(family);
}

}  // namespace

QXCtrlFamily& QXPhoneCtrlListenerSocket::family() {
  // Sessions on any thread use the table until the process ends: never destroyed.
  static QXCtrlFamily* const instance = new QXCtrlFamily(kTableBuckets, &makeListener);
  return *instance;
}

QXPhoneCtrlListenerSocket::QXPhoneCtrlListenerSocket(QXCtrlFamily* family)
    : QXCtrlListenerSocket(family) {
  SetName("QXPhoneCtrlListenerSocket");
}

Task* QXPhoneCtrlListenerSocket::GetSessionTask(TCPSocket** outSocket) {
  return newSession<QXPhoneTermCtrlSession>(outSocket);
}

#endif  // !MERVANE_TALK_BUILD
