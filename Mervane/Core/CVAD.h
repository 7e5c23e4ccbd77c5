// The voice-activity detector interface: one decision per frame of a fixed length. A
// detector belongs to one way of the switch and runs under the switch's lock.
#ifndef MERVANE_CORE_CVAD_H_
#define MERVANE_CORE_CVAD_H_

#include <cstddef>
#include <cstdint>

class CVAD {
 public:
  CVAD() = default;
  virtual ~CVAD() = default;
  CVAD(const CVAD&) = delete;
  CVAD& operator=(const CVAD&) = delete;

  // Prepares for frames of `samples` samples of `bits` (8 or 16) bits.
  virtual void init(int samples, int bits) {
    fFrameBytes = static_cast<size_t>(samples) * bits / 8;
    fBits = bits;
  }
  // The decision for one frame of frameBytes() bytes.
  virtual int process(const uint8_t* frame) = 0;

  size_t frameBytes() const { return fFrameBytes; }
  int bits() const { return fBits; }

 private:
  size_t fFrameBytes = 0;
  int fBits = 16;
};

#endif  // MERVANE_CORE_CVAD_H_
