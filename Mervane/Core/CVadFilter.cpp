/*
 * Runs the two-way talk switch: write pads or cuts each frame to the agreed size, queues it in the
 * frame ring and, on every second write across both ways, runs one or two passes. A pass takes one
 * frame per way, or a constant absent signal, runs both detectors, releases or grants the floor,
 * then sends the talker's held pre-roll, its current frame or comfort noise. Both ways need
 * setParams before any frame is queued, and join fixes which output belongs to which way.
 */
#include "Mervane/Core/CVadFilter.h"

#include <algorithm>
#include <cstring>

#include "Mervane/Core/CVadFilterUtil.h"
#include "Mervane/Core/TLXLogger.h"

namespace {

std::mutex gPathLock;
std::string& noisePathSetting() {
  static std::string path = CComfortNoise::kDefaultPath;
  return path;
}

}  // namespace

std::string CVadFilter::defaultNoisePath() {
  std::lock_guard<std::mutex> lock(gPathLock);
  return noisePathSetting();
}

void CVadFilter::setDefaultNoisePath(const std::string& path) {
  std::lock_guard<std::mutex> lock(gPathLock);
  noisePathSetting() = path;
}

CVadFilter::CVadFilter(const std::string& noisePath) {
  // Each way has its own noise source on the same file, so their read positions move
  // independently.
  for (auto& noise : fNoise) noise = std::make_unique<CComfortNoise>(noisePath);
  fFadeOut.setSampleBits(kBits);
  // Equal levels give the fade-out a steady gain of 1 until a hangover sets a real fade.
  fFadeOut.set(kFadeOutSteps, kFadeInFromDb, kFadeInFromDb);
  fResult.fill(CEnergyVAD::NOISE_FRAME);
}

int CVadFilter::join(COutputSink* output) {
  std::lock_guard<std::mutex> lock(fLock);
  // Way numbers are handed out once: detach does not lower fJoined, so a third join fails even
  // after a detach.
  if (fJoined >= kWays) return -1;
  fOutputs[fJoined] = output;
  return fJoined++;
}

void CVadFilter::detach(COutputSink* output) {
  std::lock_guard<std::mutex> lock(fLock);
  for (auto& slot : fOutputs) {
    if (slot == output) slot = nullptr;
  }
}

int CVadFilter::setParams(int way, const CVadParams* params) {
  if (way < 0 || way >= kWays || params == nullptr) return -1;
  // At 8000 Hz a 16-ms frame is 128 samples, 256 bytes; channels are not used, and 32000 Hz is the
  // highest rate whose 1024-byte frame still fits.
  const int samples = params->sampleRate * kFrameMs / 1000;
  const size_t bytes = static_cast<size_t>(samples) * params->bitsPerSample / 8;
  if (params->bitsPerSample != kBits || bytes == 0 || bytes > CFrameRing::kFrameCapacity) return -1;
  std::lock_guard<std::mutex> lock(fLock);
  const int other = 1 - way;
  // Re-setting a way is allowed, but once the other way is set the frame size may not change.
  if (fHasParams[other] && bytes != fFrameBytes) return -1;  // one frame size for both ways
  fParams[way] = *params;
  fHasParams[way] = true;
  fFrameBytes = bytes;
  // init resizes the detector's buffers but leaves its learned floor and frame count.
  fVad[way].init(samples, params->bitsPerSample);
  fFadeIn[way].setSampleBits(params->bitsPerSample);
  fFadeOut.setSampleBits(params->bitsPerSample);
  return 0;
}

long CVadFilter::write(int way, const uint8_t* samples, size_t length) {
  if (way < 0 || way >= kWays) return -1;
  std::lock_guard<std::mutex> lock(fLock);
  // A pass needs both detectors ready.
  if (!fHasParams[0] || !fHasParams[1]) return static_cast<long>(length);
  normalise(samples, length);
  fRing.write(way, 0, fIncoming.data(), fFrameBytes);
  // The write count spans both ways. A pass runs once when both ways have a frame waiting,
  // otherwise twice, so a party writing alone gets both its frames through while the other way
  // reads the absent signal.
  if (++fWriteCount < 2) return static_cast<long>(length);
  fWriteCount = 0;
  const int due = fRing.waiting(0) > 0 && fRing.waiting(1) > 0 ? 1 : 2;
  for (int i = 0; i < due; ++i) process();
  return static_cast<long>(length);
}

void CVadFilter::normalise(const uint8_t* samples, size_t length) {
  const size_t used = std::min(length, fFrameBytes);
  // A null or short input leaves the rest of the frame zeroed; the counters count every padded or
  // cut frame, but only the first of each is logged.
  if (samples != nullptr && used > 0) std::memcpy(fIncoming.data(), samples, used);
  std::memset(fIncoming.data() + used, 0, fFrameBytes - used);
  if (length < fFrameBytes) {
    if (fPadded++ == 0) {
      TLX_LOG(TLXLogger::kWarn, "CVadFilter::write", "short talk frame of %zu bytes padded to %zu\n",
              length, fFrameBytes);
    }
  } else if (length > fFrameBytes) {
    if (fCut++ == 0) {
      TLX_LOG(TLXLogger::kWarn, "CVadFilter::write", "long talk frame of %zu bytes cut to %zu\n",
              length, fFrameBytes);
    }
  }
}

void CVadFilter::process() {
  fPasses++;
  Sound sound = Sound::kNone;
  int candidate = kInvalidWay;
  for (int way = 0; way < kWays; ++way) detect(way, &sound, &candidate);

  // Release: the talker's hangover has run out.
  if (fOpenedWay != kInvalidWay && fResult[fOpenedWay] == CEnergyVAD::NOISE_FRAME) {
    fOpenedWay = kInvalidWay;
    sound = Sound::kNone;
    for (auto& vad : fVad) vad.reset();
  }
  // Grant.
  if (fOpenedWay == kInvalidWay && candidate != kInvalidWay) {
    // A candidate exists only when some way reported speech, and a full hangover marks it as just
    // confirmed or still speaking; a mismatch resets the switch and ends the pass with nothing
    // sent.
    if (sound == Sound::kNone) return fail("sound_state != NOISE_FRAME");
    if (fVad[candidate].getSoundLinger() != 0) return fail("getSoundLinger() == 0");
    fOpenedWay = candidate;
  }
  switch (sound) {
    case Sound::kCandidate:
      return;  // the candidate frames wait in the detectors' pre-roll
    case Sound::kSpeech:
      return sendSpeech();
    case Sound::kNone:
      return sendSilence();
  }
}

void CVadFilter::detect(int way, Sound* sound, int* candidate) {
  uint8_t* frame = fWork[way].data();
  if (fRing.read(way, frame, fWork[way].size()) <= 0) {
    // A way with no frame waiting is filled with the constant absent sample, so its detector still
    // runs every pass.
    for (size_t i = 0; i + 1 < fFrameBytes; i += 2) std::memcpy(frame + i, &kAbsentSample, 2);
  }
  const int result = fVad[way].process(frame);
  fResult[way] = result;
  if (result == CEnergyVAD::SPEECH_FRAME) {
    if (*sound != Sound::kSpeech) {
      *sound = Sound::kSpeech;
      // Ways are tried in order, so way 0 wins when both speak. A candidate is named only while
      // nobody holds the floor at detection time.
      if (fOpenedWay == kInvalidWay && *candidate == kInvalidWay) *candidate = way;
    }
  } else if (result == CEnergyVAD::CANDIDATE_FRAME) {
    if (*sound == Sound::kNone) *sound = Sound::kCandidate;
  } else {
    fFadeIn[way].restart();
  }
}

void CVadFilter::sendSpeech() {
  if (fOpenedWay == kInvalidWay) return fail("fOpenedWay != kInvalidWay");
  const int talker = fOpenedWay;
  if (fVad[talker].speechRun() <= 0) return fail("sound_count > 0");
  // The counts are equal in the pass that confirms speech (both 5); sendPreRoll then zeroes the
  // count, so later passes send the current frame.
  if (fVad[talker].preRollCount() == fVad[talker].speechRun()) {
    sendPreRoll(talker);
  } else {
    sendCurrent(talker);
  }
}

void CVadFilter::sendPreRoll(int talker) {
  CEnergyVAD& vad = fVad[talker];
  for (int i = 0; i < vad.preRollCount(); ++i) {
    std::memcpy(fOutFrame.data(), vad.preRollFrame(i), fFrameBytes);
    if (i == 0) {
      // The five-step fade-in covers six frames: the five pre-roll frames take steps 0 to 4, the
      // first current frame takes step 5, and later frames pass untouched.
      fFadeIn[talker].set(kFadeInSteps, kFadeInFromDb,
                          CVadFilterUtil::framePeakLevel(fOutFrame.data(), fFrameBytes));
    }
    fFadeIn[talker].apply(fOutFrame.data(), fFrameBytes);
    deliver(fOutFrame.data(), talker);
    readNoise(talker);
    if (fOutputs[talker] != nullptr) fOutputs[talker]->write(fNoiseFrame.data(), fFrameBytes);
  }
  for (auto& v : fVad) v.setPreRollCount(0);
}

void CVadFilter::sendCurrent(int talker) {
  CEnergyVAD& vad = fVad[talker];
  uint8_t* frame = fWork[talker].data();
  const bool hangover = vad.state() == CEnergyVAD::kStateHangover;
  // The first quiet frame leaves the hangover at 19, so the 19-step fade-out to -50 dB spans the
  // twenty hangover frames, 19 down to 0.
  if (hangover && vad.hangover() == kFadeOutStartHangover) {
    fFadeOut.set(kFadeOutSteps, CVadFilterUtil::framePeakLevel(frame, fFrameBytes), kFadeOutToDb);
  }
  (hangover ? fFadeOut : fFadeIn[talker]).apply(frame, fFrameBytes);
  deliver(frame, talker);
  readNoise(talker);
  if (fOutputs[talker] != nullptr) fOutputs[talker]->write(fNoiseFrame.data(), fFrameBytes);
}

void CVadFilter::sendSilence() {
  // Candidate passes sent nothing, so one noise frame per held pre-roll frame makes up the count
  // before this pass's own frame.
  const int held = std::max(fVad[0].preRollCount(), fVad[1].preRollCount());
  for (int i = 0; i < held; ++i) {
    readNoise(0);
    deliver(fNoiseFrame.data(), kInvalidWay);
  }
  for (auto& vad : fVad) vad.reset();
  readNoise(0);
  deliver(fNoiseFrame.data(), kInvalidWay);
}

void CVadFilter::deliver(const uint8_t* frame, int skipWay) {
  for (int way = 0; way < kWays; ++way) {
    if (way != skipWay && fOutputs[way] != nullptr) fOutputs[way]->write(frame, fFrameBytes);
  }
}

void CVadFilter::readNoise(int source) {
  // Missing or too-short noise sends zeros, and the warning is logged once per switch.
  if (fNoise[source]->read(fNoiseFrame.data(), fFrameBytes) < 0) {
    std::memset(fNoiseFrame.data(), 0, fFrameBytes);
    if (!fNoiseWarned) {
      fNoiseWarned = true;
      TLX_LOG(TLXLogger::kWarn, "CVadFilter::readNoise",
              "comfort noise missing or too short, sending silence\n");
    }
    return;
  }
  CVadFilterUtil::changeLevel(fNoiseFrame.data(), fFrameBytes, CComfortNoise::kLevelDb,
                              kNoiseOutDb);
}

void CVadFilter::fail(const char* check) {
  TLX_LOG(TLXLogger::kWarn, "CVadFilter::process", "vad filter check failed: %s, reset\n", check);
  fCheckFailures++;
  fOpenedWay = kInvalidWay;
  for (auto& vad : fVad) vad.reset();
  for (auto& ramp : fFadeIn) ramp.reset();
  fFadeOut.set(kFadeOutSteps, kFadeInFromDb, kFadeInFromDb);
}

int CVadFilter::openedWay() {
  std::lock_guard<std::mutex> lock(fLock);
  return fOpenedWay;
}

uint64_t CVadFilter::checkFailures() {
  std::lock_guard<std::mutex> lock(fLock);
  return fCheckFailures;
}

uint64_t CVadFilter::paddedFrames() {
  std::lock_guard<std::mutex> lock(fLock);
  return fPadded;
}

uint64_t CVadFilter::cutFrames() {
  std::lock_guard<std::mutex> lock(fLock);
  return fCut;
}

uint64_t CVadFilter::passes() {
  std::lock_guard<std::mutex> lock(fLock);
  return fPasses;
}
