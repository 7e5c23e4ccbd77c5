#include "Mervane/Core/QXTalkbackMgrListenerSocket.h"

#include <new>

#include "Mervane/Core/QXCtrlFamily.h"
#include "Mervane/Core/QXTalkbackMgrSession.h"

namespace {

QXCtrlListenerSocket* makeListener(QXCtrlFamily* family) {
  return new QXTalkbackMgrListenerSocket(family);
}

}  // namespace

QXCtrlFamily& QXTalkbackMgrListenerSocket::family() {
  // Sessions on any thread use the table until the process ends: never destroyed.
  static QXCtrlFamily* const instance = new QXCtrlFamily(kTableBuckets, &makeListener);
  return *instance;
}

QXTalkbackMgrListenerSocket::QXTalkbackMgrListenerSocket(QXCtrlFamily* family)
    : QXCtrlListenerSocket(family) {
  SetName("QXTalkbackMgrListenerSocket");
}

Task* QXTalkbackMgrListenerSocket::GetSessionTask(TCPSocket** outSocket) {
  auto* session = new (std::nothrow) QXTalkbackMgrSession(ctrlFamily());
  *outSocket = session != nullptr ? session->getSocket() : nullptr;
  return session;
}
