// Argument record of the CAPTURE command to a terminal, as hosts pass it through the control
// interface. Compiles as C too.
#ifndef MERVANE_CORE_TERMCAPTUREINFO_H_
#define MERVANE_CORE_TERMCAPTUREINFO_H_

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

typedef struct TermCaptureInfo {
  char server[34];  // IPv4 text of the receiver; empty: none
  uint16_t port;
  uint16_t sampleRate;
  uint8_t channel;
  uint8_t reserved;
  uint8_t captureVolume;
} TermCaptureInfo;
static_assert(offsetof(TermCaptureInfo, port) == 34 &&
                  offsetof(TermCaptureInfo, sampleRate) == 36 &&
                  offsetof(TermCaptureInfo, channel) == 38 &&
                  offsetof(TermCaptureInfo, captureVolume) == 40 &&
                  sizeof(TermCaptureInfo) == 42,
              "TermCaptureInfo layout");

#endif  // MERVANE_CORE_TERMCAPTUREINFO_H_
