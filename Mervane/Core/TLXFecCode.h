// The XOR parity code shared by the sending and the receiving side: groups of ten data
// packets protected by five parity packets, the coding matrix that says which data packet
// each parity covers, the packet layout and the XOR routine. Pure data and functions; any
// thread.
#ifndef MERVANE_CORE_TLXFECCODE_H_
#define MERVANE_CORE_TLXFECCODE_H_

#include <cstdint>

namespace TLXFec {

constexpr uint32_t kTransMatrixRow = 10;  // data packets per group
constexpr uint32_t kTransMatrixCol = 5;   // parity packets per group
constexpr uint32_t kHeaderSize = 12;
constexpr uint32_t kMaxDataSize = 1600;                      // a data packet, header included
constexpr uint32_t kParitySize = kHeaderSize + kMaxDataSize;  // 1612
constexpr uint32_t kStreamOffsetModulus = 49152;

// Flag bits of the first header word.
constexpr uint16_t kFlagParity = 1;
constexpr uint16_t kFlagData = 2;
constexpr uint16_t kFlagOddLength = 4;
constexpr uint16_t kFlagAlways = 8;
constexpr uint16_t kKindMask = 3;

// Byte offsets of the data header words (each most significant byte first).
constexpr uint32_t kFlagsAt = 0;
constexpr uint32_t kSequenceAt = 2;
constexpr uint32_t kIndexAt = 4;
constexpr uint32_t kStreamOffsetAt = 6;
constexpr uint32_t kTimeAt = 8;
// Of the parity header: flags and group sequence as above, then these.
constexpr uint32_t kParityIndexAt = 4;
constexpr uint32_t kMaskAt = 8;
constexpr uint32_t kLengthXorAt = 10;

// kMatrix[data index][parity index] is 1 when the parity covers the data packet.
extern const uint8_t kMatrix[kTransMatrixRow][kTransMatrixCol];

// Returns how many data packets parity `p` covers (its column sum).
uint32_t coveredCount(uint32_t p);

// dst[i] ^= src[i] for n bytes: four bytes at a time, the rest singly.
void xorBytes(uint8_t* dst, const uint8_t* src, uint32_t n);

inline uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void put32(uint8_t* p, uint32_t v) {
  put16(p, static_cast<uint16_t>(v >> 16));
  put16(p + 2, static_cast<uint16_t>(v));
}

}  // namespace TLXFec

#endif  // MERVANE_CORE_TLXFECCODE_H_
