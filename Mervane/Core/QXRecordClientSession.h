// One recording client's connection to the record service. The client logs in with its Id,
// which must be free in the record-client table; its ONLINE and SET, and the end of its
// connection, become bus records of kind 7 that carry its login id. The record service's
// listener makes each session through createSession.
//
// Request handling runs in the session's Run on task threads. The senders may be called on
// any thread while the session lives; each queues one request under the session mutex and
// wakes the session.
#ifndef MERVANE_CORE_QXRECORDCLIENTSESSION_H_
#define MERVANE_CORE_QXRECORDCLIENTSESSION_H_

#include <cstdint>

#include "Mervane/Core/QXClientSession.h"
#include "Mervane/Core/QXMsgNotify.h"
#include "runtime/StrPtrLen.h"

class QXRecordClientSession : public QXClientSession {
 public:
  // Result of a sender given a null argument or a Data value holding CR or LF.
  static constexpr int kRefused = -1;

  // The record service's session factory: a new session with its socket in *outSocket, or
  // null (and *outSocket null) when none can be made.
  static Task* createSession(TCPSocket** outSocket);

  explicit QXRecordClientSession(int64_t timeoutMs = kDefaultTimeoutMs);
  // Leaves the record-client table when the session is still in it.
  ~QXRecordClientSession() override;

  // The factory's readiness check: always true.
  bool init() { return true; }

  // The login id; 0 while the client is not logged in. Read on the session's task thread.
  uint32_t loginId() const { return loginId_; }

  // Senders; each returns 0, or -1 when an argument is null or the Data value holds CR or LF.
  // SET with Data, then the body.
  int sendSet(const char* data, const char* body);
  // END with Data and Mission.
  int sendEnd(const char* data, int mission);
  // RUN with Data and Option.
  int sendRun(const char* data, const char* option);


 protected:
  void postProcessingRequest(const StrPtrLen* body) override;
  void clientDisconneted() override;

 private:
  void processLoginMethod();
  void postEvent(uint16_t event);
  void postSet(const StrPtrLen* body);
  // Takes the session out of the table when it is in it.
  void leaveTable();

  uint32_t loginId_ = 0;
  // The registered key: a copy of the id that never changes while the entry is in the table.
  uint32_t keyId_ = 0;
  bool inTable_ = false;
  char lastCSeq_[kQXCSeqSize] = {};  // of the last request parsed
};

#endif  // MERVANE_CORE_QXRECORDCLIENTSESSION_H_
