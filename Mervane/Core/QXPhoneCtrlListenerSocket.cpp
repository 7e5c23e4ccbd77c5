#include "Mervane/Core/QXPhoneCtrlListenerSocket.h"

#if !MERVANE_TALK_BUILD

#include <new>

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
  auto* session = new (std::nothrow) QXPhoneTermCtrlSession(ctrlFamily());
  *outSocket = session != nullptr ? session->getSocket() : nullptr;
  return session;
}

#endif  // !MERVANE_TALK_BUILD
