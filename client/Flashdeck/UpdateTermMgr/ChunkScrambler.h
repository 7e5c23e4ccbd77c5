#pragma once

#include <array>
#include <cstdint>

// The chunk scrambler of the update-data service and its fixed table. Each table holds
// 256 bytes read as 16 rows of 16; a chunk's key byte picks one row of each.
// Pure functions and constant data: any thread may use them.

using ScrambleTable = std::array<uint8_t, 256>;

// The table built into the terminals' firmware; its row is chosen by the low four bits of
// the key byte.
extern const ScrambleTable FixedScrambleTable;

// Scrambles `length` bytes in place: byte i is XORed with entry (key & 0x0F) * 16 + i % 16
// of FixedScrambleTable and with entry (key & 0xF0) + i % 16 of `sessionKeyTable`.
// Scrambling again with the same key byte restores the bytes.
void scrambleChunk(uint8_t key, const ScrambleTable& sessionKeyTable, uint8_t* data,
                   uint32_t length);
