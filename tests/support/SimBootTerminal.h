#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Frames a simulated terminal answers with in the boot/version exchange: 0xAA, a length
// byte counting what follows, a big-endian command, the payload.
namespace SimBootTerminal {

constexpr uint16_t kEnterBoot = 0x0006;
constexpr uint16_t kQueryVersion = 0x000E;
constexpr uint16_t kVersionReply = 0x000F;

// Returns the command of a frame, or -1 when it is shorter than a frame header.
int commandOf(const std::vector<uint8_t>& frame);

// Returns a version reply: the address parts, the id, three unread bytes, then the type and
// version texts, each with its NUL.
std::vector<uint8_t> versionReply(const uint8_t address[4], uint8_t id, const std::string& type,
                                  const std::string& version, uint16_t command = kVersionReply);

}  // namespace SimBootTerminal
