// Two mic terminals talking through two joined mic talk sessions over loopback: sox makes
// the inputs, simulated mics send them at real time, simulated listeners write what they
// receive to WAV files, and sox measures the levels segment by segment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Mervane/Core/CVadFilter.h"
#include "Mervane/Core/MicTalkSupport.h"
#include "Mervane/Core/TLXHandleTable.h"
#include "Mervane/Core/TLXLogger.h"
#include "Mervane/Core/TLXMicTalkInterface.h"
#include "Mervane/Core/TLXMicTalkSession.h"
#include "Mervane/Core/TLXTaskInterface.h"
#include "runtime/TestRuntime.h"
#include "support/AudioFixture.h"
#include "support/SimMicTalk.h"
#include "support/SoxLevels.h"
#include "support/TempDir.h"

namespace {

using simmictalk::kFrameSamples;

constexpr uint32_t kIdA = 101;
constexpr uint32_t kIdB = 102;
constexpr double kNoiseDb = -50.0;  // comfort noise as the listeners must hear it
constexpr double kToneDb = -12.0;

class MicTalkEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartTestRuntime(4); }

  void SetUp() override {
    if (audiofixture::soxPath().empty()) GTEST_SKIP() << audiofixture::kNoSox;
    // Our own comfort noise: uniform noise whose peak is -40 dBFS in every frame.
    CVadFilter::setDefaultNoisePath(
        dir.write("cng.wav", audiofixture::pcmWav(audiofixture::whiteNoise(16000, -40), 8000)));
    TLXLiveSettings settings;
    settings.stopPollMs = 20;
    tlxSetMicTalkSettings(settings);
    ASSERT_TRUE(a.create());
    ASSERT_TRUE(b.create());
  }

  void joinAndListen() {
    ASSERT_EQ(tlx_joinMicTalkSessions(a.handle, b.handle), 0);
    ASSERT_TRUE(a.listen(kIdA));
    ASSERT_TRUE(b.listen(kIdB));
  }

  // The samples of the sox-made input joined from `parts`, each a list of effects.
  std::vector<int16_t> input(const std::string& name,
                             const std::vector<std::vector<std::string>>& parts) {
    std::vector<std::string> files;
    for (size_t i = 0; i < parts.size(); ++i) {
      files.push_back(dir.file(name + "_" + std::to_string(i) + ".wav"));
      EXPECT_TRUE(simmictalk::MakeWav(files.back(), parts[i])) << name;
    }
    const std::string joined = dir.file(name + ".wav");
    EXPECT_TRUE(simmictalk::JoinWavs(joined, files));
    return simmictalk::WavSamples(joined);
  }
  static std::vector<std::string> silence(int frames) {
    return {"trim", "0s", std::to_string(frames * kFrameSamples) + "s"};
  }
  static std::vector<std::string> burst(int frames, const std::string& gain = "-12") {
    return {"synth", std::to_string(frames * kFrameSamples) + "s", "sine", "300-900", "gain", gain};
  }
  static std::vector<std::string> noise(int frames) {
    return {"synth", std::to_string(frames * kFrameSamples) + "s", "whitenoise", "gain", "-55"};
  }

  // Sends both inputs at real time, waits for one frame per pass at each listener and
  // writes what each received to a WAV file.
  void talk(const std::vector<int16_t>& inA, const std::vector<int16_t>& inB) {
    // Each frame pair is taken by both sessions before the next goes out, as on a quiet
    // network: one pass per pair.
    const size_t failed = simmictalk::SendAtRealTime(
        {{a.mic.get(), a.info.sourcePort, &inA, kIdA}, {b.mic.get(), b.info.sourcePort, &inB, kIdB}},
        [&](size_t n) { return MicTalkReceived(a.handle, n) && MicTalkReceived(b.handle, n); });
    EXPECT_EQ(failed, 0u) << "datagrams lost or not sent";
    frames = std::max(inA.size(), inB.size()) / kFrameSamples;
    ASSERT_TRUE(a.listener->waitForCount(frames)) << a.listener->count() << " of " << frames;
    ASSERT_TRUE(b.listener->waitForCount(frames)) << b.listener->count() << " of " << frames;
    // The terminal's own reader finds an error-correction header in every datagram.
    EXPECT_EQ(a.listener->fecFault(), "");
    EXPECT_EQ(b.listener->fecFault(), "");
    heardByA = simmictalk::Received(a.listener->datagrams());
    heardByB = simmictalk::Received(b.listener->datagrams());
    wavA = dir.write("heard_a.wav", audiofixture::pcmWav(heardByA, 8000));
    wavB = dir.write("heard_b.wav", audiofixture::pcmWav(heardByB, 8000));
  }

  // Levels sox measures over frames [from, to) of `wav`.
  soxlevels::Levels levels(const std::string& wav, size_t from, size_t to) {
    const auto measured = soxlevels::measure(wav, from * kFrameSamples, (to - from) * kFrameSamples,
                                             dir.file("stats.txt"));
    EXPECT_TRUE(measured.has_value()) << wav << " frames " << from << "-" << to;
    return measured.value_or(soxlevels::Levels{});
  }
  void expectNoise(const std::string& wav, size_t from, size_t to, const char* what) {
    EXPECT_NEAR(levels(wav, from, to).peakDb, kNoiseDb, 1.0)
        << what << ", frames " << from << "-" << to;
  }

  TempDir dir;
  MicTalkEnd a;
  MicTalkEnd b;
  size_t frames = 0;
  std::vector<int16_t> heardByA, heardByB;
  std::string wavA, wavB;
};

TEST_F(MicTalkEndToEnd, BothSilentHearComfortNoiseAtMinus50) {
  joinAndListen();
  talk(input("a", {silence(100)}), input("b", {silence(100)}));
  expectNoise(wavA, 0, 100, "A");
  expectNoise(wavB, 0, 100, "B");
}

TEST_F(MicTalkEndToEnd, BurstReachesTheOtherSideWithItsOnsetFadedIn) {
  joinAndListen();
  const auto inA = input("a", {noise(32), burst(38), noise(40)});
  talk(inA, input("b", {noise(110)}));
  expectNoise(wavB, 0, 30, "B before the burst");
  // The four candidate frames and the confirming one, faded in from -40 dB.
  const double first = levels(wavB, 32, 33).peakDb;
  const double third = levels(wavB, 34, 35).peakDb;
  const double fifth = levels(wavB, 36, 37).peakDb;
  EXPECT_LT(first, -20);
  EXPECT_LT(first, third);
  EXPECT_LT(third, fifth);
  EXPECT_GT(fifth, kToneDb - 3);
  EXPECT_NEAR(levels(wavB, 38, 70).peakDb, kToneDb, 1.0);
  // 20 hangover frames carry A's room noise, faded; then comfort noise.
  EXPECT_LT(levels(wavB, 71, 89).peakDb, kNoiseDb - 2);
  expectNoise(wavB, 92, 110, "B after the hangover");
  expectNoise(wavA, 0, 110, "A while talking");
}

TEST_F(MicTalkEndToEnd, WayZeroHoldsATieAndWayOneTalksAfterTheRelease) {
  joinAndListen();
  const auto inA = input("a", {silence(32), burst(64), silence(64)});
  const auto inB = input("b", {silence(32), burst(128, "-6")});
  talk(inA, inB);
  EXPECT_GT(levels(wavB, 34, 37).peakDb, kToneDb - 10) << "A's onset, fading in";
  EXPECT_NEAR(levels(wavB, 38, 94).peakDb, kToneDb, 1.0) << "B hears A";
  expectNoise(wavA, 0, 112, "A while B's speech is dropped");
  // A's hangover ends at frame 116; B's detector confirms again five frames later.
  EXPECT_NEAR(levels(wavA, 124, 158).peakDb, -6.0, 1.0) << "A hears B";
  expectNoise(wavB, 120, 158, "B while B talks");
}

TEST_F(MicTalkEndToEnd, NoiseOnlyNeverTakesTheFloor) {
  joinAndListen();
  talk(input("a", {noise(120)}), input("b", {noise(120)}));
  expectNoise(wavA, 0, 120, "A");
  expectNoise(wavB, 0, 120, "B");
}

TEST_F(MicTalkEndToEnd, AClickSendsNoSpeechOnlyComfortNoise) {
  joinAndListen();
  talk(input("a", {silence(32), burst(4), silence(64)}), input("b", {silence(100)}));
  EXPECT_GE(heardByA.size(), 100 * kFrameSamples);
  expectNoise(wavA, 0, 100, "A");
  expectNoise(wavB, 0, 100, "B");
}

TEST_F(MicTalkEndToEnd, FullScaleBurstArrivesWithoutWrappedSamples) {
  joinAndListen();
  const auto inA = input("a", {silence(32), burst(40, "6"), silence(40)});
  ASSERT_NE(std::find(inA.begin(), inA.end(), -32768), inA.end()) << "sox clipped nothing";
  talk(inA, input("b", {silence(112)}));
  ASSERT_GE(heardByB.size(), 72 * kFrameSamples);
  size_t flipped = 0;
  for (size_t i = 32 * kFrameSamples; i < 72 * kFrameSamples; ++i) {
    if ((inA[i] > 0 && heardByB[i] < 0) || (inA[i] < 0 && heardByB[i] > 0)) flipped++;
  }
  EXPECT_EQ(flipped, 0u);
  // The frame one step past the fade-in scales up to about 1.19 and holds at the ends.
  for (size_t i = 37 * kFrameSamples; i < 38 * kFrameSamples; ++i) {
    if (inA[i] == -32768) EXPECT_EQ(heardByB[i], -32768) << i;
  }
  EXPECT_NEAR(levels(wavB, 38, 72).peakDb, 0.0, 0.1);
}

TEST_F(MicTalkEndToEnd, JoiningAThirdSessionFailsAndThePairKeepsWorking) {
  MicTalkEnd c;
  ASSERT_TRUE(c.create());
  joinAndListen();
  std::vector<std::string> lines;
  TLXLogger::instance()->setConsoleSink([&](std::string_view text) {
    if (text.find("join vad filter failed.") != std::string_view::npos) lines.emplace_back(text);
  });
  EXPECT_EQ(tlx_joinMicTalkSessions(a.handle, c.handle), -1);
  EXPECT_EQ(tlx_joinMicTalkSessions(c.handle, b.handle), -1);
  TLXLogger::instance()->setConsoleSink(nullptr);
  EXPECT_EQ(lines.size(), 2u);
  EXPECT_EQ(tlx_joinMicTalkSessions(c.handle, c.handle), -1);
  EXPECT_EQ(tlx_joinMicTalkSessions(c.handle, 0), -1);
  talk(input("a", {silence(16), burst(24), silence(30)}), input("b", {silence(70)}));
  EXPECT_NEAR(levels(wavB, 22, 40).peakDb, kToneDb, 1.0);
}

TEST_F(MicTalkEndToEnd, ASessionWithoutASwitchDropsItsAudio) {
  MicTalkEnd alone;
  ASSERT_TRUE(alone.create());
  ASSERT_TRUE(alone.listen(103));
  joinAndListen();
  const auto inA = input("a", {silence(16), burst(24), silence(30)});
  const auto inB = input("b", {silence(70)});
  const size_t failed = simmictalk::SendAtRealTime(
      {{a.mic.get(), a.info.sourcePort, &inA, kIdA},
       {b.mic.get(), b.info.sourcePort, &inB, kIdB},
       {alone.mic.get(), alone.info.sourcePort, &inA, 103}},
      [&](size_t n) { return MicTalkReceived(alone.handle, n); });
  EXPECT_EQ(failed, 0u);
  // The lone session took all 70 frames; its listener got none of them. The pair's
  // listener heard the burst meanwhile.
  ASSERT_TRUE(b.listener->waitForCount(70));
  EXPECT_EQ(alone.listener->count(), 0u);
}

TEST_F(MicTalkEndToEnd, EndingOneSessionLeavesTheOtherTalking) {
  joinAndListen();
  // B streams while A ends: the switch keeps running passes that used to reach A's output.
  const auto inB = input("b", {silence(40), burst(30), silence(60)});
  const auto quiet = input("q", {silence(60)});
  std::thread streaming([&] {
    simmictalk::SendAtRealTime({{b.mic.get(), b.info.sourcePort, &inB, kIdB}});
  });
  simmictalk::SendAtRealTime({{a.mic.get(), a.info.sourcePort, &quiet, kIdA}});
  EXPECT_TRUE(a.stop());
  streaming.join();
  // B's listener hears the dead way: comfort noise only, one frame per pass.
  ASSERT_TRUE(b.listener->waitForCount(130));
  heardByB = simmictalk::Received(b.listener->datagrams());
  wavB = dir.write("heard_b.wav", audiofixture::pcmWav(heardByB, 8000));
  expectNoise(wavB, 0, 130, "B with A gone");
  EXPECT_TRUE(b.stop());  // the switch goes with it (the leak check at exit holds it to that)
}

// The creation entry fills the whole record a host hands it, the task type included.
TEST(MicTalkEntry, FillsEveryFieldOfTheInformationRecord) {
  StartTestRuntime(4);
  TLXLiveSettings settings;
  settings.stopPollMs = 20;
  tlxSetMicTalkSettings(settings);
  TLXSessionInfo info;
  std::memset(&info, 0xEE, sizeof info);
  info.port = 0;
  const uint32_t handle = tlx_createMicTalkSession(&info);
  ASSERT_NE(handle, 0u);
  {
    TLXHandleTable* table = TLXHandleTable::instance();
    OSMutexLocker lock(table->mutex());
    auto* session = dynamic_cast<TLXMicTalkSession*>(
        static_cast<TLXSession*>(table->find(handle, TLXHandleTable::kSession)));
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.port, session->getLocalPort());
    EXPECT_EQ(info.taskType, TLXMicTalkSession::kTaskType);
    EXPECT_EQ(info.format, session->getFormat());
    EXPECT_EQ(info.sampleRate, session->getSampleRate());
    EXPECT_EQ(info.sourcePort, session->getSourcePort());
  }
  EXPECT_NE(info.port, 0);
  EXPECT_NE(info.sourcePort, 0);
  EXPECT_EQ(tlx_stopSession(handle), 0);
  EXPECT_TRUE(PollUntil([&] { return UdpPortFree(info.port) && UdpPortFree(info.sourcePort); },
                        std::chrono::seconds(30)));
  tlxSetMicTalkSettings({});
}

}  // namespace
