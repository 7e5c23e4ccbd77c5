// A test's own reader of one MPEG audio frame header (4 bytes, big-endian), written apart
// from the product's so that the two cannot share a mistake.
#ifndef MERVANE_TESTS_SUPPORT_SIMMPEGHEADER_H_
#define MERVANE_TESTS_SUPPORT_SIMMPEGHEADER_H_

#include <cstdint>
#include <optional>

struct SimMpegHeader {
  int version = 0;  // 1 (MPEG-1), 2 (MPEG-2) or 25 (MPEG-2.5)
  int layer = 0;    // 1, 2 or 3
  int bitrateKbps = 0;
  int sampleRate = 0;
  bool padding = false;
  int frameBytes = 0;
  int samplesPerFrame = 0;
};

// Reads the header at `bytes`; nothing when it is not a valid frame header (no sync,
// reserved version or layer, free or bad bitrate, reserved sample rate, emphasis 2).
std::optional<SimMpegHeader> ReadSimMpegHeader(const uint8_t* bytes);

#endif  // MERVANE_TESTS_SUPPORT_SIMMPEGHEADER_H_
