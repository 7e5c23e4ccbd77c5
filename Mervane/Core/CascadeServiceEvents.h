// The bus records (kind 5) that a sub-server's session posts: its LOGIN, ONLINE, SET,
// DELETE, RUN and END and the end of its connection. Each begins with the 20-byte head that
// names the session's handle, the sub-server's login id and the request's CSeq. Records
// with texts carry them in the same zero-filled block behind the struct; every record is
// allocated with calloc and freed by the bus with QXMsgNotify::freeRecord.
#ifndef MERVANE_CORE_CASCADESERVICEEVENTS_H_
#define MERVANE_CORE_CASCADESERVICEEVENTS_H_

#include <cstddef>
#include <cstdint>

#include "Mervane/Core/QXMsgNotify.h"
#include "Mervane/Core/TLXEventRecord.h"

constexpr uint16_t kCascadeServiceKind = 5;

// Events 0 (connection ended) and 26 (ONLINE): the head only.
struct CascadeSubEvent : TLXEventRecord {
  uint32_t handle;
  uint32_t loginId;
  char cseq[kQXCSeqSize];  // at most 7 characters and a zero
};

// Event 1: a LOGIN with a non-zero Id.
struct CascadeSubLoginEvent : CascadeSubEvent {
  static constexpr size_t kUserSize = 64;
  char user[kUserSize];  // at most 63 characters and a zero
  uint32_t server;       // the Server header's number, 0 without one
};

// Events 12 (SET) and 20 (RUN). The texts follow the struct.
struct CascadeSubDataEvent : CascadeSubEvent {
  char* data;  // the Data text, empty without one
  char* body;  // null when the request had no body
};

// Events 13 (DELETE with Data) and 19 (DELETE without Data, data null).
struct CascadeSubDeleteEvent : CascadeSubEvent {
  uint32_t id;
  uint32_t typeCode;
  char* data;
};

// Event 21: END. The text follows the struct.
struct CascadeSubEndEvent : CascadeSubEvent {
  uint32_t mission;
  char* data;
};

static_assert(sizeof(CascadeSubEvent) == 20);
static_assert(sizeof(CascadeSubLoginEvent) == 88);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(CascadeSubEvent, handle) == 4 && offsetof(CascadeSubEvent, loginId) == 8 &&
              offsetof(CascadeSubEvent, cseq) == 12);
static_assert(offsetof(CascadeSubLoginEvent, user) == 20 &&
              offsetof(CascadeSubLoginEvent, server) == 84);
static_assert(offsetof(CascadeSubDataEvent, data) == 24 && offsetof(CascadeSubDataEvent, body) == 32);
static_assert(offsetof(CascadeSubDeleteEvent, id) == 20 &&
              offsetof(CascadeSubDeleteEvent, typeCode) == 24 &&
              offsetof(CascadeSubDeleteEvent, data) == 32);
static_assert(offsetof(CascadeSubEndEvent, mission) == 20 && offsetof(CascadeSubEndEvent, data) == 24);
#pragma GCC diagnostic pop

#endif  // MERVANE_CORE_CASCADESERVICEEVENTS_H_
