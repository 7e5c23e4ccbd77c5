// The core's single link to a record server: an upper-server link whose LOGIN carries `Id`
// and `User`, whose incoming requests become bus records of kind 9 carrying the link's
// handle, and through which the host sends replies, SET, END and BROADCAST. The class keeps
// the record-server table and the current link.
//
// The link runs on task threads; the static operations and the senders may be called on
// any thread. The current-link pointer is guarded by its own mutex.
#ifndef MERVANE_CORE_QXRECORDSERVERSESSION_H_
#define MERVANE_CORE_QXRECORDSERVERSESSION_H_

#include <cstdint>

#include "Mervane/Core/QXServerSession.h"
#include "Mervane/Core/TLXEventRecord.h"
#include "Mervane/Core/TermBroadcastInfo.h"

// The record posted when the record server accepted the login (16 bytes).
struct QXRecordServerLoginEvent : TLXEventRecord {
  uint32_t link;
  uint32_t unused[2];
};

class QXRecordServerSession final : public QXServerSession {
 public:
  static constexpr size_t kTextSize = 33;
  static constexpr uint32_t kTableBuckets = 4;

  // The record-server table, created on first use and never destroyed.
  static OSRefRegistry* table();

  // Ends the current link, if any, and creates and starts a link to `host`:`port` that logs
  // in with `id` and `name`. Returns 0; -1 when `host` is not dotted IPv4 text or `name` is
  // null or holds CR or LF (nothing changes).
  static int create(const char* host, uint16_t port, uint16_t id, const char* name);
  // The current link's handle, 0 when there is none.
  static uint32_t currentHandle();

  // Senders: each queues one message and wakes the link with Read; 0. The flat entries
  // check the texts.
  int sendSet(const char* body, const char* data);
  int sendEnd(const char* data, int32_t mission);
  int sendBroadcast(const TermBroadcastInfo& info);
  int sendReplyMission(const char* cseq, const char* mission);
  int sendSetMission(const char* data, const char* text);
  int replyOk(const char* cseq);
  int replyError(const char* cseq);

  QXRecordServerSession(uint16_t id, const char* name);
  ~QXRecordServerSession() override;

 protected:
#if !MERVANE_TALK_BUILD
  // Only notifies, once per loss; the closing is the state machine's.
  void clientDisconneted() override;
#endif
  void buildLogin(TLXRequestWriter& writer) override;
  void onLinkLost() override;
  void onReplyOk(const StrPtrLen* body) override;
  void onReplyError() override;
  void onSetData(const StrPtrLen* body) override;
  void onRun(const StrPtrLen* body) override;
  void onEnd() override;
  void onDelete() override;
  void onSet() override {}

 private:
  char id_[kTextSize] = {};
  char name_[kTextSize] = {};
};

#endif  // MERVANE_CORE_QXRECORDSERVERSESSION_H_
