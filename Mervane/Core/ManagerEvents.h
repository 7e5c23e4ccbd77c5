// The bus records (kind 1) that a manager session builds itself: its LOGIN with user and
// password, and the header lines of a status report that the header table does not know.
// The other kind-1 records come from QXMsgNotify with the session's handle as their source.
#ifndef MERVANE_CORE_MANAGEREVENTS_H_
#define MERVANE_CORE_MANAGEREVENTS_H_

#include <cstddef>
#include <cstdint>

#include "Mervane/Core/QXClientLoginEvent.h"
#include "Mervane/Core/QXMsgNotify.h"
#include "Mervane/Core/TLXEventRecord.h"
#include "Mervane/Core/TLXRequest.h"

// Event 1: a LOGIN. Its password is wiped when the bus frees it.
struct ManagerLoginEvent final : QXClientLoginEvent {};

#if !MERVANE_TALK_BUILD
// Event 29: a status report carried header lines that the table does not know. Holds a copy
// of the request's extra-header holder; the bus frees it through tlxDeleteRecord, map
// included.
struct ManagerExtraHeadersEvent : TLXEventRecord {
  uint32_t handle = 0;
  char cseq[kQXCSeqSize] = {};
  uint32_t id = 0;
  uint32_t typeCode = 0;
  char cseqAgain[kQXCSeqSize] = {};  // the same CSeq text
  TLXExtraHeaders extra;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(ManagerExtraHeadersEvent, handle) == 4 &&
              offsetof(ManagerExtraHeadersEvent, cseq) == 8 &&
              offsetof(ManagerExtraHeadersEvent, id) == 16 &&
              offsetof(ManagerExtraHeadersEvent, typeCode) == 20 &&
              offsetof(ManagerExtraHeadersEvent, cseqAgain) == 24 &&
              offsetof(ManagerExtraHeadersEvent, extra) == 32);
#pragma GCC diagnostic pop
#endif

#endif  // MERVANE_CORE_MANAGEREVENTS_H_
