/*
 * Decodes MPEG audio frame header words. load packs four bytes into a word, most significant byte
 * first, and the field accessors pick bits out of it. The tables below turn version, layer and
 * index fields into bitrates and sample rates, and frameLength combines them into a byte count.
 * findFirst scans a buffer offset by offset and jumps over ID3v2 tags, so a caller gets the first
 * frame without parsing tags itself.
 */
#include "Mervane/Core/MpegFrameHeader.h"

namespace {

// kbit/s by bitrate index; rows: Layer I, II, III.
constexpr int kMpeg1Bitrates[3][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
};
// MPEG 2 and 2.5; Layers II and III share a row.
constexpr int kMpeg2Bitrates[3][16] = {
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
};
// Hz by version field (2.5, reserved, 2, 1) and sample-rate index.
constexpr int kSampleRates[4][4] = {
    {11025, 12000, 8000, 0},
    {0, 0, 0, 0},
    {22050, 24000, 16000, 0},
    {44100, 48000, 32000, 0},
};
constexpr const char* kChannelModeNames[4] = {"Stereo", "Joint Stereo", "Dual Channel",
                                              "Single Channel"};

// Raw field values. The layer field counts down (3 is Layer I, 1 is Layer III), which is why
// layerNumber is 4 minus the field.
constexpr int kVersionMpeg1 = 3;
constexpr int kVersionReserved = 1;
constexpr int kLayerReserved = 0;
constexpr int kLayerIII = 1;
constexpr int kLayerI = 3;

// Each byte gives only its low 7 bits. For example, bytes 00 00 02 01 give 2 << 7 | 1 = 257.
uint32_t syncSafeSize(const uint8_t* bytes) {
  return (uint32_t(bytes[0] & 0x7F) << 21) | (uint32_t(bytes[1] & 0x7F) << 14) |
         (uint32_t(bytes[2] & 0x7F) << 7) | uint32_t(bytes[3] & 0x7F);
}

}  // namespace

void MpegFrameHeader::load(const uint8_t* bytes) {
  word_ = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) |
          uint32_t(bytes[3]);
}

// Requires the top 11 bits all set, and rejects the reserved version and layer, bitrate index 0
// (free) and 15, sample-rate index 3 and emphasis 2.
bool MpegFrameHeader::isValid() const {
  return (word_ & 0xFFE00000u) == 0xFFE00000u && versionField() != kVersionReserved &&
         layerField() != kLayerReserved && bitrateIndex() != 0 && bitrateIndex() != 15 &&
         sampleRateIndex() != 3 && emphasis() != 2;
}

double MpegFrameHeader::versionNumber() const {
  static constexpr double kNumbers[4] = {2.5, 0.0, 2.0, 1.0};
  return kNumbers[versionField()];
}

int MpegFrameHeader::bitrate() const {
  if (layerField() == kLayerReserved || versionField() == kVersionReserved) return 0;
  const int row = layerNumber() - 1;
  return versionField() == kVersionMpeg1 ? kMpeg1Bitrates[row][bitrateIndex()]
                                         : kMpeg2Bitrates[row][bitrateIndex()];
}

// There is no guard here: the reserved version's row and index 3's column hold 0, so those cases
// yield 0.
int MpegFrameHeader::sampleRate() const { return kSampleRates[versionField()][sampleRateIndex()]; }

int MpegFrameHeader::samplesPerFrame() const {
  switch (layerField()) {
    case kLayerI:
      return 384;
    case kLayerIII:
      return versionField() == kVersionMpeg1 ? 1152 : 576;
    case kLayerReserved:
      return 0;
    default:
      return 1152;
  }
}

// A zero sample rate returns 0 before any division takes place.
int MpegFrameHeader::frameLength() const {
  const int rate = sampleRate();
  if (rate == 0) return 0;
  const int64_t bitsPerSecond = int64_t(bitrate()) * 1000;
  if (layerField() == kLayerI) {
    // Layer I counts in 4-byte slots, 12 per 384 samples; a padded frame has one more.
    return int(4 * (12 * bitsPerSecond / rate)) + (padding() ? 4 : 0);
  }
  // samplesPerFrame / 8 is taken first. For example, MPEG 1 Layer III at 128 kbit/s and 44100 Hz
  // gives 144 * 128000 / 44100 = 417 bytes, and 418 when padded.
  return int(samplesPerFrame() / 8 * bitsPerSecond / rate) + (padding() ? 1 : 0);
}

const char* MpegFrameHeader::channelModeName() const { return kChannelModeNames[channelMode()]; }

// The header test comes before the tag test at each offset. The offset is 64-bit, so a huge tag
// size cannot wrap it, and the scan stops at kSearchLimit even in a longer buffer.
int32_t MpegFrameHeader::findFirst(const uint8_t* data, size_t length) {
  uint64_t offset = 0;
  while (offset + 4 <= length && offset < kSearchLimit) {
    MpegFrameHeader header;
    header.load(data + offset);
    if (header.isValid()) return int32_t(offset);
    const uint8_t* at = data + offset;
    if (offset + 10 <= length && at[0] == 'I' && at[1] == 'D' && at[2] == '3') {
      // Skips the 10-byte tag header plus the tag size. For example, a tag at 0 of size 257 sends
      // the next try to 267.
      offset += uint64_t(syncSafeSize(at + 6)) + 10;
    } else {
      offset += 1;
    }
  }
  return -1;
}
