/*
 * Implements IMA ADPCM. Each sample is coded as a 4-bit, step-scaled difference from the last
 * reconstructed sample, and the step index then moves by the code's magnitude. The encoder
 * advances its state with the same reconstruction the decoder computes, so both sides stay in
 * step.
 */
#include "Mervane/Core/ImaAdpcm.h"

namespace {

constexpr int16_t kStepTable[kImaMaxIndex + 1] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Magnitudes 0-3 lower the index by one, and 4-7 raise it by 2 to 8. The sign bit (8) plays no
// part, so the second half repeats the first.
constexpr int8_t kIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

constexpr uint8_t kSignBit = 8;

int16_t clampSample(int32_t value) {
  if (value > 32767) return 32767;
  if (value < kImaMinSample) return kImaMinSample;
  return int16_t(value);
}

int32_t nextIndex(int32_t index, uint8_t code) {
  index += kIndexTable[code];
  if (index < 0) return 0;
  if (index > kImaMaxIndex) return kImaMaxIndex;
  return index;
}

// The reconstructed difference of `code` at step `step`.
int32_t difference(uint8_t code, int32_t step) {
  int32_t diff = step >> 3;
  if (code & 4) diff += step;
  if (code & 2) diff += step >> 1;
  if (code & 1) diff += step >> 2;
  return diff;
}

}  // namespace

uint8_t adpcmEncodeSample(int16_t sample, AdpcmState* state) {
  // state->index must already lie in 0 to kImaMaxIndex, because it indexes kStepTable directly.
  const int32_t step = kStepTable[state->index];
  int32_t d = int32_t(sample) - state->predicted;
  uint8_t code = 0;
  if (d < 0) {
    code = kSignBit;
    d = -d;
  }
  // The magnitude is quantized against step, step/2 and step/4. Example: with step 7, predicted 0
  // and sample 20, bit 4 is set (13 left), then bit 2 (10 left), then bit 1, giving code 7. The
  // rebuilt difference is 0+7+3+1 = 11, so the prediction becomes 11 and the index 8.
  if (d >= step) {
    code |= 4;
    d -= step;
  }
  if (d >= (step >> 1)) {
    code |= 2;
    d -= step >> 1;
  }
  if (d >= (step >> 2)) code |= 1;
  const int32_t diff = difference(code, step);
  state->predicted = clampSample((code & kSignBit) ? state->predicted - diff : state->predicted + diff);
  state->index = nextIndex(state->index, code);
  return code;
}

int16_t adpcmDecodeSample(uint8_t code, AdpcmState* state) {
  code &= 0x0F;
  const int32_t diff = difference(code, kStepTable[state->index]);
  state->predicted = clampSample((code & kSignBit) ? state->predicted - diff : state->predicted + diff);
  state->index = nextIndex(state->index, code);
  return state->predicted;
}

int adpcmEncodeBlock(const int16_t* samples, uint8_t* block, AdpcmState* state) {
  state->predicted = samples[0];
  // The first sample is stored little-endian in its two's-complement bits, so -2 becomes FE FF.
  // The index byte is the value before this block's codes.
  block[0] = uint8_t(uint16_t(samples[0]) & 0xFF);
  block[1] = uint8_t(uint16_t(samples[0]) >> 8);
  block[2] = uint8_t(state->index);
  block[3] = 0;
  const int16_t* next = samples + 1;
  // Bytes 4 to 255 hold 252 pairs of codes, the 504 samples after samples[0], so samples must hold
  // 505 values.
  for (int32_t i = 4; i < kImaBlockBytes; ++i, next += 2) {
    const uint8_t low = adpcmEncodeSample(next[0], state);
    const uint8_t high = adpcmEncodeSample(next[1], state);
    block[i] = uint8_t(low | (high << 4));
  }
  return kImaBlockSamples;
}

int adpcmDecodeBlock(const uint8_t* block, int16_t* samples) {
  AdpcmState state;
  state.predicted = int16_t(uint16_t(block[0] | (block[1] << 8)));
  // The index byte comes from the data, so it is clamped before it indexes kStepTable.
  state.index = block[2] > kImaMaxIndex ? kImaMaxIndex : block[2];
  samples[0] = state.predicted;
  int16_t* next = samples + 1;
  for (int32_t i = 4; i < kImaBlockBytes; ++i, next += 2) {
    next[0] = adpcmDecodeSample(block[i] & 0x0F, &state);
    next[1] = adpcmDecodeSample(block[i] >> 4, &state);
  }
  return kImaBlockSamples;
}
