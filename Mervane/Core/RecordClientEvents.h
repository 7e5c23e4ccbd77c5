// The bus records (kind 7) that a recording client's session posts: the end of its
// connection, its accepted LOGIN, its ONLINE and its SET. Allocated with calloc by the
// session and freed by the bus with QXMsgNotify::freeRecord.
#ifndef MERVANE_CORE_RECORDCLIENTEVENTS_H_
#define MERVANE_CORE_RECORDCLIENTEVENTS_H_

#include <cstddef>
#include <cstdint>

#include "Mervane/Core/QXMsgNotify.h"
#include "Mervane/Core/TLXEventRecord.h"

constexpr uint16_t kRecordClientKind = 7;

// Events 0 (connection ended), 1 (LOGIN accepted) and 26 (ONLINE).
struct RecordClientEvent : TLXEventRecord {
  uint32_t loginId;        // 0 while the client is not logged in
  char cseq[kQXCSeqSize];  // of the last request parsed: at most 7 characters and a zero
};

// Event 12: SET, logged in or not. The texts follow the struct.
struct RecordClientSetEvent : TLXEventRecord {
  uint32_t loginId;
  uint8_t unused[8];
  char* data;  // the Data text, empty without one
  uint32_t bodyLength;
  char* body;  // the body, empty without one
};

static_assert(sizeof(RecordClientEvent) == 16);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(RecordClientEvent, loginId) == 4 && offsetof(RecordClientEvent, cseq) == 8);
static_assert(offsetof(RecordClientSetEvent, loginId) == 4 &&
              offsetof(RecordClientSetEvent, data) == 16 &&
              offsetof(RecordClientSetEvent, bodyLength) == 24 &&
              offsetof(RecordClientSetEvent, body) == 32);
#pragma GCC diagnostic pop

#endif  // MERVANE_CORE_RECORDCLIENTEVENTS_H_
