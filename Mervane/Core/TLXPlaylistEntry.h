// One entry of a playlist as a host hands it over: 280 bytes, the file path as a
// zero-terminated UTF-8 text at byte 4. The other bytes belong to the host. Compiles as C
// too.
#ifndef MERVANE_CORE_TLXPLAYLISTENTRY_H_
#define MERVANE_CORE_TLXPLAYLISTENTRY_H_

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

enum { kTLXPlaylistPathSize = 256 };  // at most 255 characters and a zero

typedef struct TLXPlaylistEntry {
#ifdef __cplusplus
  static constexpr size_t kPathSize = kTLXPlaylistPathSize;
#endif
  uint8_t hostData[4];
  char path[kTLXPlaylistPathSize];
  uint8_t hostTail[20];
} TLXPlaylistEntry;
static_assert(sizeof(TLXPlaylistEntry) == 280 && offsetof(TLXPlaylistEntry, path) == 4,
              "TLXPlaylistEntry layout");

#endif  // MERVANE_CORE_TLXPLAYLISTENTRY_H_
