/*
 * Reads the 32 bits of an MPEG audio frame header, rejects reserved or unusable codes, and derives
 * the bitrate and sample rate from the tables. From those it computes the frame length in bytes.
 */
#include "support/SimMpegHeader.h"

namespace {

// [MPEG-1 or not][layer - 1][bitrate index], kbit/s.
const int kBitrates[2][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};

const int kMpeg1Rates[3] = {44100, 48000, 32000};

}  // namespace

std::optional<SimMpegHeader> ReadSimMpegHeader(const uint8_t* bytes) {
  const uint32_t h = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
                     (uint32_t{bytes[2]} << 8) | bytes[3];
  // All 11 top bits must be set (the frame sync).
  if ((h >> 21) != 0x7FF) return std::nullopt;
  const uint32_t versionBits = (h >> 19) & 3;
  const uint32_t layerBits = (h >> 17) & 3;
  const uint32_t bitrateIndex = (h >> 12) & 15;
  const uint32_t rateIndex = (h >> 10) & 3;
  if (versionBits == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 ||
      rateIndex == 3 || (h & 3) == 2) {
    return std::nullopt;
  }
  SimMpegHeader header;
  // Version code 3 means MPEG-1, 2 means MPEG-2 and 0 means MPEG-2.5; code 1 was rejected above.
  header.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
  header.layer = 4 - static_cast<int>(layerBits);
  const bool mpeg1 = header.version == 1;
  header.bitrateKbps = kBitrates[mpeg1 ? 0 : 1][header.layer - 1][bitrateIndex];
  // MPEG-2 halves the MPEG-1 rate and MPEG-2.5 quarters it. For example, rate index 0 at version
  // 25 gives 44100 / 4 = 11025.
  header.sampleRate = kMpeg1Rates[rateIndex] / (mpeg1 ? 1 : header.version == 2 ? 2 : 4);
  header.padding = ((h >> 9) & 1) != 0;
  const int bitrate = header.bitrateKbps * 1000;
  const int pad = header.padding ? 1 : 0;
  if (header.layer == 1) {
    header.samplesPerFrame = 384;
    // Layer 1 counts 4-byte slots. At 32 kbit/s and 32000 Hz this is (12 + pad) * 4 = 48 bytes
    // without padding.
    header.frameBytes = (12 * bitrate / header.sampleRate + pad) * 4;
  } else {
    header.samplesPerFrame = (header.layer == 3 && !mpeg1) ? 576 : 1152;
    // Integer division truncates. MPEG-1 layer 3 at 128 kbit/s and 44100 Hz gives 144 * 128000 /
    // 44100 = 417 bytes, or 418 with padding.
    header.frameBytes = header.samplesPerFrame / 8 * bitrate / header.sampleRate + pad;
  }
  return header;
}
