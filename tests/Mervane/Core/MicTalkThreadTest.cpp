// A two-way mic talk with both sessions streaming for 10 s at real time, taking turns to
// speak, with the switch driven from both sessions' task threads at once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "Mervane/Core/CVadFilter.h"
#include "Mervane/Core/MicTalkSupport.h"
#include "Mervane/Core/TLXMicTalkInterface.h"
#include "runtime/TestRuntime.h"
#include "support/AudioFixture.h"
#include "support/SimMicTalk.h"
#include "support/TempDir.h"

namespace {

// Quiet until `lead` (the detector learns its floor first), then 60 frames of tone in every
// 120.
std::vector<int16_t> Turns(size_t frames, size_t lead, double amplitude) {
  std::vector<int16_t> samples(frames * simmictalk::kFrameSamples, 0);
  for (size_t f = lead; f < frames; ++f) {
    if ((f - lead) % 120 >= 60) continue;
    for (size_t i = 0; i < simmictalk::kFrameSamples; ++i) {
      const size_t n = f * simmictalk::kFrameSamples + i;
      samples[n] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * 440 * n / 8000.0));
    }
  }
  return samples;
}

TEST(MicTalkThreads, BothSessionsStreamingForTenSeconds) {
  StartTestRuntime(4);
  TempDir dir;
  std::vector<int16_t> noise = audiofixture::whiteNoise(16000, -45);
  CVadFilter::setDefaultNoisePath(dir.write("cng.wav", audiofixture::pcmWav(noise, 8000)));
  TLXLiveSettings settings;
  settings.stopPollMs = 20;
  tlxSetMicTalkSettings(settings);
  MicTalkEnd a;
  MicTalkEnd b;
  ASSERT_TRUE(a.create());
  ASSERT_TRUE(b.create());
  ASSERT_EQ(tlx_joinMicTalkSessions(a.handle, b.handle), 0);
  ASSERT_TRUE(a.listen(1));
  ASSERT_TRUE(b.listen(2));
  constexpr size_t kFrames = 625;  // 10 s
  const auto inA = Turns(kFrames, 30, 9000);
  const auto inB = Turns(kFrames, 90, 7000);
  std::thread micB([&] { simmictalk::SendAtRealTime({{b.mic.get(), b.info.sourcePort, &inB, 2}}); });
  simmictalk::SendAtRealTime({{a.mic.get(), a.info.sourcePort, &inA, 1}});
  micB.join();
  EXPECT_TRUE(a.listener->waitForCount(kFrames * 9 / 10));
  EXPECT_TRUE(b.listener->waitForCount(kFrames * 9 / 10));
  // Each side heard the other's spurts, not only noise.
  for (MicTalkEnd* end : {&a, &b}) {
    int loud = 0;
    for (int16_t s : simmictalk::Received(end->listener->datagrams())) loud += std::abs(s) > 3000;
    EXPECT_GT(loud, 1000);
  }
  EXPECT_TRUE(a.stop());
  EXPECT_TRUE(b.stop());
}

}  // namespace
