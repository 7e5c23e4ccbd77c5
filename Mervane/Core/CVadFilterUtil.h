// The level arithmetic of the mic-talk switch: the decibel gain table, the peak level of a
// frame and a fixed level change. Stateless; safe on any thread.
#ifndef MERVANE_CORE_CVADFILTERUTIL_H_
#define MERVANE_CORE_CVADFILTERUTIL_H_

#include <cstddef>
#include <cstdint>

class CVadFilterUtil {
 public:
  static constexpr int kFloorDb = -60;  // the quietest level the switch knows
  static constexpr int kTopDb = 0;
  static constexpr int32_t kSampleMax = 32767;
  static constexpr int32_t kSampleMin = -32768;

  CVadFilterUtil() = delete;

  // Linear gain of a level in whole dB; levels are clamped to -60..0 first.
  static double gain(int levelDb);
  // 20 x log10(peak / 32767) of the largest absolute 16-bit sample, truncated, at least -60.
  static int peakLevel(const int16_t* samples, size_t count);
  // peakLevel of the native-order 16-bit samples in `length` bytes (any alignment).
  static int framePeakLevel(const uint8_t* frame, size_t length);
  // The level of a peak magnitude (0-32768), as peakLevel computes it.
  static int levelOf(int peak);
  // Multiplies every native-order 16-bit sample in `length` bytes by gain(toDb) /
  // gain(fromDb), truncating and saturating.
  static void changeLevel(uint8_t* frame, size_t length, int fromDb, int toDb);
  // A scaled sample truncated toward zero and held to the 16-bit range.
  static int16_t saturate(double value);
};

#endif  // MERVANE_CORE_CVADFILTERUTIL_H_
