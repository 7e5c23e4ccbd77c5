/*
 * Builds mic datagrams, paces several streams at one frame each per 16 ms, and turns received
 * datagrams back into samples. The WAV helpers build test audio with sox through audiofixture and
 * read its samples back.
 */
#include "support/SimMicTalk.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "support/AudioFixture.h"

namespace simmictalk {

namespace {
constexpr uint32_t kLoopback = 0x7F000001;
constexpr auto kFramePeriod = std::chrono::milliseconds(16);

void putU32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  const uint32_t be = htonl(value);
  std::memcpy(out.data() + at, &be, 4);
}
}  // namespace

std::vector<uint8_t> MicDatagram(const int16_t* samples, size_t count, uint32_t sequence,
                                 uint32_t terminalId) {
  // Bytes 4-7 stay zero. A full frame of 128 samples gives 12 + 256 = 268 bytes.
  std::vector<uint8_t> out(kHeaderBytes + 2 * count, 0);
  putU32(out, 0, sequence);
  putU32(out, 8, terminalId);
  for (size_t i = 0; i < count; ++i) {
    const uint16_t be = htons(static_cast<uint16_t>(samples[i]));
    std::memcpy(out.data() + kHeaderBytes + 2 * i, &be, 2);
  }
  return out;
}

size_t SendAtRealTime(const std::vector<MicStream>& streams,
                      const std::function<bool(size_t frames)>& delivered) {
  size_t frames = 0;
  // Only whole frames count. For example, a stream of 300 samples gives 2 frames, and its last 44
  // samples are never sent.
  for (const MicStream& s : streams) frames = std::max(frames, s.samples->size() / kFrameSamples);
  size_t failed = 0;
  auto next = std::chrono::steady_clock::now();
  for (size_t f = 0; f < frames; ++f) {
    for (const MicStream& s : streams) {
      // A stream that has run out of whole frames is skipped while longer ones go on.
      if ((f + 1) * kFrameSamples > s.samples->size()) continue;
      const auto datagram = MicDatagram(s.samples->data() + f * kFrameSamples, kFrameSamples,
                                        static_cast<uint32_t>(f), s.terminalId);
      if (!s.mic->sendTo(datagram, kLoopback, s.port)) failed++;
    }
    // A false from delivered is counted in the same total as unsent datagrams.
    if (delivered && !delivered(f + 1)) failed++;
    // The deadline moves from a fixed start instead of from now, so time spent sending or in
    // delivered does not add up as drift.
    next += kFramePeriod;
    std::this_thread::sleep_until(next);  // the mic's own clock
  }
  return failed;
}

std::vector<int16_t> Received(const std::vector<SimMediaDatagram>& datagrams) {
  std::vector<int16_t> samples;
  for (const SimMediaDatagram& d : datagrams) {
    // A trailing odd byte is ignored.
    for (size_t i = kHeaderBytes; i + 1 < d.bytes.size(); i += 2) {
      uint16_t be;
      std::memcpy(&be, d.bytes.data() + i, 2);
      samples.push_back(static_cast<int16_t>(ntohs(be)));
    }
  }
  return samples;
}

bool MakeWav(const std::string& path, const std::vector<std::string>& effects) {
  // The null input's rate and channels come first; no dither, so silence stays silent.
  std::vector<std::string> args{"-D", "-r", "8000", "-c", "1", "-n", "-b", "16", "-e",
                                "signed-integer", path};
  // The effects go after the output path, where sox expects them.
  args.insert(args.end(), effects.begin(), effects.end());
  return audiofixture::runSox(args);
}

bool JoinWavs(const std::string& path, const std::vector<std::string>& parts) {
  // The inputs come first and the output last; sox concatenates the inputs.
  std::vector<std::string> args(parts);
  args.push_back(path);
  return audiofixture::runSox(args);
}

std::vector<int16_t> WavSamples(const std::string& path) {
  const auto data = audiofixture::findChunk(audiofixture::readFile(path), "data");
  return data ? audiofixture::samplesOf(*data) : std::vector<int16_t>{};
}

}  // namespace simmictalk
