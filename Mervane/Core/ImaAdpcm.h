// IMA ADPCM: one 16-bit sample to a 4-bit code and back, and the 256-byte mono block of
// 505 samples (2-byte first sample, step index, a zero byte, 504 codes, low nibble first)
// in both directions. Pure functions over a caller-owned state; no allocation.
#ifndef MERVANE_CORE_IMAADPCM_H_
#define MERVANE_CORE_IMAADPCM_H_

#include <cstdint>

// The running state of one direction of one stream.
struct AdpcmState {
  int16_t predicted = 0;  // last reconstructed sample
  int32_t index = 0;      // step index, 0 to kImaMaxIndex
};

constexpr int32_t kImaMaxIndex = 88;
constexpr int32_t kImaBlockBytes = 256;
constexpr int32_t kImaBlockSamples = 505;
constexpr int32_t kImaBlockPcmBytes = kImaBlockSamples * 2;
// The lowest reconstructed sample; -32768 is never produced.
constexpr int32_t kImaMinSample = -32767;

// Returns the 4-bit code of `sample` and moves the state on.
uint8_t adpcmEncodeSample(int16_t sample, AdpcmState* state);

// Returns the sample of the low 4 bits of `code` and moves the state on.
int16_t adpcmDecodeSample(uint8_t code, AdpcmState* state);

// Writes one block of kImaBlockSamples samples. The state's index carries over from the
// previous block; its predicted sample restarts at samples[0]. Returns kImaBlockSamples.
int adpcmEncodeBlock(const int16_t* samples, uint8_t* block, AdpcmState* state);

// Decodes one block into kImaBlockSamples samples from a state taken from the block's
// header (an index byte above kImaMaxIndex counts as kImaMaxIndex). Returns kImaBlockSamples.
int adpcmDecodeBlock(const uint8_t* block, int16_t* samples);

#endif  // MERVANE_CORE_IMAADPCM_H_
