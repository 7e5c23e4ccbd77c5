// A record service for tests: this build has no record-service listener, so tests accept
// recording clients with this one, which makes each session through the session factory.
#ifndef MERVANE_TESTS_CORE_RECORDSERVICETESTLISTENER_H_
#define MERVANE_TESTS_CORE_RECORDSERVICETESTLISTENER_H_

#include "Mervane/Core/QXRecordClientSession.h"
#include "runtime/TCPListenerSocket.h"

class RecordServiceTestListener : public TCPListenerSocket {
 public:
  Task* GetSessionTask(TCPSocket** outSocket) override {
    return QXRecordClientSession::createSession(outSocket);
  }
};

#endif  // MERVANE_TESTS_CORE_RECORDSERVICETESTLISTENER_H_
