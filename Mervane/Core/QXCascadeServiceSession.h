// One sub-server's connection to this server's cascade service. The sub-server logs in
// with its Id; from then on its ONLINE, SET, DELETE, RUN and END become bus records of
// kind 5 that carry the session's handle and the login id, and the host answers and
// commands it through the cascade entries by that handle. Nothing is answered here except
// refusals: requests before a login and a LOGIN without Id get "TLX/1.0 400 Error".
//
// Request handling runs in the session's Run on task threads. The senders may be called on
// any thread while the caller holds the session (QXHandleSession::withSession); each queues
// one message under the session mutex and wakes the session.
#ifndef MERVANE_CORE_QXCASCADESERVICESESSION_H_
#define MERVANE_CORE_QXCASCADESERVICESESSION_H_

#include <cstdint>

#include "Mervane/Core/QXHandleSession.h"
#include "runtime/Task.h"

class QXCascadeServiceSession : public QXHandleSession {
 public:
  static constexpr uint32_t kBufferSize = 8192;
  // The event that wakes the session for a queued reply or SET.
  static constexpr uint32_t kReplyWakeEvent = MERVANE_TALK_BUILD ? TaskEvent::Read : TaskEvent::Idle;

  // A session of the sub-server family, not yet registered.
  explicit QXCascadeServiceSession(QXCtrlFamily* family);

  // Registers the session in the sub-server table; only the first call acts. Returns false
  // when it is not registered by this call.
  bool registerSelf();

  // Senders. Each returns 0, or -1 when an argument is null or a header value (CSeq, Data)
  // holds CR or LF; nothing is queued then. Bodies go out unchanged.
  int replyOk(const char* cseq);
  int replyError(const char* cseq);
  int replyBody(const char* cseq, const char* body);
  // SET with Data before the CSeq, then the body.
  int sendSet(const char* data, const char* body);
  int sendEnd(const char* data, int mission);
  int sendRun(const char* data, const char* body);
  // SET with Id, Type (the name of `typeIndex`, "--" outside the table) and Volume or Power.
  int sendVolume(int id, uint16_t typeIndex, uint8_t volume);
  int sendPower(int id, uint16_t typeIndex, uint16_t power);
  int sendPowerValue(int id, uint16_t typeIndex, int power);

 protected:
  void postProcessingRequest(const StrPtrLen* body) override;
  void clientDisconneted() override;

 private:
  // Replies 400 and returns false while the sub-server is not logged in.
  bool checkIsLogin();
  void processLoginMethod();
  void postHead(uint16_t event);
  void postData(uint16_t event, const StrPtrLen* body);
  void postDelete();
  void postEnd();
  // Fills the head of a kind-5 record from this session and the current request.
  void fillHead(struct CascadeSubEvent* record, uint16_t event);

  uint32_t loginId_ = 0;  // used only by Run
};

#endif  // MERVANE_CORE_QXCASCADESERVICESESSION_H_
