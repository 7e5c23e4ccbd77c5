// The voice-activity switch of a two-party mic talk. Two ways (0 and 1), each fed with one
// party's 16-ms PCM frames and each with an output to that party. A detector per way
// decides speech; the first way that speaks takes the floor and its frames, faded in and
// out, go to the other party, while the talker hears comfort noise. With nobody speaking
// both parties hear comfort noise. Owns its detectors, ramps, noise sources and frame ring;
// not the outputs.
//
// Threads: both parties' task threads call write; join, setParams and detach come from the
// threads that set the talk up and tear it down. One std::mutex guards everything, and the
// outputs are called inside it. Lock order: this switch's lock, then a session's locks (an
// output takes the receiving session's sink lock); never call in holding a session lock.
#ifndef MERVANE_CORE_CVADFILTER_H_
#define MERVANE_CORE_CVADFILTER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Mervane/Core/CComfortNoise.h"
#include "Mervane/Core/CEnergyVAD.h"
#include "Mervane/Core/CFrameRing.h"
#include "Mervane/Core/CGainRamp.h"
#include "Mervane/Core/COutputSink.h"

// The audio a way delivers.
struct CVadParams {
  int sampleRate = 8000;
  int bitsPerSample = 16;
  int channels = 1;
};

class CVadFilter {
 public:
  static constexpr int kWays = 2;
  static constexpr int kInvalidWay = -1;
  static constexpr int kFrameMs = 16;
  static constexpr int kBits = 16;           // the only sample width the switch takes
  static constexpr int16_t kAbsentSample = 103;  // -50 dB: a way that delivered nothing
  static constexpr int kNoiseOutDb = -50;
  static constexpr int kFadeInSteps = 5;
  static constexpr int kFadeInFromDb = -40;
  static constexpr int kFadeOutSteps = 19;
  static constexpr int kFadeOutToDb = -50;
  static constexpr int kFadeOutStartHangover = 19;

  // Sound state of a pass.
  enum class Sound { kNone, kSpeech, kCandidate };

  // Loads both comfort-noise sources from `noisePath`.
  explicit CVadFilter(const std::string& noisePath = defaultNoisePath());
  CVadFilter(const CVadFilter&) = delete;
  CVadFilter& operator=(const CVadFilter&) = delete;

  // The noise file new switches load: "./data/cng.wav" unless a test set another.
  static std::string defaultNoisePath();
  static void setDefaultNoisePath(const std::string& path);

  // Takes `output` as the next way: its number (0, then 1), or -1 when both are taken.
  int join(COutputSink* output);
  // Stops delivering to `output`; the way stays, without an output.
  void detach(COutputSink* output);
  // Sets the audio of `way`; 0, or -1 for a bad way or parameters the switch cannot take.
  int setParams(int way, const CVadParams* params);
  // Queues one frame of native-order samples for `way` and, on every second write, runs
  // the passes due. Returns `length`, or -1 for a bad way. Until both ways have their
  // parameters nothing is queued.
  long write(int way, const uint8_t* samples, size_t length);

  // Figures for tests and logs.
  int openedWay();
  uint64_t checkFailures();
  uint64_t paddedFrames();
  uint64_t cutFrames();
  uint64_t passes();

 private:
  // One processing pass; the caller holds the lock.
  void process();
  // Step 1 for `way`: takes its frame (or the absent signal) and runs its detector.
  void detect(int way, Sound* sound, int* candidate);
  // Sends the talker's frames of a pass that has speech.
  void sendSpeech();
  // Sends the pre-roll of the talker, faded in, when its speech has just been confirmed.
  void sendPreRoll(int talker);
  // Sends the talker's current frame, faded in or out.
  void sendCurrent(int talker);
  // Sends the comfort noise of a pass that has no speech.
  void sendSilence();
  // Delivers `frame` to every way's output except `skipWay`'s (kInvalidWay: to both).
  void deliver(const uint8_t* frame, int skipWay);
  // Reads one comfort-noise frame of `source` at the output level into fNoiseFrame.
  void readNoise(int source);
  // A consistency check failed: logs it and puts the switch back to nobody speaking.
  void fail(const char* check);
  // Copies a frame of any length to fIncoming, padded or cut to the frame size.
  void normalise(const uint8_t* samples, size_t length);

  std::mutex fLock;
  std::array<COutputSink*, kWays> fOutputs{};
  std::array<CEnergyVAD, kWays> fVad;
  std::array<CGainRamp, kWays> fFadeIn;
  CGainRamp fFadeOut;
  std::array<std::unique_ptr<CComfortNoise>, kWays> fNoise;
  std::array<CVadParams, kWays> fParams{};
  std::array<bool, kWays> fHasParams{};
  CFrameRing fRing;
  std::array<int, kWays> fResult{};
  int fOpenedWay = kInvalidWay;
  int fJoined = 0;
  size_t fFrameBytes = 0;
  int fWriteCount = 0;

  std::array<std::array<uint8_t, CFrameRing::kFrameCapacity>, kWays> fWork{};
  std::array<uint8_t, CFrameRing::kFrameCapacity> fIncoming{};
  std::array<uint8_t, CFrameRing::kFrameCapacity> fNoiseFrame{};
  std::array<uint8_t, CFrameRing::kFrameCapacity> fOutFrame{};

  bool fNoiseWarned = false;
  uint64_t fCheckFailures = 0;
  uint64_t fPadded = 0;
  uint64_t fCut = 0;
  uint64_t fPasses = 0;
};

#endif  // MERVANE_CORE_CVADFILTER_H_
