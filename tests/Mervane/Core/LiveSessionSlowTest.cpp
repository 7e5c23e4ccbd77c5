// The live session's real 20-second silence time.
#include <gtest/gtest.h>

#include "Mervane/Core/BusCapture.h"
#include "Mervane/Core/LiveSessionTestSupport.h"
#include "Mervane/Core/TLXLiveSession.h"

using namespace std::chrono_literals;

// Runs with the library's default silence time and expects the kind-2 event-9 record, the
// session-over report, between 20 and 21 seconds after the peer's last send.
TEST(LiveSessionSlowTest, SilenceIsReportedTwentyToTwentyOneSecondsAfterTheLastPacket) {
  StartTestRuntime();
  BusCapture bus(2, 20);
  TLXLiveSettings settings = ShortLiveSettings();
  // Takes the silence time of a default-built TLXLiveSettings rather than the helper's own, while
  // keeping the helper's short stop poll.
  settings.silenceMs = TLXLiveSettings{}.silenceMs;
  TLXLiveSession* session = TLXLiveSession::create(0, settings);
  ASSERT_NE(session, nullptr);
  // The report is posted only when the session has a context, so it gets a non-null one.
  session->setContext(reinterpret_cast<void*>(uintptr_t{5}));
  SimStreamPeer peer(LoopbackHost(9));
  peer.startStream(kLoopbackHost, session->getSourcePort(), {50, 50, 268});
  ASSERT_TRUE(peer.waitStreamDone());
  // All 50 packets arrived before the wait, so the last send really ended the stream.
  ASSERT_TRUE(PollUntil([&] { return session->packetCount() == 50; }));
  ASSERT_TRUE(bus.waitForCount(9, 1, 40s));
  // This span includes the bus delivery, which the one-second upper margin allows for.
  const auto silence = SimStreamPeer::Clock::now() - peer.lastSendTime();
  EXPECT_GE(silence, 20s);
  EXPECT_LE(silence, 21s);
  ASSERT_TRUE(KillSession(session));
}
