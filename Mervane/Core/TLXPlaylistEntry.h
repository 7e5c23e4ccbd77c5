// One entry of a playlist as a host hands it over: 280 bytes, the file path as a
// zero-terminated UTF-8 text at byte 4. The other bytes belong to the host.
#ifndef MERVANE_CORE_TLXPLAYLISTENTRY_H_
#define MERVANE_CORE_TLXPLAYLISTENTRY_H_

#include <cstddef>
#include <cstdint>

struct TLXPlaylistEntry {
  static constexpr size_t kPathSize = 256;  // at most 255 characters and a zero
  uint8_t hostData[4];
  char path[kPathSize];
  uint8_t hostTail[20];
};
static_assert(sizeof(TLXPlaylistEntry) == 280 && offsetof(TLXPlaylistEntry, path) == 4);

#endif  // MERVANE_CORE_TLXPLAYLISTENTRY_H_
