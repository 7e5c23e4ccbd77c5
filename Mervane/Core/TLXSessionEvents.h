// The bus records that media sessions post about themselves: the session-over record
// (kind 2) and the position record (a three-text record under the kind notify is given).
// The poster allocates a record and the bus frees it.
#ifndef MERVANE_CORE_TLXSESSIONEVENTS_H_
#define MERVANE_CORE_TLXSESSIONEVENTS_H_

#include <cstdint>

#include "Mervane/Core/QXMsgNotify.h"
#include "Mervane/Core/TLXEventRecord.h"

namespace TLXSessionEvent {
constexpr uint16_t kMediaKind = 2;
// The talk build numbers these events the older way.
constexpr uint16_t kOver = MERVANE_TALK_BUILD ? 7 : 9;
constexpr uint16_t kPosition = MERVANE_TALK_BUILD ? 20 : 22;
// The word at byte 4 of a position record.
constexpr uint32_t kPlaylistWord = 10;
constexpr uint32_t kUnicastWord = 0;
}  // namespace TLXSessionEvent

// Kind 2: the session is over. `context` is what the creator gave the session.
struct TLXSessionOverEvent : TLXEventRecord {
  uint8_t unused[8];
  uint32_t session;  // the session's handle
  void* context;
};

// A position record: the three-text record with the whole context behind it. `value`
// holds the low 32 bits of the context for readers of the plain three-text record.
struct TLXSessionPositionEvent : QXTripleTextRecord {
  void* context;
};

// Posts the kind-2 over record of `session` (a handle) with `context`.
void tlxPostSessionOver(uint32_t session, void* context);

// Posts a position record under `kind`: word at byte 4, the id, the context and a first
// text of `length` bytes (which may hold zeros); the other two texts are empty.
void tlxPostSessionPosition(uint16_t kind, uint32_t word, uint32_t id, void* context,
                            const char* text, uint32_t length);

#endif  // MERVANE_CORE_TLXSESSIONEVENTS_H_
