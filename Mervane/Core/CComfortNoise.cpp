/*
 * Loads 16-bit PCM comfort noise from a WAVE file and hands it out in looping frame-sized pieces.
 */
#include "Mervane/Core/CComfortNoise.h"

#include <cstring>

#include "Mervane/Core/CWaveReader.h"

namespace {
constexpr uint16_t kPcm = 1;
constexpr uint16_t kNoiseBits = 16;
}  // namespace

CComfortNoise::CComfortNoise(const std::string& path) {
  CWaveReader reader;
  if (!reader.loadFile(path.c_str())) return;
  if (reader.format.formatTag != kPcm || reader.format.bitsPerSample != kNoiseBits) return;
  fData = std::move(reader.data);
  // Clearing the low bit drops an odd last byte: 1001 bytes keep 1000.
  fData.resize(fData.size() & ~size_t{1});  // whole samples only
}

long CComfortNoise::read(uint8_t* buffer, size_t length) {
  if (length >= fData.size()) return -1;
  // With 1000 bytes and 320-byte reads the offsets run 0, 320, 640, then 0 again: the last 40
  // bytes are never served.
  if (fPosition + length > fData.size()) fPosition = 0;
  std::memcpy(buffer, fData.data() + fPosition, length);
  const long offset = static_cast<long>(fPosition);
  fPosition += length;
  return offset;
}
