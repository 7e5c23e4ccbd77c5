// Argument record of the BROADCAST and PLAY commands to a terminal, as hosts pass it through
// the control interface. PLAY reads only the server text, the port and the latency.
// Compiles as C too.
#ifndef MERVANE_CORE_TERMBROADCASTINFO_H_
#define MERVANE_CORE_TERMBROADCASTINFO_H_

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

typedef struct TermBroadcastInfo {
  char server[33];     // IPv4 text of the stream source; empty: none
  char multicast[33];  // multicast group text; empty: none
  uint16_t port;
  uint16_t latency;
  uint8_t reserved1[6];
  uint8_t volumeLock;
  uint8_t reserved2[3];
  uint16_t format;  // 0 MP3, 1 PCM, 2 IMA; 3 or more: no Format header
  uint8_t reserved3[2];
  uint16_t sampleRate;  // written behind the format name when not 0
} TermBroadcastInfo;
static_assert(offsetof(TermBroadcastInfo, multicast) == 33 &&
                  offsetof(TermBroadcastInfo, port) == 66 &&
                  offsetof(TermBroadcastInfo, latency) == 68 &&
                  offsetof(TermBroadcastInfo, volumeLock) == 76 &&
                  offsetof(TermBroadcastInfo, format) == 80 &&
                  offsetof(TermBroadcastInfo, sampleRate) == 84 &&
                  sizeof(TermBroadcastInfo) == 86,
              "TermBroadcastInfo layout");

#endif  // MERVANE_CORE_TERMBROADCASTINFO_H_
