// The bus record (kind 2) a media session posts when its stream is over: 20 bytes, the
// session's handle at byte 12 and its creator's context at byte 16.
#ifndef MERVANE_CORE_TLXSESSIONOVERRECORD_H_
#define MERVANE_CORE_TLXSESSIONOVERRECORD_H_

#include <cstdint>

#include "Mervane/Core/TLXEventRecord.h"

struct TLXSessionOverRecord : TLXEventRecord {
  static constexpr uint16_t kKind = 2;
  static constexpr uint16_t kSessionOver = 9;

  uint8_t unused[8];
  uint32_t session;  // the session's handle
  uint32_t context;
};
static_assert(sizeof(TLXSessionOverRecord) == 20);

// Posts event 9 for `session` with `context` on the process's bus, when there is one.
void postSessionOver(uint32_t session, uint32_t context);

#endif  // MERVANE_CORE_TLXSESSIONOVERRECORD_H_
