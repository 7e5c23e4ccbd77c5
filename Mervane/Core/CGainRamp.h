// A linear gain ramp between two decibel levels, applied frame by frame: each apply scales
// one frame and moves one step on. A ramp of n steps scales n + 1 frames; later frames pass
// untouched. Owned by the switch and used under its lock.
#ifndef MERVANE_CORE_CGAINRAMP_H_
#define MERVANE_CORE_CGAINRAMP_H_

#include <cstddef>
#include <cstdint>

class CGainRamp {
 public:
  static constexpr uint32_t kInitialSteps = 10;
  static constexpr int kInitialFromDb = -60;
  static constexpr int kInitialToDb = -1;
  static constexpr int kReportedBelowDb = -200;  // a level below this is a caller's mistake

  CGainRamp() = default;

  // 8 or 16 bits per sample; other widths change nothing.
  void setSampleBits(int bits);
  // Restarts the ramp over `steps` frames from `fromDb` to `toDb` (each at least -60 dB).
  void set(uint32_t steps, int fromDb, int toDb);
  // Back to the first step, keeping steps and levels.
  void restart() { fStep = 0; }
  // Back to the construction state, keeping the sample width.
  void reset();
  // Scales one frame of `length` bytes in place and moves one step on.
  void apply(uint8_t* frame, size_t length);

  // The gains at the start and end of the frame of step `step`.
  double startGain(uint32_t step) const;
  double endGain(uint32_t step) const { return startGain(step + 1); }
  uint32_t step() const { return fStep; }

 private:
  bool fWide = false;  // 16-bit samples
  uint32_t fStep = 0;
  uint32_t fSteps = kInitialSteps;
  int fFromDb = kInitialFromDb;
  int fToDb = kInitialToDb;
};

#endif  // MERVANE_CORE_CGAINRAMP_H_
