/*
 * Packs and unpacks the 12-byte datagram head in big-endian order. parse checks the size and the
 * marker, then reads the fields at fixed offsets 1, 5, 6 and 10. write lays them out at the same
 * offsets.
 */
#include "UpdateDataHeader.h"

namespace {

uint32_t readU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void writeU32(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value >> 24);
  p[1] = static_cast<uint8_t>(value >> 16);
  p[2] = static_cast<uint8_t>(value >> 8);
  p[3] = static_cast<uint8_t>(value);
}

}  // namespace

bool UpdateDataHeader::parse(const uint8_t* data, size_t size, UpdateDataHeader* out) {
  if (size < kSize || data[0] != kMarker) return false;
  out->terminalId = readU32(data + 1);
  out->kind = static_cast<int8_t>(data[5]);
  out->offset = readU32(data + 6);
  // Bytes 10 and 11 hold the length high byte first, so 0x01 0x2C reads as 300.
  out->length = static_cast<uint16_t>(data[10] << 8 | data[11]);
  return true;
}

void UpdateDataHeader::write(uint8_t* out) const {
  out[0] = kMarker;
  writeU32(out + 1, terminalId);
  out[5] = static_cast<uint8_t>(kind);
  writeU32(out + 6, offset);
  out[10] = static_cast<uint8_t>(length >> 8);
  out[11] = static_cast<uint8_t>(length);
}
