#pragma once

#include <cstddef>
#include <cstdint>

// The 12-byte head of every datagram of the update-data service, requests and replies alike:
// marker ':', terminal id (u32), kind (s8), offset (u32), length (u16); big-endian.
struct UpdateDataHeader {
  static constexpr size_t kSize = 12;
  static constexpr uint8_t kMarker = ':';

  // Request kinds.
  static constexpr int8_t kChunk = 0;
  static constexpr int8_t kKeyTable = 1;
  static constexpr int8_t kEnd = -1;

  uint32_t terminalId = 0;
  int8_t kind = 0;
  uint32_t offset = 0;
  uint16_t length = 0;

  // Reads the head of a datagram of `size` bytes. Returns false when it is shorter than 12
  // bytes or does not begin with the marker.
  static bool parse(const uint8_t* data, size_t size, UpdateDataHeader* out);

  // Writes the 12 bytes to `out`.
  void write(uint8_t* out) const;
};
