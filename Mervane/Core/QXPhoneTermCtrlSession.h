// A telephone gateway's control connection: a terminal-control session that accepts only the
// type "T01", turns the gateway's line reports (SET with a `Data` word) into bus records,
// makes the caller report itself when the gateway rings five times without one, and carries
// the HandUp, HandOff and Call commands.
//
// Reports are handled on task threads inside Run; the senders run on the caller's thread.
// The ring count and the caller-reported flag are guarded by the session mutex.
#ifndef MERVANE_CORE_QXPHONETERMCTRLSESSION_H_
#define MERVANE_CORE_QXPHONETERMCTRLSESSION_H_

#include "Mervane/Core/QXTermCtrlSession.h"

#if !MERVANE_TALK_BUILD

class QXPhoneTermCtrlSession : public QXTermCtrlSession {
 public:
  // Rings after which the session reports the caller itself.
  static constexpr uint16_t kRingsBeforeReport = 5;

  explicit QXPhoneTermCtrlSession(QXCtrlFamily* family);

  // Queues SET with `Data` "HandUp". Returns 0.
  int sendHandUp();
  // Starts a new call (ring count 0, no caller reported), then queues SET with `Data`
  // "HandOff". Returns 0.
  int sendHandOff();
  // Queues SET with `Data` "Call" and the number as `Option`. Returns 0, or -1 for a null
  // number or one holding CR or LF.
  int sendCall(const char* number);

 protected:
  void handleRequest(const StrPtrLen* body) override;
  bool isValidType(uint32_t typeCode) override;

 private:
  // Posts a line report with `data` and the request's Option and CSeq.
  void postReport(const StrPtrLen& data);

  uint16_t ringCount_ = 0;        // rings since the call began
  bool callerReported_ = false;   // a caller report went to the bus for this call
};

#endif  // !MERVANE_TALK_BUILD

#endif  // MERVANE_CORE_QXPHONETERMCTRLSESSION_H_
