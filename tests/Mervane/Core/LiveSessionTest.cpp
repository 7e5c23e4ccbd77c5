// The plain live session over real loopback sockets: the relay to joined terminals, the
// silence report and its end of joins, and the kill that waits for the source.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Mervane/Core/BusCapture.h"
#include "Mervane/Core/LiveSessionTestSupport.h"
#include "Mervane/Core/TLXLiveSession.h"
#include "Mervane/Core/TLXLiveSource.h"
#include "Mervane/Core/TLXSessionEvents.h"
#include "runtime/AssertCapture.h"

using namespace std::chrono_literals;

namespace {

constexpr uint16_t kSessionKind = 2;
constexpr uint16_t kSessionOver = 9;
constexpr uint16_t kMarker = 99;

class LiveSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartTestRuntime(); }

  // The session-over records of `handle` taken from the bus so far.
  std::vector<CapturedRecord> overRecords(uint32_t handle) {
    for (CapturedRecord& r : bus_.takeAll()) {
      if (r.u16(2) == kSessionOver && r.u32(12) == handle) mine_.push_back(r);
    }
    return mine_;
  }

  // Posts a marker and waits for it: the bus keeps order, so any report posted before the
  // call has arrived once it returns true.
  bool busCaughtUp() {
    auto* marker = new TLXSessionOverEvent{};
    marker->kind = kSessionKind;
    marker->event = kMarker;
    TLXMessageCenter::instance()->post(marker);
    return bus_.waitForCount(kMarker, ++markers_);
  }

  BusCapture bus_{kSessionKind, sizeof(TLXSessionOverEvent)};
  size_t markers_ = 0;
  std::vector<CapturedRecord> mine_;
};

TEST_F(LiveSessionTest, StreamReachesThreeTerminalsUnchangedWithoutSilenceReport) {
  // A silence time that lasts 150 of the stream's 20 ms gaps, so that no stall of a loaded
  // machine reaches it, and that the 4 s stream outlasts: only relays restarting it keep
  // the report away.
  constexpr int64_t kSilenceMs = 3000;
  TLXLiveSession* session = TLXLiveSession::create(0, ShortLiveSettings(kSilenceMs));
  ASSERT_NE(session, nullptr);
  session->setContext(reinterpret_cast<void*>(uintptr_t{77}));
  const uint32_t handle = session->handle();
  EXPECT_EQ(session->getFormat(), 2);
  EXPECT_EQ(session->getSampleRate(), 31250);
  std::vector<std::unique_ptr<SimMediaTerminal>> terminals;
  for (uint32_t i = 0; i < 3; i++) {
    terminals.push_back(std::make_unique<SimMediaTerminal>(LoopbackHost(2 + i)));
    ASSERT_TRUE(JoinAndWait(*terminals.back(), 100 + i, session->getLocalPort(), session, i + 1));
  }
  SimStreamPeer peer(LoopbackHost(9));
  peer.startStream(kLoopbackHost, session->getSourcePort(), {50, 200, 268});
  ASSERT_TRUE(peer.waitStreamDone());
  // What comes after the stream is no longer the stream's business: a report posted from
  // now on could be a true one, however long the checks below take.
  session->setContext(nullptr);
  for (auto& terminal : terminals) {
    ASSERT_TRUE(terminal->waitForCount(200));
    EXPECT_EQ(Payloads(*terminal), StreamPackets(200, 268));
  }
  EXPECT_EQ(session->packetCount(), 200);
  ASSERT_TRUE(KillSession(session));
  ASSERT_TRUE(busCaughtUp());
  EXPECT_TRUE(overRecords(handle).empty());
}

TEST_F(LiveSessionTest, StreamThatResumesAfterTheReportIsRelayedWithoutASecondReport) {
  constexpr int64_t kSilenceMs = 300;
  TLXLiveSession* session = TLXLiveSession::create(0, ShortLiveSettings(kSilenceMs));
  ASSERT_NE(session, nullptr);
  session->setContext(reinterpret_cast<void*>(uintptr_t{78}));
  const uint32_t handle = session->handle();
  SimMediaTerminal joined(LoopbackHost(2));
  ASSERT_TRUE(JoinAndWait(joined, 100, session->getLocalPort(), session, 1));
  SimStreamPeer peer(LoopbackHost(9));
  peer.startStream(kLoopbackHost, session->getSourcePort(), {50, 10, 268});
  ASSERT_TRUE(peer.waitStreamDone());
  ASSERT_TRUE(bus_.waitForCount(kSessionOver, 1));

  // A console that paused and speaks again: every relayed packet restarts the silence
  // time, which the report must have left in a state that a restart accepts.
  ScopedAssertCapture capture;
  peer.startStream(kLoopbackHost, session->getSourcePort(), {50, 50, 268});
  ASSERT_TRUE(peer.waitStreamDone());
  ASSERT_TRUE(joined.waitForCount(60));
  EXPECT_EQ(capture.Texts(), std::vector<std::string>{});
  std::vector<std::vector<uint8_t>> expected = StreamPackets(10, 268);
  for (std::vector<uint8_t>& packet : StreamPackets(50, 268)) expected.push_back(packet);
  EXPECT_EQ(Payloads(joined), expected);

  // Still over: no join is taken, and the next silence brings no second report.
  SimMediaTerminal late(LoopbackHost(3));
  ASSERT_TRUE(late.sendJoin(5, kLoopbackHost, session->getLocalPort()));
  std::this_thread::sleep_until(peer.lastSendTime() + 3 * std::chrono::milliseconds(kSilenceMs));
  EXPECT_EQ(session->sinkCount(), 1u);
  EXPECT_EQ(overRecords(handle).size(), 1u);
  EXPECT_TRUE(session->isOver());
  ASSERT_TRUE(KillSession(session));
}

TEST_F(LiveSessionTest, SilenceReportsOverOnceWithContextAndEndsJoins) {
  TLXLiveSession* session = TLXLiveSession::create(0, ShortLiveSettings(300));
  ASSERT_NE(session, nullptr);
  session->setContext(reinterpret_cast<void*>(uintptr_t{0xC0FFEE}));
  const uint32_t handle = session->handle();
  SimStreamPeer peer(LoopbackHost(9));
  peer.startStream(kLoopbackHost, session->getSourcePort(), {50, 20, 268});
  ASSERT_TRUE(peer.waitStreamDone());
  ASSERT_TRUE(bus_.waitForCount(kSessionOver, 1));
  const auto stopped = SimStreamPeer::Clock::now();
  std::vector<CapturedRecord> records = overRecords(handle);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].u16(0), kSessionKind);
  EXPECT_EQ(records[0].u32(16), 0xC0FFEEu);
  EXPECT_EQ(records[0].u32(20), 0u);
  EXPECT_TRUE(session->isOver());

  // Over: a join is no longer taken and no second report follows.
  SimMediaTerminal late(LoopbackHost(3));
  ASSERT_TRUE(late.sendJoin(5, kLoopbackHost, session->getLocalPort()));
  std::this_thread::sleep_until(stopped + 900ms);  // three silence times
  EXPECT_EQ(session->sinkCount(), 0u);
  EXPECT_EQ(overRecords(handle).size(), 1u);
  ASSERT_TRUE(KillSession(session));
}

TEST_F(LiveSessionTest, SilenceWithoutContextPostsNothing) {
  TLXLiveSession* session = TLXLiveSession::create(0, ShortLiveSettings(200));
  ASSERT_NE(session, nullptr);
  const uint32_t handle = session->handle();
  ASSERT_TRUE(PollUntil([&] { return session->isOver(); }));
  ASSERT_TRUE(KillSession(session));
  ASSERT_TRUE(busCaughtUp());
  EXPECT_TRUE(overRecords(handle).empty());
}

// A held source that sets `gone` when it is deleted.
class HeldSource : public HeldUntilReleased<TLXLiveSource> {
 public:
  HeldSource(TLXLiveSession* session, std::atomic<bool>* release, std::atomic<bool>* gone)
      : HeldUntilReleased(release, session), gone_(gone) {}
  ~HeldSource() override { gone_->store(true); }

 private:
  std::atomic<bool>* gone_;
};

class HeldSourceSession : public TLXLiveSession {
 public:
  HeldSourceSession(std::atomic<bool>* release, std::atomic<bool>* gone)
      : release_(release), gone_(gone) {}
  TLXLiveSource* createSource(TLXLiveSession* session, uint16_t port) override {
    auto* source = new HeldSource(session, release_, gone_);
    if (source->init(port) != 0) {
      delete source;
      return nullptr;
    }
    return source;
  }

 private:
  std::atomic<bool>* release_;
  std::atomic<bool>* gone_;
};

TEST_F(LiveSessionTest, KillEndsTheSessionOnlyAfterItsSourceHasGone) {
  std::atomic<bool> release{false};
  std::atomic<bool> gone{false};
  auto* session = new HeldSourceSession(&release, &gone);
  ASSERT_EQ(session->init(0), 0);
  EXPECT_EQ(session->sourceCount(), 1);
  const uint32_t handle = session->handle();
  const auto killed = std::chrono::steady_clock::now();
  session->Signal(TaskEvent::Kill);
  // Two polls of 3000 ms pass with the source still there.
  std::this_thread::sleep_until(killed + 6500ms);
  EXPECT_TRUE(SessionExists(handle));
  EXPECT_FALSE(gone.load());
  release.store(true);
  ASSERT_TRUE(PollUntil([&] { return !SessionExists(handle); }));
  EXPECT_TRUE(gone.load());
  EXPECT_GE(std::chrono::steady_clock::now() - killed, 6500ms);
}

}  // namespace
