// A test's own decoder of one mono IMA ADPCM block (4-byte header: first sample and step
// index, then two samples per byte, low nibble first), written apart from the product's
// codec so that the two cannot share a mistake.
#ifndef MERVANE_TESTS_SUPPORT_SIMIMABLOCK_H_
#define MERVANE_TESTS_SUPPORT_SIMIMABLOCK_H_

#include <cstddef>
#include <cstdint>
#include <vector>

// Decodes `size` bytes of one block; 256 bytes give 505 samples. Empty for a block shorter
// than its header or with a step index above 88.
std::vector<int16_t> DecodeSimImaBlock(const uint8_t* block, size_t size);

#endif  // MERVANE_TESTS_SUPPORT_SIMIMABLOCK_H_
