/*
 * Scales frames by a gain that moves linearly between two levels, one step per apply call, for 8-
 * or 16-bit samples.
 */
#include "Mervane/Core/CGainRamp.h"

#include <algorithm>
#include <cstring>

#include "Mervane/Core/CVadFilterUtil.h"
#include "Mervane/Core/TLXLogger.h"

void CGainRamp::setSampleBits(int bits) {
  if (bits == 8) fWide = false;
  if (bits == 16) fWide = true;
}

void CGainRamp::set(uint32_t steps, int fromDb, int toDb) {
  // Levels below -200 dB are only logged; like every level they are then raised to the utility's
  // floor.
  if (fromDb < kReportedBelowDb || toDb < kReportedBelowDb) {
    TLX_LOG(TLXLogger::kWarn, "CGainRamp::set", "gain ramp level out of range: %d to %d\n", fromDb,
            toDb);
  }
  fStep = 0;
  // Zero steps become one, so the progress division never divides by zero.
  fSteps = std::max<uint32_t>(steps, 1);
  fFromDb = std::max(fromDb, CVadFilterUtil::kFloorDb);
  fToDb = std::max(toDb, CVadFilterUtil::kFloorDb);
}

void CGainRamp::reset() {
  fStep = 0;
  fSteps = kInitialSteps;
  fFromDb = kInitialFromDb;
  fToDb = kInitialToDb;
}

double CGainRamp::startGain(uint32_t step) const {
  const double from = CVadFilterUtil::gain(fFromDb);
  const double to = CVadFilterUtil::gain(fToDb);
  const double progress = static_cast<double>(step) / fSteps;
  // Gains are relative to the target: rising runs from from/to up to 1, so a start a tenth of the
  // target gives 0.55 halfway; falling runs from 1 down to to/from, and equal levels give a steady
  // 1.
  if (fFromDb < fToDb) {
    const double m = from / to;
    return m + (1.0 - m) * progress;
  }
  // Falling: the step past the target would turn negative for deep fades; hold it at 0.
  const double m = 1.0 - to / from;
  return std::max(0.0, 1.0 - m * progress);
}

void CGainRamp::apply(uint8_t* frame, size_t length) {
  if (fStep > fSteps) return;
  const double start = startGain(fStep);
  const double end = endGain(fStep);
  fStep++;
  if (fWide) {
    const size_t count = length / 2;
    for (size_t i = 0; i < count; ++i) {
      int16_t sample;
      std::memcpy(&sample, frame + 2 * i, 2);
      // The gain moves sample by sample from the step's start gain to its end gain, so consecutive
      // frames join without a jump.
      const double g = start + static_cast<double>(i) * (end - start) / count;
      sample = CVadFilterUtil::saturate(sample * g);
      std::memcpy(frame + 2 * i, &sample, 2);
    }
    return;
  }
  for (size_t i = 0; i < length; ++i) {
    const double g = start + static_cast<double>(i) * (end - start) / length;
    // 8-bit bytes are scaled as unsigned values and clamped to 0..255.
    frame[i] = static_cast<uint8_t>(std::clamp(frame[i] * g, 0.0, 255.0));
  }
}
