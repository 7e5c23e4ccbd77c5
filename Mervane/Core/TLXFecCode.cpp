/*
 * Fills in the coding matrix and the two helpers over it: rows are data indexes, columns parities,
 * so row 5 {1,1,1,0,1} means data packet 5 is in parities 0, 1, 2 and 4.
 */
#include "Mervane/Core/TLXFecCode.h"

#include <cstring>

namespace TLXFec {

const uint8_t kMatrix[kTransMatrixRow][kTransMatrixCol] = {
    {0, 1, 0, 1, 0},  // 0
    {0, 0, 1, 0, 1},  // 1
    {0, 1, 0, 1, 0},  // 2
    {0, 0, 1, 0, 1},  // 3
    {1, 1, 0, 0, 0},  // 4
    {1, 1, 1, 0, 1},  // 5
    {1, 0, 0, 0, 1},  // 6
    {0, 0, 0, 1, 1},  // 7
    {0, 0, 1, 1, 0},  // 8
    {1, 0, 0, 1, 0},  // 9
};

uint32_t coveredCount(uint32_t p) {
  uint32_t count = 0;
  // For p = 0, rows 4, 5, 6 and 9 hold a 1, so the result is 4.
  for (uint32_t i = 0; i < kTransMatrixRow; i++) count += kMatrix[i][p];
  return count;
}

void xorBytes(uint8_t* dst, const uint8_t* src, uint32_t n) {
  uint32_t i = 0;
  // Words are moved through memcpy, so dst and src need no alignment; with n = 10 this loop does
  // bytes 0-7 and the tail loop bytes 8 and 9.
  for (; i + 4 <= n; i += 4) {
    uint32_t a;
    uint32_t b;
    std::memcpy(&a, dst + i, 4);
    std::memcpy(&b, src + i, 4);
    a ^= b;
    std::memcpy(dst + i, &a, 4);
  }
  for (; i < n; i++) dst[i] ^= src[i];
}

}  // namespace TLXFec
