// The talk build's record service on real loopback sockets: recording clients (simulated
// peers) get record-client sessions, the start and stop entries' results, a port held by
// another socket, and sessions that outlive the stop. Records are read by offset.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BusCapture.h"
#include "HostSessionSupport.h"
#include "Mervane/Core/QXMsgNotify.h"
#include "Mervane/Core/QXRecordClientSession.h"
#include "Mervane/Core/QXRecordClientTable.h"
#include "Mervane/Core/QXRecordServiceListener.h"
#include "runtime/TestRuntime.h"
#include "support/LoopbackPeer.h"
#include "support/SimTlxPeer.h"

namespace {

// The login id sits at this offset in records of events 0, 1, 27 and 10. For example, every record
// of the peer that logs in as 12 carries 12 here.
constexpr size_t kLoginId = 4;
// Returned by a start while an earlier start is still recorded, whether that earlier start bound
// its port or failed.
constexpr int kAlreadyStarted = -6;
// Returned by a start whose port is already bound by another socket.
constexpr int kAddressInUse = 1004;

class TalkRecordServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartTestRuntime();
    TLXMessageCenter::create();
    QXMsgNotify::create();
    records_ = std::make_unique<BusCapture>(
        7, std::map<uint16_t, RecordLayout>{{0, {16}}, {1, {16}}, {27, {16}}, {10, {40, {16, 32}}}});
    QXRecordServiceListener::service().setBindAddress(0x7F000001);
  }

  void TearDown() override {
    // The stop comes first and returns 0 even when nothing is started.
    EXPECT_EQ(tlx_stopRecordService(), 0);
    for (auto& peer : peers_) peer->close();
    // Closing the peers is what ends their sessions, each reporting with an event 0 record.
    EXPECT_TRUE(records_->waitForCount(0, peers_.size()));
    EXPECT_TRUE(PollUntil([] { return recordClientTable()->GetCount() == 0; }));
  }

  // The port the service really bound, which the tests need after starting with port 0.
  uint16_t servicePort() { return QXRecordServiceListener::service().listenerPort(); }

  SimTlxPeer& connect(uint16_t port) {
    auto peer = SimTlxPeer::connectTo(port);
    EXPECT_NE(peer, nullptr);
    // A failed connect aborts, since no reference can be returned. Keeping each peer lets TearDown
    // close it.
    if (peer == nullptr) std::abort();
    peers_.push_back(std::move(peer));
    return *peers_.back();
  }

  // Logs `peer` in as `id` and takes the login record.
  void logIn(SimTlxPeer& peer, uint32_t id) {
    ASSERT_TRUE(peer.send(tlxRequest("LOGIN", {{"CSeq", "1"}, {"Id", std::to_string(id)}})));
    auto login = records_->next();
    ASSERT_TRUE(login.has_value());
    EXPECT_EQ(login->u16(0), 7);
    EXPECT_EQ(login->u16(2), 1);
    EXPECT_EQ(login->u32(kLoginId), id);
  }

  BusCapture& records() { return *records_; }

 private:
  std::unique_ptr<BusCapture> records_;
  std::vector<std::unique_ptr<SimTlxPeer>> peers_;
};

TEST_F(TalkRecordServiceTest, RecordingClientGetsARecordClientSession) {
  // Port 0 lets the system choose a free port.
  ASSERT_EQ(tlx_startRecordService(0), 0);
  SimTlxPeer& peer = connect(servicePort());
  logIn(peer, 12);
  // The session is found by the id given at login.
  QXRecordClientSession* session = findRecordClient(12);
  ASSERT_NE(session, nullptr);

  ASSERT_TRUE(peer.send(tlxRequest("SET", {{"CSeq", "2"}, {"Data", "Rec"}}, "abc")));
  auto set = records().next();
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->u16(2), 10);
  EXPECT_EQ(set->u32(kLoginId), 12u);
  ASSERT_EQ(set->texts.size(), 2u);
  EXPECT_EQ(set->texts[0].text, "Rec");
  EXPECT_EQ(set->texts[1].text, "abc");

  ASSERT_TRUE(peer.send(tlxRequest("ONLINE", {{"CSeq", "3"}})));
  auto alive = records().next();
  ASSERT_TRUE(alive.has_value());
  // ONLINE from the client is reported as event 27 with the login id.
  EXPECT_EQ(alive->u16(2), 27);
  EXPECT_EQ(alive->u32(kLoginId), 12u);

  // The host reaches the client through its session.
  ASSERT_EQ(session->sendRun("Rec", "now"), 0);
  // The session numbers its own request with CSeq 1 and carries Data and Option as headers.
  // Reading exactly this many bytes checks the whole request.
  const std::string run = "RUN TLX/1.0\r\nCSeq: 1\r\nData: Rec\r\nOption: now\r\n\r\n";
  EXPECT_EQ(peer.receiveRaw(run.size()), run);
}

TEST_F(TalkRecordServiceTest, StartAndStopResults) {
  EXPECT_EQ(tlx_stopRecordService(), 0);  // nothing started
  ASSERT_EQ(tlx_startRecordService(0), 0);
  const uint16_t port = servicePort();
  // A second start is refused whether it asks for any port or for the port already bound.
  EXPECT_EQ(tlx_startRecordService(0), kAlreadyStarted);
  EXPECT_EQ(tlx_startRecordService(port), kAlreadyStarted);
  EXPECT_EQ(tlx_stopRecordService(), 0);
  EXPECT_EQ(tlx_stopRecordService(), 0);
  // A start right after the stop gets the same port.
  EXPECT_EQ(tlx_startRecordService(port), 0);
  EXPECT_EQ(servicePort(), port);
}

TEST_F(TalkRecordServiceTest, PortHeldByAnotherSocketNeedsAStop) {
  uint16_t port = 0;
  {
    // `TcpListener` binds a free port and writes its number into `port`. The port stays held until
    // `holder` leaves the block.
    PeerSocket holder = TcpListener(&port);
    ASSERT_NE(port, 0);
    EXPECT_EQ(tlx_startRecordService(port), kAddressInUse);
    // After the failed bind, later starts are refused with either port.
    EXPECT_EQ(tlx_startRecordService(port), kAlreadyStarted);
    EXPECT_EQ(tlx_startRecordService(0), kAlreadyStarted);
  }
  // The port is free now, but the failed start is still recorded.
  EXPECT_EQ(tlx_startRecordService(port), kAlreadyStarted);
  // The stop clears the recorded failure, so the next start binds.
  EXPECT_EQ(tlx_stopRecordService(), 0);
  ASSERT_EQ(tlx_startRecordService(port), 0);
  SimTlxPeer& peer = connect(port);
  logIn(peer, 14);
}

TEST_F(TalkRecordServiceTest, SessionsOutliveTheStopAndEndWithTheirConnection) {
  ASSERT_EQ(tlx_startRecordService(0), 0);
  const uint16_t port = servicePort();
  SimTlxPeer& peer = connect(port);
  logIn(peer, 13);
  ASSERT_EQ(tlx_stopRecordService(), 0);
  EXPECT_EQ(TcpConnect(port).fd(), -1);  // nobody listens any more

  // A session accepted before the stop still reaches the host.
  ASSERT_TRUE(peer.send(tlxRequest("ONLINE", {{"CSeq", "2"}})));
  auto alive = records().next();
  ASSERT_TRUE(alive.has_value());
  EXPECT_EQ(alive->u16(2), 27);
  EXPECT_EQ(alive->u32(kLoginId), 13u);

  peer.close();
  // The closed connection gives event 0 with the login id, then the session leaves the table.
  auto bye = records().next();
  ASSERT_TRUE(bye.has_value());
  EXPECT_EQ(bye->u16(2), 0);
  EXPECT_EQ(bye->u32(kLoginId), 13u);
  EXPECT_TRUE(PollUntil([] { return findRecordClient(13) == nullptr; }));
}

}  // namespace
