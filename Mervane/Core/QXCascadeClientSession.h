// This server's single link to its cascade server above: an upper-server link whose LOGIN
// carries `Server`, `Id` and `User`, and whose incoming requests become bus records of kind
// 6 carrying the link's handle. The class keeps the cascade-client table and the current
// link; the host reaches the link through the cascade-client entries.
//
// The link runs on task threads; the static operations and the senders may be called on
// any thread. The current-link pointer is guarded by its own mutex.
#ifndef MERVANE_CORE_QXCASCADECLIENTSESSION_H_
#define MERVANE_CORE_QXCASCADECLIENTSESSION_H_

#include <cstdint>

#include "Mervane/Core/QXServerSession.h"

class QXCascadeClientSession final : public QXServerSession {
 public:
  static constexpr size_t kTextSize = 33;
  static constexpr uint32_t kTableBuckets = 4;

  // The cascade-client table, created on first use and never destroyed.
  static OSRefRegistry* table();

  // Returns the current link's handle unchanged when there is one (the talk build ends that
  // link instead); else creates a link to `host`:`port` with the login texts and starts it.
  // Returns the handle; 0 when `host` is not dotted IPv4 text or `name` is null or holds CR
  // or LF (nothing is created or ended).
  static uint32_t create(const char* host, uint16_t port, uint16_t server, uint16_t id,
                         const char* name);
  // Signals the link of `handle` to end and forgets it as the current link at once.
  // Returns 0, or -5 when no link has the handle.
  static int stop(uint32_t handle);
  // The current link's handle, 0 when there is none.
  static uint32_t currentHandle();

  // Senders: each queues one message and wakes the link; 0. The flat entries check the
  // texts.
  int sendSet(const char* data, const char* body);
  int sendDelete(uint32_t typeIndex, const char* id);
  int replyOk(const char* cseq);
  int replyError(const char* cseq);

  QXCascadeClientSession(uint16_t server, uint16_t id, const char* name);
  ~QXCascadeClientSession() override;

 protected:
  void buildLogin(TLXRequestWriter& writer) override;
  void onLinkLost() override;
  void onReplyOk(const StrPtrLen* body) override;
  void onReplyError() override;
  void onSetData(const StrPtrLen* body) override;
  void onRun(const StrPtrLen* body) override;
  void onEnd() override;
  void onDelete() override;
  void onSet() override;

 private:
  char server_[kTextSize] = {};
  char id_[kTextSize] = {};
  char name_[kTextSize] = {};
};

#endif  // MERVANE_CORE_QXCASCADECLIENTSESSION_H_
