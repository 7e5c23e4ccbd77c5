#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "ChunkScrambler.h"
#include "support/SimUpdateTerminal.h"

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

std::string sha256Hex(const uint8_t* data, size_t size) {
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(data, size, digest);
  std::string text;
  char hex[3];
  for (uint8_t byte : digest) {
    std::snprintf(hex, sizeof(hex), "%02x", byte);
    text += hex;
  }
  return text;
}

// Known answers from the terminal profile's table: whole rows and a digest of all 256
// bytes, so that a single wrong byte anywhere shows.
constexpr char kProfileTableSha256[] =
    "74a26766a49410e5fcb5cbf86946b6e71b173b490b358512a2ad0158c58b6d43";

struct ProfileRow {
  int row;
  std::array<uint8_t, 16> values;
};
const ProfileRow kProfileRows[] = {
    {0, {0x35, 0x88, 0x8B, 0xEC, 0x80, 0x67, 0x7F, 0x27, 0x50, 0x4F, 0x78, 0x54, 0x45, 0x5C,
         0xF9, 0x69}},
    {7, {0x9F, 0x7F, 0xC7, 0xD5, 0x88, 0xFA, 0x67, 0x35, 0xC1, 0xF3, 0x31, 0x47, 0x47, 0x58,
         0xD7, 0xD8}},
    {12, {0x94, 0x00, 0x00, 0x76, 0x2F, 0xD9, 0x82, 0xEE, 0xB0, 0xFD, 0xA4, 0xE8, 0x97, 0xCB,
          0x26, 0x24}},
    {15, {0x2F, 0x81, 0x63, 0x50, 0xE7, 0xD8, 0xD7, 0x7A, 0x30, 0x2A, 0xDB, 0x77, 0xFA, 0x28,
          0x98, 0xC8}},
};

TEST(ChunkScramblerTest, FixedTableMatchesTheTerminalProfile) {
  for (const ProfileRow& row : kProfileRows) {
    SCOPED_TRACE(row.row);
    std::array<uint8_t, 16> actual;
    std::copy_n(FixedScrambleTable.begin() + row.row * 16, 16, actual.begin());
    EXPECT_EQ(actual, row.values);
  }
  EXPECT_EQ(sha256Hex(FixedScrambleTable.data(), FixedScrambleTable.size()),
            kProfileTableSha256);
}

// The simulated terminals keep their own copy; it must hold the same answers, or the
// download tests would check the product against a wrong table.
TEST(ChunkScramblerTest, SimulatedTerminalTableMatchesTheTerminalProfile) {
  const uint8_t* table = SimUpdateTerminal::firmwareTable();
  EXPECT_EQ(sha256Hex(table, 256), kProfileTableSha256);
}

}  // namespace
