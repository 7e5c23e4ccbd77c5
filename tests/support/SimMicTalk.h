// The terminal side of a mic talk, apart from the product: a mic that sends 16-ms frames
// (12 header bytes, then 128 big-endian 16-bit samples) at real time, and the listener's
// view of what a terminal received (header stripped, byte order restored). Test inputs
// are made with sox.
#ifndef MERVANE_TESTS_SUPPORT_SIMMICTALK_H_
#define MERVANE_TESTS_SUPPORT_SIMMICTALK_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/SimMediaTerminal.h"

namespace simmictalk {

constexpr size_t kFrameSamples = 128;
constexpr size_t kHeaderBytes = 12;
constexpr uint32_t kRate = 8000;

// One mic datagram: sequence number (big-endian) at 0, terminal id (big-endian) at 8.
std::vector<uint8_t> MicDatagram(const int16_t* samples, size_t count, uint32_t sequence,
                                 uint32_t terminalId);

// One mic and the port it sends to (127.0.0.1).
struct MicStream {
  SimMediaTerminal* mic;
  uint16_t port;
  const std::vector<int16_t>* samples;
  uint32_t terminalId;
};

// Sends the streams frame by frame, one frame of each per 16 ms, until the longest ends.
// When given, `delivered(n)` is asked after the n-th frame of every stream went out and
// must return once the receiving side took them, so that the two streams cannot overtake
// each other. Returns the number of datagrams that could not be sent.
size_t SendAtRealTime(const std::vector<MicStream>& streams,
                      const std::function<bool(size_t frames)>& delivered = {});

// The samples a terminal received, in arrival order: each datagram without its first 12
// bytes, in host order.
std::vector<int16_t> Received(const std::vector<SimMediaDatagram>& datagrams);

// Runs sox to make a 8000 Hz 16-bit mono WAV at `path` (e.g. {"synth", "640s", "sine",
// "300-900", "gain", "-12"}); true on success.
bool MakeWav(const std::string& path, const std::vector<std::string>& effects);
// Joins WAV files with sox into `path`.
bool JoinWavs(const std::string& path, const std::vector<std::string>& parts);
// The samples of a 16-bit mono WAV file (empty when it cannot be read).
std::vector<int16_t> WavSamples(const std::string& path);

}  // namespace simmictalk

#endif  // MERVANE_TESTS_SUPPORT_SIMMICTALK_H_
