// The NAT-client session against a simulated server: when it announces, what it relays,
// and its kill that waits for the source.
#include <gtest/gtest.h>

#include <thread>

#include "Mervane/Core/LiveSessionTestSupport.h"
#include "Mervane/Core/TLXNatClientSession.h"
#include "Mervane/Core/TLXNatClientSource.h"

using namespace std::chrono_literals;

namespace {

class NatClientSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartTestRuntime(); }
};

TEST_F(NatClientSessionTest, AnnouncesOnlyOnceAServerIsSetThenEveryPeriodWithoutAStream) {
  SimStreamPeer server(LoopbackHost(7));
  TLXNatClientSession* session = TLXNatClientSession::create(0, ShortLiveSettings(20000, 200));
  ASSERT_NE(session, nullptr);
  // The name is not a dotted address and setServer returns false, so the session still has no
  // server and must send nothing during the wait below.
  EXPECT_FALSE(session->setServer("server.example", server.port()));
  // The case itself: no announcement during more than two announce periods.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(server.joins().empty());

  const auto named = SimStreamPeer::Clock::now();
  ASSERT_TRUE(session->setServer("127.0.0.7", server.port()));
  ASSERT_TRUE(server.waitForJoins(1));
  // The first join must come within 150 ms of naming the server, so the session announces at once
  // rather than waiting out a period.
  EXPECT_LT(server.joins()[0].at - named, 150ms);
  ASSERT_TRUE(server.waitForJoins(4));
  const std::vector<SimStreamPeer::Join> joins = server.joins();
  for (size_t i = 0; i < joins.size(); i++) {
    EXPECT_EQ(joins[i].terminalId, 0u);
    EXPECT_EQ(joins[i].fromPort, session->getSourcePort());
    // Joins must come at least 150 ms apart, so later announcements are paced rather than sent
    // back to back.
    if (i > 0) EXPECT_GE(joins[i].at - joins[i - 1].at, 150ms);
  }
  EXPECT_EQ(server.otherCount(), 0u);  // every datagram was the 12-byte join
  ASSERT_TRUE(KillSession(session));
}

TEST_F(NatClientSessionTest, OnlyTheServersStreamReachesTheTerminals) {
  SimStreamPeer server(LoopbackHost(7));
  TLXNatClientSession* session = TLXNatClientSession::create(0, ShortLiveSettings(20000, 200));
  ASSERT_NE(session, nullptr);
  SimMediaTerminal terminal(LoopbackHost(2));
  ASSERT_TRUE(JoinAndWait(terminal, 9, session->getLocalPort(), session, 1));

  SimStreamPeer stranger(LoopbackHost(8));
  // Thirty packets from a peer that is not the server reach the source port before any server is
  // set; none of them may show up at the terminal.
  for (uint32_t n = 0; n < 30; n++) {
    ASSERT_TRUE(stranger.sendTo(SimStreamPeer::Packet(500 + n, 100), kLoopbackHost,
                                session->getSourcePort()));
  }
  // The terminal must end up with exactly the 50 packets that StreamPackets(50, 268) describes,
  // with nothing from the stranger mixed in.
  server.answerFirstAnnouncer({100, 50, 268});
  ASSERT_TRUE(session->setServer("127.0.0.7", server.port()));
  ASSERT_TRUE(server.waitStreamDone());
  ASSERT_TRUE(terminal.waitForCount(50));
  EXPECT_EQ(Payloads(terminal), StreamPackets(50, 268));
  ASSERT_TRUE(KillSession(session));
}

using HeldNatSource = HeldUntilReleased<TLXNatClientSource>;

class HeldNatSession : public TLXNatClientSession {
 public:
  explicit HeldNatSession(std::atomic<bool>* release)
      : TLXNatClientSession(ShortLiveSettings()), release_(release) {}
  // Every source this session creates is a HeldNatSource tied to `release_`, so the test decides
  // when that source may go.
  TLXNatClientSource* createSource(TLXNatClientSession* session) override {
    auto* source = new HeldNatSource(release_, session, TLXLiveSettings{});
    // If the source's init fails, it is deleted and null is returned.
    if (source->init() != 0) {
      delete source;
      return nullptr;
    }
    return source;
  }

 private:
  std::atomic<bool>* release_;
};

TEST_F(NatClientSessionTest, KillEndsTheSessionOnlyAfterItsSourceHasGone) {
  std::atomic<bool> release{false};
  // The session is built directly instead of through create, so init(0) has to be called by hand.
  auto* session = new HeldNatSession(&release);
  ASSERT_EQ(session->init(0), 0);
  const uint32_t handle = session->handle();
  session->Signal(TaskEvent::Kill);
  // The case itself: the session outlives many 20 ms kill polls while its source stays.
  std::this_thread::sleep_for(300ms);
  // After the kill signal the session must still exist while its one source remains.
  EXPECT_TRUE(SessionExists(handle));
  EXPECT_EQ(session->sourceCount(), 1);
  release.store(true);
  // Once the source is released, the session must disappear.
  ASSERT_TRUE(PollUntil([&] { return !SessionExists(handle); }));
}

}  // namespace
