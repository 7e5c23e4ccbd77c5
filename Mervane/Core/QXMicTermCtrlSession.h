// A paging microphone's control connection: a terminal-control session that accepts any
// type, passes its BROADCAST, TALKBACK and SET requests to the host as bus records, and
// carries the zone list, status lines and talkback requests to the microphone.
//
// Request handling runs on task threads inside Run; the senders run on the caller's thread
// (see QXTermCtrlSession).
#ifndef MERVANE_CORE_QXMICTERMCTRLSESSION_H_
#define MERVANE_CORE_QXMICTERMCTRLSESSION_H_

#include "Mervane/Core/QXTermCtrlSession.h"
#include "Mervane/Core/TLXRequestWriter.h"
#include "Mervane/Core/TermCtrlEvents.h"

class QXMicTermCtrlSession : public QXTermCtrlSession {
 public:
  static constexpr uint32_t kRegionCount = TLXRequestWriter::kRegionCount;

  explicit QXMicTermCtrlSession(QXCtrlFamily* family);

  // Queues SET with `Data` "Regions" and the ten zone names as `Option`; a null name goes
  // out as one blank. Returns 0, or -1 for a null list or a name holding CR or LF.
  int sendRegions(const char* const names[kRegionCount]);
  // Queues the status line "TLX/1.0 <code> OK" with the writer's next CSeq. Returns 0.
  int replyCode(uint16_t code);
  // Queues TALKBACK with the record's data (at most its 32 bytes), id and name. Returns 0,
  // or -1 for a null record or a text holding CR or LF.
  int sendTalkback(const MicTalkbackInfo* info);

 protected:
  void handleRequest(const StrPtrLen* body) override;
  // Every type code is accepted, none and unknown ones too.
  bool isValidType(uint32_t typeCode) override;

 private:
  // A BROADCAST: posts its Data and body for the host and answers 200. In the talk build:
  // posts the Option text under the event of the Data word, no reply.
  void onBroadcast(const StrPtrLen* body);
  // A TALKBACK: posts its Id, Data and body for the host; no reply.
  void onTalkback(const StrPtrLen* body);
};

#endif  // MERVANE_CORE_QXMICTERMCTRLSESSION_H_
