// The bus records (kind 0) that a terminal-control session posts besides the logout record
// (TerminalLogoutEvent): its terminal's login, its volume and power reports, and the header
// lines of a report that the header table does not know. Allocated with new by the session
// and freed by the bus; the host reads the pointer-free ones by offset.
#ifndef MERVANE_CORE_TERMCTRLEVENTS_H_
#define MERVANE_CORE_TERMCTRLEVENTS_H_

#include <cstddef>
#include <cstdint>

#include "Mervane/Core/QXMsgNotify.h"
#include "Mervane/Core/TLXEventRecord.h"
#include "Mervane/Core/TLXRequest.h"

// Event 1: a LOGIN was accepted. Allocate with new T() so that every byte starts zero.
struct TermCtrlLoginEvent : TLXEventRecord {
  uint32_t typeCode;
  uint32_t terminalId;
};

// Events 14 (volume) and 15 (power): a SET report without `Data`.
struct TermCtrlStatusEvent : TLXEventRecord {
  uint32_t typeCode;
  uint32_t terminalId;
  char cseq[kQXCSeqSize];  // at most 7 characters and a zero
  uint16_t value;          // the volume 0-254 or the power value
};

#if !MERVANE_TALK_BUILD
// Event 29: a SET report carried header lines that the table does not know. Holds a copy of
// the request's extra-header holder; the bus frees it through tlxDeleteRecord, map included.
struct TermCtrlExtraHeadersEvent : TLXEventRecord {
  uint32_t typeCode = 0;
  uint32_t terminalId = 0;
  uint8_t unused[12] = {};
  char cseq[kQXCSeqSize] = {};
  TLXExtraHeaders extra;
};
#endif

static_assert(sizeof(TermCtrlLoginEvent) == 12);
static_assert(sizeof(TermCtrlStatusEvent) == 24);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(TermCtrlLoginEvent, typeCode) == 4);
static_assert(offsetof(TermCtrlLoginEvent, terminalId) == 8);
static_assert(offsetof(TermCtrlStatusEvent, cseq) == 12);
static_assert(offsetof(TermCtrlStatusEvent, value) == 20);
#if !MERVANE_TALK_BUILD
static_assert(offsetof(TermCtrlExtraHeadersEvent, cseq) == 24);
static_assert(offsetof(TermCtrlExtraHeadersEvent, extra) == 32);
#endif
#pragma GCC diagnostic pop

#endif  // MERVANE_CORE_TERMCTRLEVENTS_H_
