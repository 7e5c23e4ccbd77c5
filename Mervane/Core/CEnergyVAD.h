// Energy voice-activity detector of one talk party. Learns a noise floor from the first nine
// frames, then calls a frame speech-like when its peak and windowed energy are high enough;
// holds the first five speech-like frames as a pre-roll before confirming speech, and keeps
// reporting speech for a 20-frame hangover after the last one. Used by one way of the
// switch, under the switch's lock.
#ifndef MERVANE_CORE_CENERGYVAD_H_
#define MERVANE_CORE_CENERGYVAD_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Mervane/Core/CVAD.h"

class CEnergyVAD : public CVAD {
 public:
  // Results of process.
  static constexpr int NOISE_FRAME = 0;
  static constexpr int SPEECH_FRAME = 1;
  static constexpr int CANDIDATE_FRAME = 2;
  // States.
  static constexpr int kStateNoise = 0;
  static constexpr int kStateCandidate = 1;
  static constexpr int kStateConfirmed = 2;
  static constexpr int kStateSpeech = 3;
  static constexpr int kStateHangover = 4;

  static constexpr int kPreRollFrames = 5;
  static constexpr int kHangoverFrames = 20;
  static constexpr int kLearningFrames = 9;
  static constexpr float kInitialFloor = 10.0f;
  static constexpr int kSpeechPeakDb = -45;   // quieter frames are noise
  static constexpr int kLearnPeakDb = -44;    // quieter noise leaves the floor alone
  static constexpr float kSpeechOverFloor = 5.0f;

  CEnergyVAD() = default;

  void init(int samples, int bits) override;
  int process(const uint8_t* frame) override;

  // Frames of hangover used up: 20 minus the hangover left.
  int getSoundLinger() const { return kHangoverFrames - fHangover; }

  int preRollCount() const { return fPreRollCount; }
  // Takes counts of 0 to 5 only.
  void setPreRollCount(int count);
  // The held pre-roll frame `index`, null past the count.
  uint8_t* preRollFrame(int index);
  int speechRun() const { return fSpeechRun; }
  int hangover() const { return fHangover; }
  int state() const { return fState; }
  float noiseFloor() const { return fNoiseFloor; }
  // Pre-roll count, speech run, hangover and state back to 0.
  void reset();

  // Sum of squares of a frame's samples, as the detector computes it.
  double energy(const uint8_t* frame) const;

 private:
  // Multiplies the work buffer by the window, truncating back to the sample type.
  void applyWindow();
  int peakLevel(const uint8_t* frame) const;
  int decide(const uint8_t* frame, int peakDb, float energy);

  std::vector<uint8_t> fWork;
  const uint8_t* fFrame = nullptr;
  std::array<std::vector<uint8_t>, kPreRollFrames> fPreRoll;
  int fPreRollCount = 0;
  int fSpeechRun = 0;
  int fHangover = 0;
  uint64_t fFrameCount = 0;
  float fNoiseFloor = kInitialFloor;
  int fState = kStateNoise;
  int fSamples = 0;
  std::vector<double> fWindow;  // one weight per sample (per byte for 8-bit frames)
};

#endif  // MERVANE_CORE_CENERGYVAD_H_
