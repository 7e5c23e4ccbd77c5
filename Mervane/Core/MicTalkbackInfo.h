// The host's argument of a microphone's talkback (tlx_micCtrlTalkback): the name text
// starts at byte 36, right behind the struct, in the same block. Compiles as C too.
#ifndef MERVANE_CORE_MICTALKBACKINFO_H_
#define MERVANE_CORE_MICTALKBACKINFO_H_

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

typedef struct MicTalkbackInfo {
  uint32_t id;
  char data[32];  // zero-terminated unless all 32 bytes are used
} MicTalkbackInfo;
static_assert(offsetof(MicTalkbackInfo, data) == 4 && sizeof(MicTalkbackInfo) == 36,
              "the name follows at byte 36");

#endif  // MERVANE_CORE_MICTALKBACKINFO_H_
