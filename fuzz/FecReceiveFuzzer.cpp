// Packets off the network into the receive side of the XOR parity code. The input is a
// sequence of packets, each a big-endian 16-bit length and that many bytes; a packet of
// another group resets the state and is fed again, as an owner would do.
#include <cstddef>
#include <cstdint>

#include "Mervane/Core/TLXFecReceiveState.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TLXFecReceiveState state;
  size_t at = 0;
  while (at + 2 <= size) {
    size_t length = (static_cast<size_t>(data[at]) << 8) | data[at + 1];
    at += 2;
    if (length > size - at) length = size - at;
    const uint8_t* packet = data + at;
    at += length;
    if (state.intake(packet, static_cast<uint32_t>(length)) ==
        TLXFecReceiveState::kOutsideWindow) {
      state.reset();
      state.intake(packet, static_cast<uint32_t>(length));
    }
    for (uint32_t i = 0; i < TLXFec::kTransMatrixRow; i++) {
      if (state.slotLength(i) > TLXFec::kMaxDataSize) __builtin_trap();
    }
  }
  return 0;
}
