/*
 * Decides speech frame by frame: each frame is copied and Hamming-windowed, its energy and peak
 * level measured, and the first nine frames only feed the noise floor. After that, decide runs a
 * small state machine over the speech-run, pre-roll and hangover counters. init must come before
 * process, and reset clears the counters but keeps the learned floor and the frame count.
 */
#include "Mervane/Core/CEnergyVAD.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Mervane/Core/CVadFilterUtil.h"

namespace {
constexpr double kPi = 3.14159265;
constexpr int kMaxRun = 1 << 30;  // a speech run saturates instead of overflowing
}  // namespace

void CEnergyVAD::init(int samples, int bits) {
  CVAD::init(samples, bits);
  fSamples = samples;
  fWork.assign(frameBytes(), 0);
  for (auto& buffer : fPreRoll) buffer.assign(frameBytes(), 0);
  // Hamming weights whose first weight is 0, computed once instead of per sample.
  const size_t n = bits == 8 ? frameBytes() : static_cast<size_t>(samples);
  fWindow.assign(n, 0.0);
  for (size_t i = 1; i < n; ++i) {
    fWindow[i] = 0.54 - 0.46 * std::cos(2 * kPi * static_cast<double>(i) / (n - 1));
  }
}

void CEnergyVAD::applyWindow() {
  if (bits() == 8) {
    for (size_t i = 0; i < fWork.size(); ++i) {
      const auto s = static_cast<int8_t>(fWork[i]);
      fWork[i] = static_cast<uint8_t>(static_cast<int8_t>(s * fWindow[i]));
    }
    return;
  }
  for (size_t i = 0; i < fWindow.size(); ++i) {
    int16_t s;
    std::memcpy(&s, fWork.data() + 2 * i, 2);
    s = static_cast<int16_t>(s * fWindow[i]);  // |weight| <= 1: always in range
    std::memcpy(fWork.data() + 2 * i, &s, 2);
  }
}

double CEnergyVAD::energy(const uint8_t* frame) const {
  double sum = 0;
  if (bits() == 8) {
    for (size_t i = 0; i < frameBytes(); ++i) {
      const double s = static_cast<int8_t>(frame[i]);
      sum += s * s;
    }
    return sum;
  }
  for (int i = 0; i < fSamples; ++i) {
    int16_t s;
    std::memcpy(&s, frame + 2 * i, 2);
    sum += static_cast<double>(s) * s;
  }
  return sum;
}

int CEnergyVAD::peakLevel(const uint8_t* frame) const {
  if (bits() == 8) {
    int peak = 0;
    for (size_t i = 0; i < frameBytes(); ++i) {
      // Scaled by 256 onto the 16-bit range before levelOf, so a sample of -128 counts as 32768.
      peak = std::max(peak, std::abs(static_cast<int>(static_cast<int8_t>(frame[i]))) * 256);
    }
    return CVadFilterUtil::levelOf(peak);
  }
  return CVadFilterUtil::framePeakLevel(frame, frameBytes());
}

int CEnergyVAD::process(const uint8_t* frame) {
  fFrame = frame;
  std::memcpy(fWork.data(), frame, fWork.size());
  fFrameCount++;
  applyWindow();
  const auto e = static_cast<float>(energy(fWork.data()));
  if (fFrameCount <= kLearningFrames) {
    // During learning the floor gains a tenth of each energy on top of its initial 10, so after
    // nine frames it is 10 plus 0.9 times their mean energy.
    fNoiseFloor += e / 10;
    return NOISE_FRAME;
  }
  return decide(frame, peakLevel(frame), e);
}

int CEnergyVAD::decide(const uint8_t* frame, int peakDb, float e) {
  if (peakDb < kSpeechPeakDb || e < kSpeechOverFloor * fNoiseFloor) {
    if (fHangover == 0) {
      // Only frames loud enough to be heard pull the floor: a floor of 100 and an energy of 200
      // give 120.
      if (peakDb >= kLearnPeakDb) fNoiseFloor = 0.8f * fNoiseFloor + 0.2f * e;
      // The held pre-roll count is kept here; only reset clears it.
      fSpeechRun = 0;
      fState = kStateNoise;
      return NOISE_FRAME;
    }
    fHangover--;
    fState = kStateHangover;
    return SPEECH_FRAME;
  }
  // The first five speech-like frames are kept raw, not windowed; frames one to four report a
  // candidate, and the fifth confirms speech with a full hangover.
  if (fSpeechRun < kPreRollFrames) {
    std::memcpy(fPreRoll[fSpeechRun].data(), frame, frameBytes());
    fSpeechRun++;
    fPreRollCount = fSpeechRun;
    if (fSpeechRun == kPreRollFrames) {
      fState = kStateConfirmed;
      fHangover = kHangoverFrames;
      return SPEECH_FRAME;
    }
    fState = kStateCandidate;
    return CANDIDATE_FRAME;
  }
  fSpeechRun = std::min(fSpeechRun + 1, kMaxRun);
  fHangover = kHangoverFrames;
  fState = kStateSpeech;
  return SPEECH_FRAME;
}

void CEnergyVAD::setPreRollCount(int count) {
  if (count >= 0 && count <= kPreRollFrames) fPreRollCount = count;
}

uint8_t* CEnergyVAD::preRollFrame(int index) {
  if (index < 0 || index >= fPreRollCount) return nullptr;
  return fPreRoll[index].data();
}

void CEnergyVAD::reset() {
  fPreRollCount = 0;
  fSpeechRun = 0;
  fHangover = 0;
  fState = kStateNoise;
}
