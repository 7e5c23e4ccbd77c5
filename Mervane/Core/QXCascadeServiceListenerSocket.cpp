/*
 * Accepts cascade sub-servers: each accepted connection gets a new session that must register in
 * the sub-server table before its socket goes back to the listener.
 */
#include "Mervane/Core/QXCascadeServiceListenerSocket.h"

#include <new>

#include "Mervane/Core/QXCascadeServiceSession.h"
#include "Mervane/Core/QXCtrlFamily.h"

QXCtrlFamily& QXCascadeServiceListenerSocket::family() {
  return familyOf<QXCascadeServiceListenerSocket>(kTableBuckets);
}

QXCascadeServiceListenerSocket::QXCascadeServiceListenerSocket(QXCtrlFamily* family)
    : QXCtrlListenerSocket(family) {
  SetName("QXCascadeServiceListenerSocket");
}

Task* QXCascadeServiceListenerSocket::GetSessionTask(TCPSocket** outSocket) {
  *outSocket = nullptr;
  auto* session = new (std::nothrow) QXCascadeServiceSession(ctrlFamily());
  if (session == nullptr) return nullptr;
  if (!session->registerSelf()) {
    delete session;  // never ran: nothing else knows it
    return nullptr;
  }
  *outSocket = session->getSocket();
  return session;
}
