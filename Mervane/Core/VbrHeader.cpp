/*
 * Recognises a Xing, Info or VBRI tag and reads its frame and byte counts from big-endian fields.
 */
#include "Mervane/Core/VbrHeader.h"

#include <cstring>

namespace {

int64_t readBigEndian32(const uint8_t* bytes) {
  return int64_t((uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) |
                 (uint32_t(bytes[2]) << 8) | uint32_t(bytes[3]));
}

constexpr uint32_t kFramesFlag = 0x1;
constexpr uint32_t kBytesFlag = 0x2;

}  // namespace

void VbrHeader::parse(const uint8_t* bytes) {
  // Reset first, so an unknown tag leaves both counts kMissing and no VBR flag.
  frames_ = kMissing;
  bytes_ = kMissing;
  vbr_ = false;
  const bool xing = std::memcmp(bytes, "Xing", 4) == 0;
  if (xing || std::memcmp(bytes, "Info", 4) == 0) {
    vbr_ = xing;
    const uint32_t flags = uint32_t(readBigEndian32(bytes + 4));
    size_t at = 8;
    // The optional fields are packed: with both flags set the byte count sits at 12, with only the
    // bytes flag at 8.
    if (flags & kFramesFlag) {
      frames_ = readBigEndian32(bytes + at);
      at += 4;
    }
    if (flags & kBytesFlag) bytes_ = readBigEndian32(bytes + at);
  } else if (std::memcmp(bytes, "VBRI", 4) == 0) {
    vbr_ = true;
    bytes_ = readBigEndian32(bytes + 10);
    frames_ = readBigEndian32(bytes + 14);
  }
}
