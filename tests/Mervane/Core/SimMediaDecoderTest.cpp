// The simulated terminal's own IMA block decoder and MPEG header reader, against figures
// worked out by hand, so that later media tests can lean on them.
#include <gtest/gtest.h>

#include <vector>

#include "support/SimImaBlock.h"
#include "support/SimMpegHeader.h"

namespace {

TEST(SimMediaDecoderTest, MpegHeaderFigures) {
  struct Case {
    uint8_t bytes[4];
    int version, layer, kbps, rate, frameBytes, samples;
  };
  for (const Case& c : {Case{{0xFF, 0xFB, 0x90, 0x64}, 1, 3, 128, 44100, 417, 1152},
                        Case{{0xFF, 0xFB, 0x92, 0x64}, 1, 3, 128, 44100, 418, 1152},
                        Case{{0xFF, 0xF3, 0x84, 0x64}, 2, 3, 64, 24000, 192, 576},
                        Case{{0xFF, 0xFD, 0x94, 0x00}, 1, 2, 160, 48000, 480, 1152},
                        Case{{0xFF, 0xFF, 0x10, 0x00}, 1, 1, 32, 44100, 32, 384}}) {
    auto header = ReadSimMpegHeader(c.bytes);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->version, c.version);
    EXPECT_EQ(header->layer, c.layer);
    EXPECT_EQ(header->bitrateKbps, c.kbps);
    EXPECT_EQ(header->sampleRate, c.rate);
    EXPECT_EQ(header->frameBytes, c.frameBytes);
    EXPECT_EQ(header->samplesPerFrame, c.samples);
  }
  const uint8_t bad[][4] = {{0xFE, 0xFB, 0x90, 0x64},   // no sync
                            {0xFF, 0xEB, 0x90, 0x64},   // reserved version
                            {0xFF, 0xF9, 0x90, 0x64},   // layer 0
                            {0xFF, 0xFB, 0xF0, 0x64},   // bitrate 15
                            {0xFF, 0xFB, 0x00, 0x64},   // free bitrate
                            {0xFF, 0xFB, 0x9C, 0x64},   // rate 3
                            {0xFF, 0xFB, 0x90, 0x66}};  // emphasis 2
  for (const auto& b : bad) EXPECT_FALSE(ReadSimMpegHeader(b).has_value());
}

TEST(SimMediaDecoderTest, ImaBlockSteps) {
  // First sample 100, step index 0; nibbles 7, 15, 0, 0 (low nibble first).
  // 7 at step 7: 100 + (0 + 7 + 3 + 1) = 111, index 8 (step 16).
  // 15 at step 16: 111 - (2 + 16 + 8 + 4) = 81, index 16 (step 34).
  // 0 at step 34: 81 + 4 = 85, index 15 (step 31); 0 at step 31: 85 + 3 = 88.
  const uint8_t block[] = {100, 0, 0, 0, 0xF7, 0x00};
  EXPECT_EQ(DecodeSimImaBlock(block, sizeof(block)), (std::vector<int16_t>{100, 111, 81, 85, 88}));
  std::vector<uint8_t> full(256, 0);
  EXPECT_EQ(DecodeSimImaBlock(full.data(), full.size()).size(), 505u);
  const uint8_t badIndex[] = {0, 0, 89, 0};
  EXPECT_TRUE(DecodeSimImaBlock(badIndex, 4).empty());
  EXPECT_TRUE(DecodeSimImaBlock(block, 3).empty());
}

}  // namespace
