// One pass of the mic-talk switch (both ways speaking, one, none) beside a floor loop that
// does only the irreducible work of a pass: copy both frames, a windowed energy with a
// precomputed window and the peak of each, and one gain multiply per output sample. The
// ratio and the talk pairs one core sustains at 62.5 passes per second follow from the
// two figures (pairs = 1e9 / (ns per pass x 62.5)).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Mervane/Core/CVadFilter.h"
#include "Mervane/Core/COutputSink.h"

namespace {

constexpr int kSamples = 128;
constexpr size_t kBytes = 256;

class CountingOutput : public COutputSink {
 public:
  long write(const uint8_t* data, size_t length) override {
    sum += data[length / 2];
    return static_cast<long>(length);
  }
  uint64_t sum = 0;
};

std::vector<uint8_t> Tone(int index, double amplitude) {
  std::vector<uint8_t> frame(kBytes);
  for (int i = 0; i < kSamples; ++i) {
    const auto s = static_cast<int16_t>(
        amplitude * std::sin(2 * M_PI * 500 * (index * kSamples + i) / 8000.0));
    std::memcpy(frame.data() + 2 * i, &s, 2);
  }
  return frame;
}

enum Speaking { kNone = 0, kOne = 1, kBoth = 2 };

void BM_VadPass(benchmark::State& state) {
  const auto speaking = static_cast<Speaking>(state.range(0));
  CVadFilter vad(MERVANE_CNG_WAV);
  CountingOutput a, b;
  vad.join(&a);
  vad.join(&b);
  const CVadParams params;
  vad.setParams(0, &params);
  vad.setParams(1, &params);
  const std::vector<uint8_t> quiet(kBytes, 0);
  std::vector<std::vector<uint8_t>> tones;
  for (int i = 0; i < 64; ++i) tones.push_back(Tone(i, 8000));
  for (int i = 0; i < 9; ++i) {  // learning frames
    vad.write(0, quiet.data(), kBytes);
    vad.write(1, quiet.data(), kBytes);
  }
  size_t n = 0;
  for (auto _ : state) {
    const auto& t = tones[n++ % tones.size()];
    vad.write(0, speaking >= kOne ? t.data() : quiet.data(), kBytes);
    vad.write(1, speaking == kBoth ? t.data() : quiet.data(), kBytes);
  }
  state.counters["passes"] = static_cast<double>(vad.passes());
  state.SetLabel(speaking == kBoth ? "both speaking" : speaking == kOne ? "one speaking" : "both silent");
  benchmark::DoNotOptimize(a.sum + b.sum);
}
BENCHMARK(BM_VadPass)->Arg(kBoth)->Arg(kOne)->Arg(kNone);

// The floor: what any pass must do with two 128-sample frames.
void BM_VadPassFloor(benchmark::State& state) {
  std::array<float, kSamples> window{};
  for (int i = 1; i < kSamples; ++i) {
    window[i] = static_cast<float>(0.54 - 0.46 * std::cos(2 * M_PI * i / (kSamples - 1)));
  }
  std::vector<std::vector<uint8_t>> tones;
  for (int i = 0; i < 64; ++i) tones.push_back(Tone(i, 8000));
  std::array<std::array<int16_t, kSamples>, 2> work{};
  std::array<int16_t, kSamples> out{};
  size_t n = 0;
  for (auto _ : state) {
    float energy[2];
    int peak[2];
    for (int way = 0; way < 2; ++way) {
      std::memcpy(work[way].data(), tones[(n + way) % tones.size()].data(), kBytes);
      float e = 0;
      int p = 0;
      for (int i = 0; i < kSamples; ++i) {
        const float w = work[way][i] * window[i];
        e += w * w;
        p = std::max(p, std::abs(static_cast<int>(work[way][i])));
      }
      energy[way] = e;
      peak[way] = p;
    }
    const float gain = energy[0] > energy[1] ? 0.9f : 0.8f;
    for (int way = 0; way < 2; ++way) {
      for (int i = 0; i < kSamples; ++i) out[i] = static_cast<int16_t>(work[way][i] * gain);
      benchmark::DoNotOptimize(out);
    }
    benchmark::DoNotOptimize(peak);
    n++;
  }
}
BENCHMARK(BM_VadPassFloor);

}  // namespace

BENCHMARK_MAIN();
