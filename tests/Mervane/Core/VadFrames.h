// Synthetic 16-ms frames (128 native-order 16-bit samples) for the mic-talk switch tests.
#ifndef MERVANE_TESTS_CORE_VADFRAMES_H_
#define MERVANE_TESTS_CORE_VADFRAMES_H_

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace vadframes {

constexpr int kSamples = 128;
constexpr size_t kBytes = 256;

using Frame = std::vector<uint8_t>;

inline Frame fromSamples(const std::vector<int16_t>& samples) {
  Frame frame(samples.size() * 2);
  std::memcpy(frame.data(), samples.data(), frame.size());
  return frame;
}

inline std::vector<int16_t> samplesOf(const uint8_t* frame, size_t bytes) {
  std::vector<int16_t> samples(bytes / 2);
  std::memcpy(samples.data(), frame, samples.size() * 2);
  return samples;
}

inline Frame constant(int16_t value) { return fromSamples(std::vector<int16_t>(kSamples, value)); }
inline Frame silence() { return constant(0); }

// A 500 Hz tone at `amplitude`, continuing from frame number `index`.
inline Frame tone(int index, double amplitude = 8000) {
  std::vector<int16_t> s(kSamples);
  for (int i = 0; i < kSamples; ++i) {
    const double t = (index * kSamples + i) / 8000.0;
    s[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * 500 * t));
  }
  return fromSamples(s);
}

// Uniform noise of peak `amplitude`.
inline Frame noise(std::mt19937& rng, int amplitude) {
  std::uniform_int_distribution<int> d(-amplitude, amplitude);
  std::vector<int16_t> s(kSamples);
  for (auto& v : s) v = static_cast<int16_t>(d(rng));
  return fromSamples(s);
}

}  // namespace vadframes

#endif  // MERVANE_TESTS_CORE_VADFRAMES_H_
