// The 80-byte login record of a client that logs in with a user and a password (a manager
// or a broadcast client): the session's handle, the request's CSeq, the User and the
// Passwd texts. The host checks the password; the record wipes it when the bus frees it
// (through its destructor), so it does not linger in freed memory.
#ifndef MERVANE_CORE_QXCLIENTLOGINEVENT_H_
#define MERVANE_CORE_QXCLIENTLOGINEVENT_H_

#include <cstddef>
#include <cstdint>

#include "Mervane/Core/QXMsgNotify.h"
#include "Mervane/Core/TLXEventRecord.h"

class TLXRequest;

struct QXClientLoginEvent : TLXEventRecord {
  static constexpr size_t kTextSize = 32;  // at most 31 characters and a zero

  // Allocate with new T() so that every byte starts zero; free through tlxDeleteRecord.
  QXClientLoginEvent() = default;
  QXClientLoginEvent(const QXClientLoginEvent&) = delete;
  QXClientLoginEvent& operator=(const QXClientLoginEvent&) = delete;
  ~QXClientLoginEvent();

  // Fills the record from a LOGIN request of the session `handle`; absent texts stay empty.
  void fill(uint16_t recordKind, uint16_t recordEvent, uint32_t sessionHandle,
            const TLXRequest& request);

  uint32_t handle;
  char cseq[kQXCSeqSize];
  char user[kTextSize];
  char password[kTextSize];
};

static_assert(sizeof(QXClientLoginEvent) == 80);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(QXClientLoginEvent, handle) == 4 && offsetof(QXClientLoginEvent, cseq) == 8 &&
              offsetof(QXClientLoginEvent, user) == 16 &&
              offsetof(QXClientLoginEvent, password) == 48);
#pragma GCC diagnostic pop

#endif  // MERVANE_CORE_QXCLIENTLOGINEVENT_H_
