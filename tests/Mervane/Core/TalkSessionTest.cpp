// The talk build's media session base and live session over real loopback sockets: joins
// known by their first 8 bytes alone, the drain that ends at a datagram of another length,
// the error-correction header on every packet, sinks added by address, the sweep, and the
// live session that relays through the error-correction sink and never reports over.
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "Mervane/Core/BusCapture.h"
#include "Mervane/Core/LiveSessionTestSupport.h"
#include "Mervane/Core/MediaSessionTestSupport.h"
#include "Mervane/Core/SessionTestSupport.h"
#include "Mervane/Core/TLXLiveSession.h"
#include "Mervane/Core/TLXLiveSource.h"
#include "Mervane/Core/TLXSessionEvents.h"
#include "Mervane/Core/TLXTerminalSessionMgr.h"
#include "runtime/TestRuntime.h"
#include "support/SimFecHeader.h"
#include "support/SimMediaTerminal.h"

using namespace std::chrono_literals;

namespace {

// A session that holds terminals in the map but is never sent to.
class OtherSession : public TLXTerminalHolder {
 public:
  int removeTerminal(uint32_t) override { return 0; }
};

// Keeps the calling thread on the processor it runs on, so that datagrams it sends over
// loopback reach the receiver in the order sent.
class OneProcessor {
 public:
  OneProcessor() {
    sched_getaffinity(0, sizeof(saved_), &saved_);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof(one), &one);
  }
  ~OneProcessor() { sched_setaffinity(0, sizeof(saved_), &saved_); }
  OneProcessor(const OneProcessor&) = delete;
  OneProcessor& operator=(const OneProcessor&) = delete;

 private:
  cpu_set_t saved_;
};

std::vector<char> Packet(size_t size, char fill) { return std::vector<char>(size, fill); }

// The bytes behind the 12-byte header.
std::vector<uint8_t> Body(const std::vector<uint8_t>& datagram) {
  return std::vector<uint8_t>(datagram.begin() + 12, datagram.end());
}

int SocketBuffer(int fd, int option) {
  int size = 0;
  socklen_t len = sizeof(size);
  EXPECT_EQ(getsockopt(fd, SOL_SOCKET, option, &size, &len), 0);
  return size;
}

// A session that is never run: the test drains its socket itself.
class IdleSession : public TLXSession {
 public:
  IdleSession() : TLXSession(TestSessionSettings()) {}
  ~IdleSession() override { deleteAllSinks(); }
  bool open() {
    return fSocket.Open() == kOSNoErr && fSocket.Bind(kLoopbackHost, 0) == kOSNoErr &&
           setBufferSizes() == 0;
  }
  uint16_t port() { return getLocalPort(); }
  bool waitReadable() {
    pollfd p{fSocket.GetSocketFD(), POLLIN, 0};
    return poll(&p, 1, 20000) == 1;
  }
  bool drain() { return recvData(&fSocket, buffer_, sizeof buffer_); }
  int64_t Run() override { return -1; }

 private:
  char buffer_[8192];
};

class TalkSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartTestRuntime(); }
  void SetUp() override { TestWallClock::set(TestWallClock::kStart); }

  // Sends `terminal`'s join and lets the session take it with a send of `probe`.
  void joinWith(SimMediaTerminal& terminal, uint32_t id, MediaSessionHandle& session) {
    ASSERT_TRUE(terminal.sendJoin(id, kLoopbackHost, session.port()));
    ASSERT_TRUE(session->sendAndWait(Packet(40, 'p')));
  }

  LogCapture log_;
};

TEST_F(TalkSessionTest, JoinIsKnownByItsBytesAloneAndNoMapIsAsked) {
  OtherSession other;
  TLXTerminalSessionMgr::instance()->assign(7, &other);
  MediaSessionHandle session;
  ASSERT_TRUE(session.started());
  SimMediaTerminal held(LoopbackHost(2));
  SimMediaTerminal longer(LoopbackHost(3));
  std::vector<uint8_t> thirteen = SimMediaTerminal::JoinDatagram(8);
  thirteen.push_back(0);
  {
    OneProcessor inOrder;
    ASSERT_TRUE(longer.sendTo(thirteen, kLoopbackHost, session.port()));
  }
  ASSERT_TRUE(session->sendAndWait(Packet(40, 'o')));
  joinWith(held, 7, session);  // the map gives 7 to another session: joins all the same
  EXPECT_EQ(session->sinkCount(), 1u);
  TLXSession::SinkState state;
  ASSERT_TRUE(session->sinkState(LoopbackHost(2), held.port(), &state));
  EXPECT_EQ(state.terminalId, 7u);
  EXPECT_FALSE(session->sinkState(LoopbackHost(3), longer.port(), nullptr));
  EXPECT_EQ(log_.count("NEW Sink"), 0);
  TLXTerminalSessionMgr::instance()->release(7);
}

TEST_F(TalkSessionTest, DatagramOfAnotherLengthEndsTheDrainAndMarksItsSender) {
  IdleSession session;
  ASSERT_TRUE(session.open());
  SimMediaTerminal a(LoopbackHost(2));
  SimMediaTerminal b(LoopbackHost(3));
  ASSERT_TRUE(a.sendJoin(21, kLoopbackHost, session.port()));
  ASSERT_TRUE(session.waitReadable());
  ASSERT_TRUE(session.drain());
  ASSERT_EQ(session.sinkCount(), 1u);

  {
    OneProcessor inOrder;
    ASSERT_TRUE(a.sendTo(std::vector<uint8_t>(20, 1), kLoopbackHost, session.port()));
    ASSERT_TRUE(b.sendJoin(22, kLoopbackHost, session.port()));
  }
  ASSERT_TRUE(session.waitReadable());
  ASSERT_TRUE(session.drain());  // ends at a's voice-sized datagram
  TLXSession::SinkState state;
  ASSERT_TRUE(session.sinkState(LoopbackHost(2), a.port(), &state));
  EXPECT_TRUE(state.unreachable);
  EXPECT_EQ(session.sinkCount(), 1u);
  ASSERT_TRUE(session.drain());  // b's join waited for the next drain
  EXPECT_EQ(session.sinkCount(), 2u);
  EXPECT_FALSE(session.drain());

  // a is cut off until it joins again.
  ASSERT_TRUE(a.sendJoin(21, kLoopbackHost, session.port()));
  ASSERT_TRUE(session.waitReadable());
  ASSERT_TRUE(session.drain());
  ASSERT_TRUE(session.sinkState(LoopbackHost(2), a.port(), &state));
  EXPECT_FALSE(state.unreachable);
}

TEST_F(TalkSessionTest, EveryPacketCarriesTheErrorCorrectionHeaderToJoinedAndAddedSinks) {
  MediaSessionHandle session;
  ASSERT_TRUE(session.started());
  std::vector<std::unique_ptr<SimMediaTerminal>> joined;
  for (uint32_t i = 0; i < 3; i++) {
    joined.push_back(std::make_unique<SimMediaTerminal>(LoopbackHost(2 + i)));
    ASSERT_TRUE(joined.back()->sendJoin(30 + i, kLoopbackHost, session.port()));
  }
  SimMediaTerminal added(LoopbackHost(9));
  ASSERT_EQ(session->addSink("127.0.0.9", added.port()), 0);
  EXPECT_EQ(session->addSink("127.0.0.9", added.port()), -1);
  EXPECT_EQ(session->unicastSinkCount(), 1u);

  // 25 packets (two groups and a half), odd and even lengths.
  std::vector<std::vector<uint8_t>> bodies;
  for (int n = 0; n < 25; n++) {
    std::vector<char> packet = Packet(268 + (n % 2), static_cast<char>(n + 1));
    bodies.emplace_back(packet.begin() + 12, packet.end());
    ASSERT_TRUE(session->sendAndWait(packet));
  }
  EXPECT_EQ(session->sinkCount(), 3u);
  for (SimMediaTerminal* t : {joined[0].get(), joined[1].get(), joined[2].get(), &added}) {
    ASSERT_TRUE(t->waitForCount(25));
    EXPECT_EQ(t->fecFault(), "");
    const auto got = t->payloads();
    for (size_t n = 0; n < 25; n++) EXPECT_EQ(Body(got[n]), bodies[n]) << n;
  }
  // A packet without room for the header goes nowhere.
  ASSERT_TRUE(session->sendAndWait(Packet(11, 'q')));
  ASSERT_TRUE(session->sendAndWait(Packet(30, 'r')));
  ASSERT_TRUE(added.waitForCount(26));
  EXPECT_EQ(added.payloads()[25].size(), 30u);
}

TEST_F(TalkSessionTest, SweepDropsSilentJoinedSinksQuietlyAndKeepsAddedOnes) {
  MediaSessionHandle session;
  ASSERT_TRUE(session.started());
  SimMediaTerminal silent(LoopbackHost(2));
  SimMediaTerminal added(LoopbackHost(3));
  ASSERT_EQ(session->addSink("127.0.0.3", added.port()), 0);
  joinWith(silent, 40, session);
  ASSERT_EQ(session->sinkCount(), 1u);
  TestWallClock::advance(50);
  // The talk build's checker sees a record armed during its sleep only at its next pass, up
  // to a minute later; the test signals the timeout in its place.
  session->Signal(TaskEvent::Timeout);
  ASSERT_TRUE(PollUntil([&] { return session->sinkCount() == 0; }));
  EXPECT_EQ(log_.count("KILL SINK"), 0);
  EXPECT_EQ(session->unicastSinkCount(), 1u);
  ASSERT_TRUE(session->sendAndWait(Packet(30, 's')));
  ASSERT_TRUE(added.waitForCount(2));
  EXPECT_EQ(added.fecFault(), "");
}

TEST_F(TalkSessionTest, RemovalIsSilent) {
  MediaSessionHandle session;
  ASSERT_TRUE(session.started());
  SimMediaTerminal t(LoopbackHost(2));
  joinWith(t, 50, session);
  EXPECT_EQ(session->removeTerminal(50), 0);
  EXPECT_EQ(session->removeTerminal(50), -1);
  EXPECT_EQ(log_.count("KILL SINK"), 0);
}

TEST_F(TalkSessionTest, ClosedTerminalIsCutOffUntilHeardAgain) {
  MediaSessionHandle session;
  ASSERT_TRUE(session.started());
  auto gone = std::make_unique<SimMediaTerminal>(LoopbackHost(2));
  const uint16_t port = gone->port();
  joinWith(*gone, 60, session);
  gone.reset();
  // The refusal of the closed port comes back for one of the next packets.
  TLXSession::SinkState state;
  for (int n = 0; n < 50 && !state.unreachable; n++) {
    ASSERT_TRUE(session->sendAndWait(Packet(30, 'u')));
    ASSERT_TRUE(session->sinkState(LoopbackHost(2), port, &state));
  }
  EXPECT_TRUE(state.unreachable);
}

TEST_F(TalkSessionTest, LiveSessionRelaysThroughTheHeaderAndNeverReportsOver) {
  BusCapture bus(TLXSessionEvent::kMediaKind, sizeof(TLXSessionOverEvent));
  TLXLiveSession* session = TLXLiveSession::create(0, ShortLiveSettings(200));
  ASSERT_NE(session, nullptr);
  session->setContext(reinterpret_cast<void*>(uintptr_t{77}));
  SimMediaTerminal terminal(LoopbackHost(2));
  ASSERT_TRUE(JoinAndWait(terminal, 70, session->getLocalPort(), session, 1));
  SimStreamPeer peer(LoopbackHost(9));
  peer.startStream(kLoopbackHost, session->getSourcePort(), {50, 30, 268});
  ASSERT_TRUE(peer.waitStreamDone());
  ASSERT_TRUE(terminal.waitForCount(30));
  EXPECT_EQ(terminal.fecFault(), "");
  const auto sent = StreamPackets(30, 268);
  const auto got = terminal.payloads();
  for (size_t n = 0; n < 30; n++) EXPECT_EQ(Body(got[n]), Body(sent[n])) << n;

  // The case itself, an absence: far past the silence time of the other build there is
  // still no end, and joins are still taken.
  std::this_thread::sleep_for(600ms);
  EXPECT_FALSE(session->isOver());
  SimMediaTerminal late(LoopbackHost(3));
  EXPECT_TRUE(JoinAndWait(late, 71, session->getLocalPort(), session, 2));
  for (const CapturedRecord& r : bus.takeAll()) EXPECT_NE(r.u32(12), session->handle());
  ASSERT_TRUE(KillSession(session));
}

TEST_F(TalkSessionTest, LiveSourceBuffersHoldWhatTheSmallSizesHeld) {
  std::unique_ptr<TLXLiveSource> source(TLXLiveSource::create(nullptr, 0));
  ASSERT_NE(source, nullptr);
  UDPSocket* socket = source->getSocket();
  const int fd = socket->GetSocketFD();
  // The system reports twice what was set; the sizes are scaled to datagram counts.
  EXPECT_EQ(SocketBuffer(fd, SO_RCVBUF), 2 * socket->SystemBufferSize(8192));
  EXPECT_EQ(SocketBuffer(fd, SO_SNDBUF), 2 * socket->SystemBufferSize(256));
  EXPECT_GT(socket->SystemBufferSize(8192), socket->SystemBufferSize(1024));
}

}  // namespace
