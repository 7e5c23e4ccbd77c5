/*
 * Whole-decibel levels become linear gains through a 61-entry table that is initialized once, even
 * if the first calls are concurrent. Sample peaks become levels through a truncated logarithm.
 * changeLevel turns two gains into one factor and rescales the bytes in place through saturate.
 */
#include "Mervane/Core/CVadFilterUtil.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Entry i is the gain of -i dB.
const std::array<double, 61>& gainTable() {
  static const std::array<double, 61> table = [] {
    std::array<double, 61> t{};
    for (int i = 0; i <= 60; ++i) t[i] = std::pow(10.0, -i / 20.0);
    return t;
  }();
  return table;
}

}  // namespace

double CVadFilterUtil::gain(int levelDb) {
  const int clamped = std::clamp(levelDb, kFloorDb, kTopDb);
  // Clamping first keeps the index in 0..60: gain(-6) reads entry 6, 10^(-0.3) ≈ 0.501, and
  // gain(-90) reads entry 60, which is 0.001.
  return gainTable()[static_cast<size_t>(-clamped)];
}

int CVadFilterUtil::peakLevel(const int16_t* samples, size_t count) {
  // In int: the magnitude of -32768 does not fit a 16-bit value.
  int peak = 0;
  for (size_t i = 0; i < count; ++i) peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
  return levelOf(peak);
}

int CVadFilterUtil::framePeakLevel(const uint8_t* frame, size_t length) {
  int peak = 0;
  for (size_t i = 0; i + 1 < length; i += 2) {
    int16_t s;
    std::memcpy(&s, frame + i, 2);
    peak = std::max(peak, std::abs(static_cast<int>(s)));
  }
  return levelOf(peak);
}

int CVadFilterUtil::levelOf(int peak) {
  if (peak == 0) return kFloorDb;
  // The cast truncates toward zero: a peak of 16384 gives 20 × log10(0.50002) ≈ -6.02, kept as -6;
  // a peak of 32768 gives a tiny positive value that truncates to 0.
  const int level = static_cast<int>(20.0 * std::log10(peak / static_cast<double>(kSampleMax)));
  return std::max(level, kFloorDb);
}

void CVadFilterUtil::changeLevel(uint8_t* frame, size_t length, int fromDb, int toDb) {
  // From -20 to -6 dB the factor is 0.501 / 0.1 ≈ 5.01, so a sample of 10000 becomes 50100 and
  // saturates to 32767. A trailing odd byte is never touched.
  const double factor = gain(toDb) / gain(fromDb);
  for (size_t i = 0; i + 1 < length; i += 2) {
    int16_t s;
    std::memcpy(&s, frame + i, 2);
    s = saturate(s * factor);
    std::memcpy(frame + i, &s, 2);
  }
}

int16_t CVadFilterUtil::saturate(double value) {
  if (!(value < kSampleMax)) return kSampleMax;  // NaN counts as loud; never converted
  if (value <= kSampleMin) return kSampleMin;
  return static_cast<int16_t>(value);
}
