/*
 * Builds and reads frames of the simulated boot exchange: commandOf takes the big-endian command
 * from bytes 2 and 3, and versionReply lays out a reply and fills in its length byte last.
 */
#include "support/SimBootTerminal.h"

namespace SimBootTerminal {

int commandOf(const std::vector<uint8_t>& frame) {
  if (frame.size() < 4) return -1;
  return frame[2] * 256 + frame[3];
}

std::vector<uint8_t> versionReply(const uint8_t address[4], uint8_t id, const std::string& type,
                                  const std::string& version, uint16_t command) {
  std::vector<uint8_t> frame = {0xAA, 0, static_cast<uint8_t>(command >> 8), static_cast<uint8_t>(command & 0xFF)};
  frame.insert(frame.end(), address, address + 4);
  frame.push_back(id);
  frame.insert(frame.end(), {0, 0, 0});
  frame.insert(frame.end(), type.begin(), type.end());
  frame.push_back(0);
  frame.insert(frame.end(), version.begin(), version.end());
  frame.push_back(0);
  // Counts everything after 0xAA and the length byte. With type "A" and version "1" the frame is
  // 16 bytes long, so the length is 14.
  frame[1] = static_cast<uint8_t>(frame.size() - 2);
  return frame;
}

}  // namespace SimBootTerminal
