/*
 * Gives each accepted update-terminal connection its own session with the listener's timeout.
 */
#include "Mervane/Core/QXUpdateTermListenSocket.h"

#include <new>

#include "Mervane/Core/QXUpdateTermSession.h"

QXUpdateTermListenSocket::QXUpdateTermListenSocket(int64_t sessionTimeoutMs)
    : sessionTimeoutMs_(sessionTimeoutMs) {
  SetName("QXUpdateTermListenSocket");
}

Task* QXUpdateTermListenSocket::GetSessionTask(TCPSocket** outSocket) {
  // nothrow new: a failed allocation gives a null session and a null *outSocket instead of
  // throwing.
  auto* session = new (std::nothrow) QXUpdateTermSession(sessionTimeoutMs_);
  *outSocket = session != nullptr ? session->getSocket() : nullptr;
  return session;
}
