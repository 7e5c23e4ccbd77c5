/*
 * Reads and checks the 12-byte error-correction header. ReadSimFecHeader reads big-endian words
 * and accepts only data-packet flags that match the datagram's length parity. SimFecStreamFault
 * walks the datagrams in order and, when contiguous, compares each header with the previous one.
 */
#include "support/SimFecHeader.h"

namespace {

constexpr uint16_t kData = 2;
constexpr uint16_t kOdd = 4;
constexpr uint16_t kAlways = 8;
constexpr uint16_t kGroup = 10;
constexpr uint32_t kOffsetModulus = 49152;

uint16_t Word(const std::vector<uint8_t>& d, size_t at) {
  return static_cast<uint16_t>((d[at] << 8) | d[at + 1]);
}

}  // namespace

std::optional<SimFecHeader> ReadSimFecHeader(const std::vector<uint8_t>& datagram) {
  if (datagram.size() < 12) return std::nullopt;
  SimFecHeader h;
  h.flags = Word(datagram, 0);
  h.sequence = Word(datagram, 2);
  h.index = Word(datagram, 4);
  h.streamOffset = Word(datagram, 6);
  h.timeMs = (uint32_t(Word(datagram, 8)) << 16) | Word(datagram, 10);
  // A 13-byte datagram must carry flags 14 (2, 8 and 4); a 12-byte one must carry 10.
  const uint16_t expected = kData | kAlways | ((datagram.size() & 1) != 0 ? kOdd : 0);
  if (h.flags != expected || h.index >= kGroup) return std::nullopt;
  return h;
}

std::string SimFecStreamFault(const std::vector<std::vector<uint8_t>>& datagrams,
                              bool contiguous) {
  std::optional<SimFecHeader> previous;
  size_t previousLength = 0;
  for (size_t i = 0; i < datagrams.size(); i++) {
    const std::optional<SimFecHeader> h = ReadSimFecHeader(datagrams[i]);
    const std::string where = "datagram " + std::to_string(i) + ": ";
    if (!h) return where + "no valid error-correction header";
    if (contiguous && previous) {
      // The uint16_t cast lets the sequence wrap, so after 65535 the next expected value is 0.
      if (h->sequence != uint16_t(previous->sequence + 1)) return where + "sequence gap";
      if (h->index != (previous->index + 1) % kGroup) return where + "index out of step";
      // Previous offset 49000 plus length 300 gives 49300, and modulo 49152 the expected offset is
      // 148.
      if (h->streamOffset != (previous->streamOffset + previousLength) % kOffsetModulus) {
        return where + "stream offset out of step";
      }
    }
    previous = h;
    // The length includes the 12-byte header, since the whole datagram's size is used.
    previousLength = datagrams[i].size();
  }
  return {};
}
