/*
 * Decodes one IMA ADPCM block from its 4-byte header and its nibbles. Byte 3 of the header is
 * never read, because samples start at byte 4. Each nibble updates a running predictor and a step
 * index into the 89-entry step table. For example, at index 0 (step 7), nibble 5 gives a diff of 0
 * + 7 + 1 = 8, so the predictor rises by 8 and the index moves up by 4.
 */
#include "support/SimImaBlock.h"

#include <algorithm>

namespace {

const int kStepSizes[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

const int kIndexChange[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

}  // namespace

std::vector<int16_t> DecodeSimImaBlock(const uint8_t* block, size_t size) {
  if (size < 4 || block[2] > 88) return {};
  int predictor = static_cast<int16_t>(block[0] | (block[1] << 8));
  int index = block[2];
  std::vector<int16_t> samples;
  // One header sample plus two per data byte, so 256 bytes reserve 1 + 252 * 2 = 505.
  samples.reserve(1 + (size - 4) * 2);
  samples.push_back(static_cast<int16_t>(predictor));
  for (size_t i = 4; i < size; i++) {
    // Low nibble first, then high, in the order the samples were encoded.
    for (int nibble : {block[i] & 0x0F, block[i] >> 4}) {
      const int step = kStepSizes[index];
      int diff = step >> 3;
      if (nibble & 4) diff += step;
      if (nibble & 2) diff += step >> 1;
      if (nibble & 1) diff += step >> 2;
      predictor += (nibble & 8) ? -diff : diff;
      // Saturates to the int16_t range so the cast on push_back never wraps.
      predictor = std::clamp(predictor, -32768, 32767);
      index = std::clamp(index + kIndexChange[nibble], 0, 88);
      samples.push_back(static_cast<int16_t>(predictor));
    }
  }
  return samples;
}
