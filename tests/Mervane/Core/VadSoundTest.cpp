// The sound pieces of the mic-talk switch with synthetic frames: detector decisions, gain
// ramps, peak levels, level change, comfort-noise reads and the frame ring.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "Mervane/Core/CComfortNoise.h"
#include "Mervane/Core/CEnergyVAD.h"
#include "Mervane/Core/CFrameRing.h"
#include "Mervane/Core/CGainRamp.h"
#include "Mervane/Core/CVadFilterUtil.h"
#include "Mervane/Core/VadFrames.h"
#include "support/AudioFixture.h"
#include "support/TempDir.h"

namespace {

using namespace vadframes;

// Frames are fed in order to one detector, whose state carries over between calls. Returns seen in
// these tests: 0 for noise, 2 for a candidate, 1 for speech, including hangover.
std::vector<int> decide(CEnergyVAD& vad, const std::vector<Frame>& frames) {
  std::vector<int> results;
  for (const Frame& f : frames) results.push_back(vad.process(f.data()));
  return results;
}

std::vector<Frame> repeat(const Frame& f, int n) { return std::vector<Frame>(n, f); }

// The first nine frames are always learning, even when loud. After learning on silence, four tones
// are candidates and the fifth confirms with all five held. Twenty silent frames then stay in
// hangover and still return 1, and the twenty-first returns 0 and resets the run.
TEST(EnergyVad, LearnsConfirmsHoldsAndReleases) {
  CEnergyVAD vad;
  vad.init(kSamples, 16);
  // Loud frames while learning still say noise.
  EXPECT_EQ(decide(vad, repeat(tone(0), 9)), std::vector<int>(9, 0));
  CEnergyVAD quiet;
  quiet.init(kSamples, 16);
  EXPECT_EQ(decide(quiet, repeat(silence(), 9)), std::vector<int>(9, 0));
  std::vector<Frame> burst;
  for (int i = 0; i < 5; ++i) burst.push_back(tone(i));
  EXPECT_EQ(decide(quiet, burst), (std::vector<int>{2, 2, 2, 2, 1}));
  EXPECT_EQ(quiet.state(), CEnergyVAD::kStateConfirmed);
  EXPECT_EQ(quiet.preRollCount(), 5);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(quiet.process(silence().data()), 1) << "hangover frame " << i;
    EXPECT_EQ(quiet.state(), CEnergyVAD::kStateHangover);
  }
  EXPECT_EQ(quiet.getSoundLinger(), 20);
  EXPECT_EQ(quiet.process(silence().data()), 0);
  EXPECT_EQ(quiet.speechRun(), 0);
}

TEST(EnergyVad, FourLoudFramesStayCandidates) {
  CEnergyVAD vad;
  vad.init(kSamples, 16);
  decide(vad, repeat(silence(), 9));
  std::vector<Frame> frames;
  for (int i = 0; i < 4; ++i) frames.push_back(tone(i));
  frames.push_back(silence());
  EXPECT_EQ(decide(vad, frames), (std::vector<int>{2, 2, 2, 2, 0}));
  EXPECT_EQ(vad.preRollCount(), 4);
  // The held frames are the loud ones as received.
  EXPECT_EQ(std::memcmp(vad.preRollFrame(3), tone(3).data(), kBytes), 0);
  EXPECT_EQ(vad.preRollFrame(4), nullptr);
}

TEST(EnergyVad, PeakLevelLimitAndFloorLearning) {
  struct Case {
    const char* name;
    int16_t peak;    // one sample in mid-frame over a noisy floor
    int level;       // its peak level
    bool floorMoves; // learned again only from -44 dB up
  };
  const Case cases[] = {
      {"exactly -45 dB: noise, floor kept", 184, -45, false},
      {"-44 dB: noise, floor learned", 205, -44, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CEnergyVAD vad;
    vad.init(kSamples, 16);
    // Learning on constant 3000 sets a floor high enough that the one-sample test frame stays
    // noise, whatever its peak.
    decide(vad, repeat(constant(3000), 9));  // a high floor: the test frame is below 5 x F
    std::vector<int16_t> s(kSamples, 0);
    // 184 and 205 sit at 20·log10(x/32768) of about -45.0 and -44.1, just either side of the -44
    // dB limit for learning the floor again.
    s[64] = c.peak;
    EXPECT_EQ(CVadFilterUtil::peakLevel(s.data(), s.size()), c.level);
    const float floor = vad.noiseFloor();
    EXPECT_EQ(vad.process(fromSamples(s).data()), 0);
    EXPECT_EQ(vad.noiseFloor() != floor, c.floorMoves);
  }
  // With energy enough, a -45 dB peak is loud enough to be a candidate.
  CEnergyVAD vad;
  vad.init(kSamples, 16);
  decide(vad, repeat(silence(), 9));
  // From a silent floor, a constant frame at -45 dB is a candidate, while 150, named -46 dB in the
  // next line, is noise.
  EXPECT_EQ(vad.process(constant(184).data()), 2);
  EXPECT_EQ(vad.process(constant(150).data()), 0);  // -46 dB
}

TEST(GainRamp, RisingFiveStepsThenOneBeyondThenUntouched) {
  CGainRamp ramp;
  ramp.setSampleBits(16);
  ramp.set(5, -40, -10);
  // m is the -40 dB gain divided by the -10 dB gain, about 0.0316. Each step adds (1-m)/5, so
  // endGain(0) ≈ 0.225, step 4 ends at 1, and the step beyond ends at m+6(1-m)/5 ≈ 1.19.
  const double m = 0.01 / std::pow(10.0, -0.5);
  EXPECT_NEAR(ramp.startGain(0), 0.0316, 1e-4);
  EXPECT_NEAR(ramp.endGain(0), 0.225, 1e-3);
  EXPECT_NEAR(ramp.endGain(4), 1.0, 1e-12);
  EXPECT_NEAR(ramp.startGain(5), 1.0, 1e-12);
  EXPECT_NEAR(ramp.endGain(5), 1.19, 5e-3);
  // Frames 0 to 5 are ramped, each linearly across its 128 samples and truncated on the cast. The
  // seventh frame, k = 6, passes untouched.
  for (int k = 0; k < 7; ++k) {
    SCOPED_TRACE(k);
    Frame f = constant(10000);
    ramp.apply(f.data(), f.size());
    const auto s = samplesOf(f.data(), f.size());
    if (k == 6) {
      EXPECT_EQ(s, std::vector<int16_t>(kSamples, 10000));
      continue;
    }
    const double start = m + (1 - m) * k / 5.0;
    const double end = m + (1 - m) * (k + 1) / 5.0;
    EXPECT_EQ(s[0], static_cast<int16_t>(10000 * start));
    EXPECT_EQ(s[127], static_cast<int16_t>(10000 * (start + 127 * (end - start) / 128)));
  }
}

TEST(GainRamp, LoudSamplesSaturateInsteadOfWrapping) {
  CGainRamp ramp;
  ramp.setSampleBits(16);
  ramp.set(5, -40, -10);
  Frame f = constant(32767);
  // The first constant(32767) is overwritten at once. The sixth frame, k = 5, is -32768 under gain
  // up to 1.19: it must stick at -32768, and no sample may flip sign.
  for (int k = 0; k < 6; ++k) {
    f = constant(k % 2 == 0 ? 32767 : -32768);
    ramp.apply(f.data(), f.size());
  }
  // The sixth frame runs up to about 1.19: held at the ends of the range.
  const auto s = samplesOf(f.data(), f.size());
  EXPECT_EQ(s[127], -32768);
  for (int16_t v : s) EXPECT_LT(v, 0);
}

TEST(GainRamp, FallingRampReachesItsTargetAndNeverTurnsNegative) {
  CGainRamp ramp;
  ramp.setSampleBits(16);
  // The gain falls from 1 to 10^(-40/20) = 0.01 over 19 steps. The step beyond would go below zero
  // on the same slope, but it is held at zero or more.
  ramp.set(19, -10, -50);
  EXPECT_NEAR(ramp.endGain(18), 0.01, 1e-9);
  EXPECT_GE(ramp.endGain(19), 0.0);
}

TEST(VadLevels, PeakAndLevelChange) {
  std::vector<int16_t> s(kSamples, 0);
  s[10] = 16384;
  // 16384 is half scale, -6 dB. -32768 counts as full scale, 0 dB. Zeros and a level of 1 (about
  // -90 dB) both read as the -60 dB floor.
  EXPECT_EQ(CVadFilterUtil::peakLevel(s.data(), s.size()), -6);
  s[11] = -32768;  // its magnitude does not fit 16 bits
  EXPECT_EQ(CVadFilterUtil::peakLevel(s.data(), s.size()), 0);
  EXPECT_EQ(CVadFilterUtil::peakLevel(std::vector<int16_t>(4, 0).data(), 4), -60);
  EXPECT_EQ(CVadFilterUtil::peakLevel(std::vector<int16_t>(4, 1).data(), 4), -60);

  Frame f = constant(10000);
  CVadFilterUtil::changeLevel(f.data(), f.size(), -40, -50);
  // From -40 to -50 dB the factor is 10^(-10/20) ≈ 0.3162, and 10000 becomes 3162.
  EXPECT_EQ(samplesOf(f.data(), f.size())[0], 3162);
  // Rising by more than 1 saturates; levels above 0 dB count as 0.
  Frame loud = constant(-30000);
  // The +5 dB target counts as 0 dB, so the factor is about 3.16, and -30000 saturates at -32768.
  CVadFilterUtil::changeLevel(loud.data(), loud.size(), -10, 5);
  EXPECT_EQ(samplesOf(loud.data(), loud.size())[0], -32768);
  EXPECT_DOUBLE_EQ(CVadFilterUtil::gain(7), 1.0);
  // Gains stop at the -60 dB floor: -90 gives 0.001, not 10^-4.5.
  EXPECT_DOUBLE_EQ(CVadFilterUtil::gain(-90), 0.001);
}

TEST(ComfortNoise, ReadsLoopWithoutRunningPastTheEnd) {
  std::vector<uint8_t> data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  CComfortNoise noise(data);
  std::vector<uint8_t> buffer(256);
  std::vector<long> offsets;
  // Reads return the offset they started from. After 768, a 256-byte read would run past the 1000
  // bytes, so it wraps to 0. A request larger than the whole buffer gives -1.
  for (int i = 0; i < 4; ++i) offsets.push_back(noise.read(buffer.data(), buffer.size()));
  EXPECT_EQ(offsets, (std::vector<long>{0, 256, 512, 0}));
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[255], 255);
  EXPECT_EQ(noise.read(buffer.data(), 1000), -1);
}

TEST(ComfortNoise, FilesThatGiveNoNoise) {
  TempDir dir;
  using namespace audiofixture;
  const std::string good = dir.write("good.wav", pcmWav(whiteNoise(4000, -40), 8000));
  const std::string eightBit =
      dir.write("eight.wav", riff(chunk("fmt ", pcmFormatBody(1, 8000, 8)) +
                                  chunk("data", std::string(4000, '\x80'))));
  // 100 samples are 200 bytes, shorter than one 256-byte frame.
  const std::string shortFile = dir.write("short.wav", pcmWav(whiteNoise(100, -40), 8000));
  struct Case {
    const char* name;
    std::string path;
    bool serves;
  };
  const Case cases[] = {{"16-bit PCM", good, true},
                        {"missing", dir.file("none.wav"), false},
                        {"8-bit PCM", eightBit, false},
                        {"shorter than a frame", shortFile, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CComfortNoise noise(c.path);
    std::vector<uint8_t> buffer(256);
    EXPECT_EQ(noise.read(buffer.data(), buffer.size()) >= 0, c.serves);
  }
}

// Each way keeps at most three frames, so of five writes to way 1 frames 3, 4 and 5 are read back
// oldest first, and then 0 once it is empty.
TEST(FrameRing, HoldsTheLastThreeOfFive) {
  CFrameRing ring;
  for (uint8_t i = 1; i <= 5; ++i) {
    const std::vector<uint8_t> frame(256, i);
    ASSERT_EQ(ring.write(1, i, frame.data(), frame.size()), 0);
  }
  EXPECT_EQ(ring.waiting(1), 3);
  EXPECT_EQ(ring.waiting(0), 0);
  EXPECT_EQ(ring.mostWaiting(), 3);
  EXPECT_EQ(ring.fewestWaiting(), 0);
  std::vector<uint8_t> out(1024);
  for (uint8_t expected = 3; expected <= 5; ++expected) {
    ASSERT_EQ(ring.read(1, out.data(), out.size()), 256);
    EXPECT_EQ(out[0], expected);
  }
  EXPECT_EQ(ring.read(1, out.data(), out.size()), 0);
}

TEST(FrameRing, RefusesBadWaysAndOversizeFrames) {
  CFrameRing ring;
  std::vector<uint8_t> frame(1025, 1);
  // Only ways 0 and 1 are taken, and frames up to 1024 bytes. A read into a buffer smaller than
  // the waiting frame fails instead of cutting it.
  EXPECT_EQ(ring.write(2, 0, frame.data(), 256), -1);
  EXPECT_EQ(ring.write(-1, 0, frame.data(), 256), -1);
  EXPECT_EQ(ring.write(0, 0, frame.data(), 1025), -1);
  ASSERT_EQ(ring.write(0, 0, frame.data(), 1024), 0);
  std::vector<uint8_t> small(100);
  EXPECT_EQ(ring.read(0, small.data(), small.size()), -1);
}

}  // namespace

namespace {

TEST(ComfortNoiseFile, TheBuildWritesTwoSecondsOfNoiseAtMinus40) {
  // MERVANE_CNG_WAV is a path macro that the test build defines.
  const std::string image = audiofixture::readFile(MERVANE_CNG_WAV);
  ASSERT_FALSE(image.empty()) << MERVANE_CNG_WAV;
  EXPECT_EQ(audiofixture::findChunk(image, "fmt ").value_or(""),
            audiofixture::pcmFormatBody(1, 8000, 16));
  const auto data = audiofixture::findChunk(image, "data");
  ASSERT_TRUE(data.has_value());
  const std::vector<int16_t> samples = audiofixture::samplesOf(*data);
  // 16000 samples at 8000 Hz make two seconds, and 16000 × 2 bytes are the 32000 bytes the switch
  // loads.
  ASSERT_EQ(samples.size(), 16000u);
  int peak = 0;
  double sumSquares = 0;
  for (int16_t s : samples) {
    peak = std::max(peak, std::abs(static_cast<int>(s)));
    sumSquares += static_cast<double>(s) * s;
  }
  EXPECT_NEAR(20 * std::log10(peak / 32768.0), -40.0, 0.05);
  const double rms = std::sqrt(sumSquares / samples.size());
  // Uniform noise has an RMS of its peak divided by √3, which is checked within 5% of the peak.
  EXPECT_NEAR(rms, peak / std::sqrt(3.0), peak * 0.05) << "uniform noise";
  // The switch takes it as it is.
  CComfortNoise noise(MERVANE_CNG_WAV);
  EXPECT_EQ(noise.size(), 32000u);
}

}  // namespace
