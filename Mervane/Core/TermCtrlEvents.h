// The bus records (kind 0) that a terminal-control session posts besides the logout record
// (TerminalLogoutEvent): its terminal's login, its volume and power reports, and the header
// lines of a report that the header table does not know. Allocated with new by the session
// and freed by the bus; the host reads the pointer-free ones by offset.
#ifndef MERVANE_CORE_TERMCTRLEVENTS_H_
#define MERVANE_CORE_TERMCTRLEVENTS_H_

#include <string.h>

#include <cstddef>
#include <cstdint>

#include "Mervane/Core/MicTalkbackInfo.h"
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

// ---- Records of the further families (capture, fire alarm, microphone, switch power,
// talkback manager, broadcast console, telephone gateway) ----

// Event 1 of a broadcast console: its LOGIN with the credentials the host checks. Texts are
// cut to 31 characters. Post it with deleteConsoleLoginEvent, which wipes the password.
struct BroadcastConsoleLoginEvent : TLXEventRecord {
  static constexpr size_t kTextSize = 32;
  uint32_t typeCode;
  uint32_t terminalId;
  char user[kTextSize];
  char password[kTextSize];
};

// The bus deleter of BroadcastConsoleLoginEvent: the password does not outlive delivery.
inline void deleteConsoleLoginEvent(TLXEventRecord* record) {
  auto* login = static_cast<BroadcastConsoleLoginEvent*>(record);
  explicit_bzero(login->password, sizeof login->password);
  delete login;
}

// Event 14 of a broadcast console: a volume for the terminal `target`.
struct BroadcastConsoleVolumeEvent : TLXEventRecord {
  uint32_t typeCode;
  uint32_t terminalId;  // the console's
  char cseq[kQXCSeqSize];
  uint32_t target;      // the request's Id
  uint16_t volume;
};

// Event 24 of a microphone: its BROADCAST request. Allocated zero-filled with calloc, the two
// texts behind the struct in the same block; freed with QXMsgNotify::freeRecord.
struct MicBroadcastEvent : TLXEventRecord {
  static constexpr size_t kCSeqSize = 7;
  uint32_t typeCode;
  uint32_t terminalId;
  uint32_t id;  // the request's Id
  char cseq[kCSeqSize];
  uint8_t unused;
  char* data;  // the Data text, empty when absent
  char* body;  // the body text, empty when absent
};

// Event 12 of a telephone gateway: one line report. Texts cut to 31 characters (CSeq 7).
struct PhoneEvent : TLXEventRecord {
  static constexpr size_t kTextSize = 32;
  uint32_t typeCode;
  uint32_t terminalId;
  char data[kTextSize];
  char option[kTextSize];
  char cseq[kQXCSeqSize];
};

static_assert(sizeof(BroadcastConsoleLoginEvent) == 76);
static_assert(sizeof(BroadcastConsoleVolumeEvent) == 28);
static_assert(sizeof(PhoneEvent) == 84);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(BroadcastConsoleLoginEvent, user) == 12);
static_assert(offsetof(BroadcastConsoleLoginEvent, password) == 44);
static_assert(offsetof(BroadcastConsoleVolumeEvent, target) == 20);
static_assert(offsetof(BroadcastConsoleVolumeEvent, volume) == 24);
static_assert(offsetof(MicBroadcastEvent, cseq) == 16);
static_assert(offsetof(MicBroadcastEvent, data) == 24);
static_assert(offsetof(PhoneEvent, option) == 44);
static_assert(offsetof(PhoneEvent, cseq) == 76);
#pragma GCC diagnostic pop

#endif  // MERVANE_CORE_TERMCTRLEVENTS_H_
