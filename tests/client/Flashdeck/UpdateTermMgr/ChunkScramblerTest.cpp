#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "ChunkScrambler.h"

namespace {

ScrambleTable countingTable() {
  ScrambleTable table;
  std::iota(table.begin(), table.end(), 0);
  return table;
}

TEST(ChunkScramblerTest, ScramblingTwiceWithOneKeyRestoresEveryKey) {
  ScrambleTable session = countingTable();
  std::vector<uint8_t> original(1025);
  std::iota(original.begin(), original.end(), 7);
  for (int key = 0; key < 256; key++) {
    std::vector<uint8_t> data = original;
    scrambleChunk(static_cast<uint8_t>(key), session, data.data(), data.size());
    EXPECT_NE(data, original) << "key " << key;
    scrambleChunk(static_cast<uint8_t>(key), session, data.data(), data.size());
    EXPECT_EQ(data, original) << "key " << key;
  }
}

// Zeros show the mask itself: the fixed row of the low nibble XOR the session row of the
// high nibble, repeating every 16 bytes.
TEST(ChunkScramblerTest, LongChunksRepeatTheTwoRowsOfTheKey) {
  ScrambleTable session = countingTable();
  const uint8_t key = 0x5A;  // fixed row 10, session row 5
  std::vector<uint8_t> data(40, 0);
  scrambleChunk(key, session, data.data(), data.size());
  for (size_t i = 0; i < data.size(); i++) {
    uint8_t expected = FixedScrambleTable[10 * 16 + i % 16] ^ session[5 * 16 + i % 16];
    EXPECT_EQ(data[i], expected) << "byte " << i;
  }
}

TEST(ChunkScramblerTest, FixedTableMatchesTheTerminalProfile) {
  // Corners and a middle row of the firmware's table.
  EXPECT_EQ(FixedScrambleTable[0], 0x35);
  EXPECT_EQ(FixedScrambleTable[15], 0x69);
  EXPECT_EQ(FixedScrambleTable[0xC1], 0x00);
  EXPECT_EQ(FixedScrambleTable[0xC2], 0x00);
  EXPECT_EQ(FixedScrambleTable[255], 0xC8);
  unsigned sum = std::accumulate(FixedScrambleTable.begin(), FixedScrambleTable.end(), 0u);
  EXPECT_EQ(sum, 32673u);
}

}  // namespace
