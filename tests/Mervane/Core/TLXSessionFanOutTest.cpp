// One packet to every sink: identical copies to terminals on 127.0.0.2-4, a failing sink
// that drops only its own copy, and the map releasing terminals from another thread while
// fan-outs and sweeps run (lock order map, then session; run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Mervane/Core/MediaSessionTestSupport.h"
#include "Mervane/Core/SessionTestSupport.h"
#include "Mervane/Core/TLXTerminalSessionMgr.h"
#include "runtime/TestRuntime.h"
#include "support/SimMediaTerminal.h"

namespace {

class TLXSessionFanOutTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartTestRuntime(); }
  void SetUp() override { TestWallClock::set(TestWallClock::kStart); }

  // Three terminals on 127.0.0.2-4, joined as ids `firstId`, +1, +2.
  void joinThree(const MediaSessionHandle& session, uint32_t firstId) {
    for (uint32_t n = 0; n < 3; n++) {
      terminals_.push_back(std::make_unique<SimMediaTerminal>(LoopbackHost(2 + n)));
      ASSERT_TRUE(terminals_.back()->sendJoin(firstId + n, kLoopbackHost, session.port()));
      ASSERT_TRUE(log_.waitForLine({"NEW Sink " + std::to_string(firstId + n) + ", TOTAL is " +
                                    std::to_string(n + 1) + "\n"}));
    }
  }

  static std::vector<char> Packet(int number) {
    std::vector<char> packet(12 + 256);
    for (size_t i = 12; i < packet.size(); i++) packet[i] = static_cast<char>(number + i);
    return packet;
  }

  LogCapture log_;
  std::vector<std::unique_ptr<SimMediaTerminal>> terminals_;
};

TEST_F(TLXSessionFanOutTest, ThreeTerminalsReceiveIdenticalPackets) {
  MediaSessionHandle session;
  ASSERT_TRUE(session.started());
  joinThree(session, 100);
  constexpr int kPackets = 20;
  for (int i = 0; i < kPackets; i++) ASSERT_TRUE(session->sendAndWait(Packet(i)));
  for (auto& terminal : terminals_) ASSERT_TRUE(terminal->waitForCount(kPackets));
  for (int i = 0; i < kPackets; i++) {
    std::vector<char> expected = Packet(i);
    std::fill(expected.begin(), expected.begin() + 12, 0);
    for (auto& terminal : terminals_) {
      const std::vector<uint8_t> got = terminal->datagrams()[i].bytes;
      EXPECT_EQ(std::vector<char>(got.begin(), got.end()), expected) << "packet " << i;
    }
  }
}

TEST_F(TLXSessionFanOutTest, FailingSinkDropsOnlyItsOwnCopy) {
  // Each terminal in turn goes away, so that it stands first, in the middle and last in the
  // walk: the system's refusal of what is sent to it must not cost the others a packet.
  for (size_t gone = 0; gone < 3; gone++) {
    SCOPED_TRACE("terminal " + std::to_string(gone) + " gone");
    terminals_.clear();
    MediaSessionHandle session;
    ASSERT_TRUE(session.started());
    joinThree(session, 200 + 10 * static_cast<uint32_t>(gone));
    ASSERT_TRUE(session->sendAndWait(Packet(0)));
    for (auto& terminal : terminals_) ASSERT_TRUE(terminal->waitForCount(1));

    terminals_[gone]->close();
    constexpr int kPackets = 30;
    for (int i = 1; i <= kPackets; i++) ASSERT_TRUE(session->sendAndWait(Packet(i)));
    for (size_t n = 0; n < 3; n++) {
      if (n == gone) continue;
      ASSERT_TRUE(terminals_[n]->waitForCount(kPackets + 1));
      EXPECT_EQ(terminals_[n]->count(), static_cast<size_t>(kPackets + 1));
    }
    TLXSession::SinkState state;
    ASSERT_TRUE(session->sinkState(LoopbackHost(2 + gone), terminals_[gone]->port(), &state));
    EXPECT_TRUE(state.unreachable);
  }
  EXPECT_EQ(log_.count("NET ERROR"), 0);
}

TEST_F(TLXSessionFanOutTest, MapReleasesTerminalsWhileFanOutsAndSweepsRun) {
  // Sweeps every 100 ms, with every sink silent long enough to be a candidate, so that the
  // sweep asks the map while the map's release calls into the session.
  MediaSessionHandle session(TestSessionSettings(20));
  ASSERT_TRUE(session.started());
  constexpr uint32_t kTerminals = 24;
  constexpr uint32_t kFirstId = 300;
  TLXTerminalSessionMgr* map = TLXTerminalSessionMgr::instance();
  for (uint32_t n = 0; n < kTerminals; n++) {
    terminals_.push_back(std::make_unique<SimMediaTerminal>(LoopbackHost(30 + n)));
    map->assign(kFirstId + n, session.get());
    ASSERT_TRUE(terminals_.back()->sendJoin(kFirstId + n, kLoopbackHost, session.port()));
    ASSERT_TRUE(log_.waitForLine({"NEW Sink " + std::to_string(kFirstId + n) + ","}));
  }
  TestWallClock::advance(100);

  std::atomic<bool> stop{false};
  std::thread sender([&] {
    for (int i = 0; !stop.load() && i < 2000; i++) session->sendAndWait(Packet(i));
  });
  for (uint32_t n = 0; n < kTerminals; n++) {
    EXPECT_EQ(map->release(kFirstId + n), 0);
    if (n % 4 == 0) ASSERT_TRUE(session->waitForSweeps(session->sweepResults().size() + 1));
  }
  stop.store(true);
  sender.join();
  EXPECT_EQ(session->sinkCount(), 0u);
  EXPECT_EQ(log_.count("KILL SINK: ID"), static_cast<int>(kTerminals));
}

}  // namespace
