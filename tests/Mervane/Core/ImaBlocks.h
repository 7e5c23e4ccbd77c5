// Whole streams through our IMA codec, for tests and benchmarks that compare them with sox.
#ifndef MERVANE_TESTS_CORE_IMABLOCKS_H_
#define MERVANE_TESTS_CORE_IMABLOCKS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "Mervane/Core/ImaAdpcm.h"

// Our blocks of every whole block of `samples`, with one running encoder state.
inline std::string imaEncodeBlocks(const std::vector<int16_t>& samples) {
  std::string blocks;
  AdpcmState state;
  uint8_t block[kImaBlockBytes];
  for (size_t at = 0; at + kImaBlockSamples <= samples.size(); at += kImaBlockSamples) {
    adpcmEncodeBlock(samples.data() + at, block, &state);
    blocks.append(reinterpret_cast<const char*>(block), sizeof block);
  }
  return blocks;
}

// Our decoder's samples of every whole block in `blocks`.
inline std::vector<int16_t> imaDecodeBlocks(const std::string& blocks) {
  std::vector<int16_t> out(blocks.size() / kImaBlockBytes * kImaBlockSamples);
  for (size_t b = 0; b < blocks.size() / kImaBlockBytes; ++b) {
    adpcmDecodeBlock(reinterpret_cast<const uint8_t*>(blocks.data()) + b * kImaBlockBytes,
                     out.data() + b * kImaBlockSamples);
  }
  return out;
}

#endif  // MERVANE_TESTS_CORE_IMABLOCKS_H_
