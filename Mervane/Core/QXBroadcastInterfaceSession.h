// One broadcast client's connection to the broadcast interface. The session answers ONLINE
// and refusals itself and turns LOGIN, SET, GET, END and BROADCAST into bus records of kind
// 11 that carry its handle; the host answers and commands it through the broadcast-interface
// entries by that handle. It registers under its handle as soon as it is made. The talk build
// has no broadcast interface.
//
// Request handling runs in the session's Run on task threads. The senders may be called on
// any thread while the caller holds the session (QXHandleSession::withSession); each queues
// one message under the session mutex and wakes the session.
#ifndef MERVANE_CORE_QXBROADCASTINTERFACESESSION_H_
#define MERVANE_CORE_QXBROADCASTINTERFACESESSION_H_

#if !MERVANE_TALK_BUILD

#include <cstdint>

#include "Mervane/Core/QXHandleSession.h"

class QXBroadcastInterfaceSession : public QXHandleSession {
 public:
  static constexpr uint16_t kKind = 11;

  // A session of the broadcast-client family, registered under its handle.
  explicit QXBroadcastInterfaceSession(QXCtrlFamily* family);

  // Senders. Each returns 0, or -1 when an argument is null or a header value (CSeq, Data)
  // holds CR or LF; nothing is queued then. Bodies and raw texts go out unchanged.
  int replyOk(const char* cseq);
  int replyError(const char* cseq);
  // SET with Data before the CSeq, then the body.
  int setData(const char* data, const char* body);
  // BROADCAST with CSeq and Data, then the body.
  int broadcastData(const char* data, const char* body);
  // DELETE TLX/1.0, a CSeq line, then `text` (the caller's header lines and the empty line).
  int deleteRaw(const char* text);

 protected:
  void postProcessingRequest(const StrPtrLen* body) override;
  void clientDisconneted() override;

 private:
  void login();
  void postBroadcast(const StrPtrLen* body);
};

#endif  // !MERVANE_TALK_BUILD

#endif  // MERVANE_CORE_QXBROADCASTINTERFACESESSION_H_
