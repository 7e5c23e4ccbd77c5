// Argument record of the CAPTURE command to a terminal, as hosts pass it through the control
// interface.
#ifndef MERVANE_CORE_TERMCAPTUREINFO_H_
#define MERVANE_CORE_TERMCAPTUREINFO_H_

#include <cstddef>
#include <cstdint>

struct TermCaptureInfo {
  char server[34];  // IPv4 text of the receiver; empty: none
  uint16_t port;
  uint16_t sampleRate;
  uint8_t channel;
  uint8_t reserved;
  uint8_t captureVolume;
};
static_assert(offsetof(TermCaptureInfo, port) == 34);
static_assert(offsetof(TermCaptureInfo, sampleRate) == 36);
static_assert(offsetof(TermCaptureInfo, channel) == 38);
static_assert(offsetof(TermCaptureInfo, captureVolume) == 40);
static_assert(sizeof(TermCaptureInfo) == 42);

#endif  // MERVANE_CORE_TERMCAPTUREINFO_H_
