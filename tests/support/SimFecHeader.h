// The simulated terminal's own reader of the 12-byte error-correction media header (every
// field most significant byte first: flags, sequence number, index in the group of ten,
// stream offset modulo 49152, milliseconds), written apart from the product's coder.
#ifndef MERVANE_TESTS_SUPPORT_SIMFECHEADER_H_
#define MERVANE_TESTS_SUPPORT_SIMFECHEADER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct SimFecHeader {
  uint16_t flags = 0;
  uint16_t sequence = 0;
  uint16_t index = 0;
  uint16_t streamOffset = 0;
  uint32_t timeMs = 0;
};

// The header of a data packet: flags 2 and 8, plus 4 exactly when the datagram's length is
// odd, nothing else; index 0-9. Nullopt for anything else or fewer than 12 bytes.
std::optional<SimFecHeader> ReadSimFecHeader(const std::vector<uint8_t>& datagram);

// Checks every datagram of a stream as one terminal received it: each carries a valid data
// header, and (when `contiguous`) each follows the one before: sequence + 1, index + 1
// modulo 10, stream offset advanced by the previous datagram's length modulo 49152.
// Returns an empty text, or the first fault found.
std::string SimFecStreamFault(const std::vector<std::vector<uint8_t>>& datagrams,
                              bool contiguous = true);

#endif  // MERVANE_TESTS_SUPPORT_SIMFECHEADER_H_
