// The mic-talk switch fed with synthetic frames, its outputs recorded: the floor, the
// pre-roll burst with its fade-in, hangover and comfort noise, the fault cases (detached
// output, missing parameters, missing noise), and a property run over random sequences.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Mervane/Core/CVadFilter.h"
#include "Mervane/Core/CVadFilterUtil.h"
#include "Mervane/Core/TLXLogger.h"
#include "Mervane/Core/VadFrames.h"
#include "support/AudioFixture.h"
#include "support/TempDir.h"

namespace {

using namespace vadframes;

// Records a private copy of every frame the switch hands this output and reports the whole length
// as written, so tests can count frames per pass and measure their levels afterwards.
class Recorder : public COutputSink {
 public:
  long write(const uint8_t* data, size_t length) override {
    frames.emplace_back(data, data + length);
    return static_cast<long>(length);
  }
  std::vector<Frame> frames;
};

// Whole-dB peak of a frame, computed by the switch's own helper, so the thresholds below such as
// -50 and -12 match what the switch itself measures.
int peakOf(const Frame& f) { return CVadFilterUtil::framePeakLevel(f.data(), f.size()); }
// Tells the hangover's all-zero frames apart from comfort noise, which is quiet but never zero; an
// empty frame also counts as zero.
bool isZero(const Frame& f) {
  return std::all_of(f.begin(), f.end(), [](uint8_t b) { return b == 0; });
}

// A switch with two recorded outputs and a comfort-noise file at -40 dB peak.
class VadFilterTest : public ::testing::Test {
 protected:
  // The noise is 16000 samples at 8000 Hz, which is two seconds. One sample is forced to 328 so
  // the file's peak is fixed: 20·log10(328/32768) is about -40 dB, whatever the random noise
  // holds.
  void SetUp() override {
    std::vector<int16_t> noise = audiofixture::whiteNoise(16000, -46);
    noise[100] = 328;  // -40 dBFS peak
    noisePath = dir.write("cng.wav", audiofixture::pcmWav(noise, 8000));
    makeSwitch(noisePath);
  }
  // Replaces any earlier switch. join hands out way 0 and then way 1 in call order, and both ways
  // get parameters because no pass runs until they both have them.
  void makeSwitch(const std::string& path) {
    vad = std::make_unique<CVadFilter>(path);
    ASSERT_EQ(vad->join(&out[0]), 0);
    ASSERT_EQ(vad->join(&out[1]), 1);
    const CVadParams params;
    ASSERT_EQ(vad->setParams(0, &params), 0);
    ASSERT_EQ(vad->setParams(1, &params), 0);
  }
  // One pass: a frame from each way.
  void pass(const Frame& a, const Frame& b) {
    // Each write must accept the whole input. The tests count one frame per output for every pair
    // of writes.
    ASSERT_EQ(vad->write(0, a.data(), a.size()), static_cast<long>(a.size()));
    ASSERT_EQ(vad->write(1, b.data(), b.size()), static_cast<long>(b.size()));
  }
  // The nine silent passes that most tests run first cover the detectors' learning frames, which
  // always count as noise.
  void silentPasses(int n) {
    for (int i = 0; i < n; ++i) pass(silence(), silence());
  }
  void clear() {
    out[0].frames.clear();
    out[1].frames.clear();
  }

  TempDir dir;
  std::string noisePath;
  Recorder out[2];
  std::unique_ptr<CVadFilter> vad;
};

// Nothing opens, so each output gets the noise file lowered by 10 dB: a -40 dB peak becomes
// exactly -50, and no frame is zero.
TEST_F(VadFilterTest, BothSilentGiveOneComfortNoiseFramePerPassAtMinus50) {
  silentPasses(40);
  for (const Recorder& r : out) {
    ASSERT_EQ(r.frames.size(), 40u);
    int loudest = -60;
    for (const Frame& f : r.frames) {
      EXPECT_FALSE(isZero(f));
      loudest = std::max(loudest, peakOf(f));
    }
    EXPECT_EQ(loudest, -50);
  }
  EXPECT_EQ(vad->openedWay(), CVadFilter::kInvalidWay);
}

// After learning, tones 0 to 3 only make way 0 a candidate, and nothing reaches either output.
// Tone 4 confirms, so the way opens and five frames go to out[1] at once, while out[0] gets five
// noise frames.
TEST_F(VadFilterTest, BurstArrivesWithItsOnsetFadedInThenHangoverThenNoise) {
  silentPasses(9);
  clear();
  for (int i = 0; i < 4; ++i) pass(tone(i), silence());
  EXPECT_TRUE(out[0].frames.empty());  // candidates wait
  EXPECT_TRUE(out[1].frames.empty());
  pass(tone(4), silence());
  EXPECT_EQ(vad->openedWay(), 0);
  ASSERT_EQ(out[1].frames.size(), 5u);
  ASSERT_EQ(out[0].frames.size(), 5u);
  // The first candidate frame comes first, faded in from -40 dB to its own peak level.
  const auto first = samplesOf(out[1].frames[0].data(), kBytes);
  const auto input = samplesOf(tone(0).data(), kBytes);
  // m is the gain that brings the tone's own peak level down to -40 dB. The gain climbs linearly
  // from m toward 1 over five frames, spread across the 128 samples of each frame; at sample 127
  // of frame 0 it is just short of m+(1-m)/5.
  const double m = CVadFilterUtil::gain(-40) / CVadFilterUtil::gain(peakOf(tone(0)));
  for (int i : {0, 20, 64, 127}) {
    const double g = m + i * ((1 - m) / 5) / kSamples;
    EXPECT_EQ(first[i], static_cast<int16_t>(input[i] * g)) << i;
  }
  for (int i = 0; i < 5; ++i) EXPECT_LE(peakOf(out[1].frames[i]), peakOf(tone(i)));
  // The ramp must lift the onset by more than 10 dB between the first and fifth frames.
  EXPECT_LT(peakOf(out[1].frames[0]), peakOf(out[1].frames[4]) - 10);
  for (const Frame& f : out[0].frames) EXPECT_LE(peakOf(f), -50);  // A hears noise

  // Tones 5 to 29 and then 25 silent passes bring out[1] to 5+25+25 = 55 frames.
  for (int i = 5; i < 30; ++i) pass(tone(i), silence());
  for (int i = 0; i < 25; ++i) pass(silence(), silence());
  ASSERT_EQ(out[1].frames.size(), 5u + 25 + 25);
  // Frame 5 gets the one ramp step past full gain, where the gain ends near 1.19, so it is at
  // least as loud as its input.
  EXPECT_GE(peakOf(out[1].frames[5]), peakOf(tone(5)));  // one step beyond the ramp
  for (int i = 6; i < 30; ++i) EXPECT_EQ(out[1].frames[i], tone(i)) << i;
  // Indices 30 to 49 are the first 20 silent passes, which fall in the detector's 20-frame
  // hangover: zeros are sent, not noise. From index 50 the floor is free and comfort noise
  // follows.
  for (int i = 30; i < 50; ++i) EXPECT_TRUE(isZero(out[1].frames[i])) << "hangover " << i;
  for (int i = 50; i < 55; ++i) {
    EXPECT_LE(peakOf(out[1].frames[i]), -50) << "noise " << i;
    EXPECT_FALSE(isZero(out[1].frames[i])) << "noise " << i;
  }
  EXPECT_EQ(vad->openedWay(), CVadFilter::kInvalidWay);
  EXPECT_EQ(out[0].frames.size(), out[1].frames.size());
  EXPECT_EQ(vad->checkFailures(), 0u);
}

// Both ways confirm on the same pass, and way 1's tone is louder (12000 against 8000), yet way 0
// gets the floor.
TEST_F(VadFilterTest, WayZeroWinsATieAndWayOneTakesOverAfterTheRelease) {
  silentPasses(9);
  clear();
  for (int i = 0; i < 5; ++i) pass(tone(i), tone(i, 12000));
  EXPECT_EQ(vad->openedWay(), 0);
  for (int i = 5; i < 15; ++i) pass(tone(i), tone(i, 12000));
  for (const Frame& f : out[0].frames) EXPECT_LE(peakOf(f), -50) << "B's speech dropped";
  // A stops; B keeps talking through A's hangover and is dropped meanwhile.
  for (int i = 15; i < 35; ++i) pass(silence(), tone(i, 12000));
  EXPECT_EQ(vad->openedWay(), 0);
  pass(silence(), tone(35, 12000));  // A's hangover is over: release
  EXPECT_EQ(vad->openedWay(), CVadFilter::kInvalidWay);
  for (const Frame& f : out[0].frames) EXPECT_LE(peakOf(f), -50);
  const size_t before = out[0].frames.size();
  // After the release, way 1 starts over as a candidate: four passes add nothing to out[0]. The
  // fifth opens it, and its five frames arrive together, the last one near full level (12000 is
  // about -8.7 dB).
  for (int i = 36; i < 40; ++i) pass(silence(), tone(i, 12000));
  EXPECT_EQ(out[0].frames.size(), before) << "B's detector confirms again first";
  pass(silence(), tone(40, 12000));
  EXPECT_EQ(vad->openedWay(), 1);
  ASSERT_EQ(out[0].frames.size(), before + 5);
  EXPECT_GT(peakOf(out[0].frames.back()), -12);
  EXPECT_EQ(vad->checkFailures(), 0u);
}

TEST_F(VadFilterTest, NoiseOnlyAndAbsentWaysNeverTakeTheFloor) {
  // The seed is fixed so the run repeats. An amplitude of 58 gives a peak near 20·log10(58/32768),
  // about -55 dB.
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) {
    const Frame n = noise(rng, 58);  // about -55 dBFS
    vad->write(0, n.data(), n.size());
    vad->write(1, n.data(), n.size());
    EXPECT_EQ(vad->openedWay(), CVadFilter::kInvalidWay);
  }
  // Way 1 sends nothing at all: processed as a -50 dB constant.
  for (int i = 0; i < 100; ++i) {
    const Frame n = noise(rng, 58);
    vad->write(0, n.data(), n.size());
    EXPECT_EQ(vad->openedWay(), CVadFilter::kInvalidWay);
  }
  EXPECT_EQ(out[0].frames.size(), 400u);
}

// Four candidate tones then silence never confirm. The held tones are dropped, and the four
// waiting passes come out as noise along with the fifth, which gives five quiet but nonzero frames
// on each output.
TEST_F(VadFilterTest, AClickSendsNoSpeechAndFourExtraNoiseFrames) {
  silentPasses(9);
  clear();
  for (int i = 0; i < 4; ++i) pass(tone(i), silence());
  pass(silence(), silence());
  for (const Recorder& r : out) {
    ASSERT_EQ(r.frames.size(), 5u);
    for (const Frame& f : r.frames) {
      EXPECT_LE(peakOf(f), -50);
      EXPECT_FALSE(isZero(f));
    }
  }
  EXPECT_EQ(vad->openedWay(), CVadFilter::kInvalidWay);
}

// Only way 0 writes, so out[0] gets one noise frame per write (40). Way 0 still takes the floor,
// but the detached out[1] receives nothing.
TEST_F(VadFilterTest, ADetachedOutputIsSkipped) {
  silentPasses(9);
  vad->detach(&out[1]);
  clear();
  for (int i = 0; i < 40; ++i) vad->write(0, tone(i).data(), kBytes);
  EXPECT_TRUE(out[1].frames.empty());
  EXPECT_EQ(out[0].frames.size(), 40u);  // noise to the talker
  EXPECT_EQ(vad->openedWay(), 0);
}

// A switch has exactly two ways. Way indices outside 0..1, a null parameter set and the sets named
// eightBit and tooLong are refused with -1, and so is a write to way 2.
TEST_F(VadFilterTest, JoinsBeyondTwoAndBadParametersAreRefused) {
  Recorder third;
  EXPECT_EQ(vad->join(&third), -1);
  const CVadParams eightBit{8000, 8, 1};
  const CVadParams tooLong{48000, 16, 1};
  EXPECT_EQ(vad->setParams(2, nullptr), -1);
  EXPECT_EQ(vad->setParams(-1, &eightBit), -1);
  EXPECT_EQ(vad->setParams(0, &eightBit), -1);
  EXPECT_EQ(vad->setParams(0, &tooLong), -1);
  EXPECT_EQ(vad->write(2, tone(0).data(), kBytes), -1);
}

// The noise path does not exist, and only way 0 has parameters. Writes still report all 256 bytes
// accepted, but no pass runs and nothing is output. Once way 1 gets parameters, each of the next
// ten writes counts a pass.
TEST(VadFilterSetup, NoPassUntilBothWaysHaveParameters) {
  CVadFilter vad("/nonexistent/cng.wav");
  Recorder a, b;
  vad.join(&a);
  vad.join(&b);
  const CVadParams params;
  vad.setParams(0, &params);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(vad.write(0, tone(i).data(), kBytes), 256);
  EXPECT_EQ(vad.passes(), 0u);
  EXPECT_TRUE(a.frames.empty());
  vad.setParams(1, &params);
  for (int i = 0; i < 10; ++i) vad.write(0, tone(i).data(), kBytes);
  EXPECT_EQ(vad.passes(), 10u);
}

TEST_F(VadFilterTest, MissingNoiseSendsZerosAndWarnsOnce) {
  std::vector<std::string> lines;
  // Only lines that mention comfort noise are kept. The sink is cleared before the assertions,
  // since the lambda refers to the local vector `lines`.
  TLXLogger::instance()->setConsoleSink([&](std::string_view text) {
    if (text.find("comfort noise") != std::string_view::npos) lines.emplace_back(text);
  });
  // Rebuilding with a file that does not exist makes every silent pass send zeros, and the warning
  // must appear once, not once per pass.
  makeSwitch(dir.file("none.wav"));
  clear();
  silentPasses(20);
  TLXLogger::instance()->setConsoleSink(nullptr);
  ASSERT_EQ(out[1].frames.size(), 20u);
  for (const Frame& f : out[1].frames) EXPECT_TRUE(isZero(f));
  EXPECT_EQ(lines.size(), 1u);
}

TEST_F(VadFilterTest, ShortFramesArePaddedAndLongOnesCut) {
  silentPasses(9);
  clear();
  std::vector<uint8_t> longFrame(300, 0);
  // A 100-byte frame is padded and a 300-byte frame is cut, so each counter reads one, and the
  // output frame is the usual 256 bytes.
  vad->write(0, silence().data(), 100);
  vad->write(1, longFrame.data(), longFrame.size());
  EXPECT_EQ(vad->paddedFrames(), 1u);
  EXPECT_EQ(vad->cutFrames(), 1u);
  ASSERT_EQ(out[0].frames.size(), 1u);
  EXPECT_EQ(out[0].frames[0].size(), kBytes);
}

// Random mixes of silence, noise, bursts, clicks, full-scale frames, odd lengths and
// dropouts on both ways never fail a consistency check.
TEST(VadFilterProperty, RandomSequencesNeverFailACheck) {
  TempDir dir;
  const std::string noisePath =
      dir.write("cng.wav", audiofixture::pcmWav(audiofixture::whiteNoise(16000, -46), 8000));
  // The noise file here has no forced peak sample. The seed is fixed so a failing sequence number
  // can be replayed.
  std::mt19937 rng(20261214);
  constexpr int kSequences = 100000;
  CVadFilter vad(noisePath);
  Recorder a, b;
  vad.join(&a);
  vad.join(&b);
  const CVadParams params;
  vad.setParams(0, &params);
  vad.setParams(1, &params);
  // kKinds is only a count, used as the distribution's upper bound.
  enum Kind { kSilence, kNoise, kBurst, kLoud, kDropout, kOdd, kKinds };
  std::uniform_int_distribution<int> kind(0, kKinds - 1);
  std::uniform_int_distribution<int> runLength(1, 8);
  std::uniform_int_distribution<int> oddLength(0, 600);
  int toneIndex = 0;
  uint64_t frames = 0;
  for (int s = 0; s < kSequences; ++s) {
    const Kind k[2] = {static_cast<Kind>(kind(rng)), static_cast<Kind>(kind(rng))};
    const int n = runLength(rng);
    for (int i = 0; i < n; ++i, ++toneIndex) {
      for (int way = 0; way < 2; ++way) {
        Frame f;
        switch (k[way]) {
          case kSilence: f = silence(); break;
          case kNoise: f = noise(rng, 60); break;
          case kBurst: f = tone(toneIndex, 6000); break;
          // The two ways get opposite full-scale extremes, the values the gain code must saturate
          // instead of wrapping.
          case kLoud: f = constant(way == 0 ? -32768 : 32767); break;
          // A dropout skips both the write and the frame count for that way, so the other way
          // writes alone.
          case kDropout: continue;
          // Lengths from 0 to 600 bytes cover empty frames, odd byte counts, short frames and long
          // frames.
          case kOdd: f = tone(toneIndex); f.resize(oddLength(rng)); break;
          default: break;
        }
        vad.write(way, f.data(), f.size());
        frames++;
      }
    }
    ASSERT_EQ(vad.checkFailures(), 0u) << "sequence " << s;
  }
  // The expected total is 100000 runs × 4.5 frames on average × 2 ways × 5/6 (the share that are
  // not dropouts), about 750000 writes.
  EXPECT_GT(frames, 500000u);
  EXPECT_GT(vad.passes(), 250000u);
}

}  // namespace
