// The talk build's upper-server link and cascade client over loopback against the simulated
// upper server: the three-state timeline with an injected clock (LOGIN repeats, ONLINE only
// after the login reply), the logout of a lost link, the link-lost record on every
// disconnect, the live link replaced by a new create, and the older kind-6 event numbers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "BusCapture.h"
#include "Mervane/Core/QXCascadeClientSession.h"
#include "Mervane/Core/QXMsgNotify.h"
#include "Mervane/Core/QXServerLinkTable.h"
#include "Mervane/Core/TLXCascadeClientInterface.h"
#include "Mervane/Core/TLXMessageCenter.h"
#include "SessionTestSupport.h"
#include "runtime/TestRuntime.h"
#include "support/SimTlxWriter.h"
#include "support/SimUpperServer.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using Mode = SimUpperServer::Mode;
using LoginAnswer = SimUpperServer::LoginAnswer;

// The bus record kind this capture keeps; every record the tests read carries it in its first two
// bytes, with the event number in the next two.
constexpr uint16_t kKind = 6;
// A marker event that only TearDown posts: once it has been captured, the test stops waiting for
// records.
constexpr uint16_t kDrainEvent = 999;
// Offsets of the kind-6 records (64-bit layouts of the record builder).
constexpr size_t kSourceOffset = 4;
constexpr size_t kCSeqOffset = 8;
constexpr size_t kDataIdOffset = 20;
constexpr size_t kDataTextOffset = 24;
constexpr size_t kBodyTextOffset = 32;
// These share byte positions with the data offsets because they belong to different event records:
// 16 and 20 hold the terminal id and type in event 17, while 20 holds the data id in event 19.
constexpr size_t kTerminalIdOffset = 16;
constexpr size_t kTerminalTypeOffset = 20;
constexpr size_t kValueOffset = 24;
// The login reply's text pointer, inside the 96-byte event 1 record.
constexpr size_t kLoginTextOffset = 88;

// The link's clock: milliseconds that only the test moves.
std::atomic<int64_t> gNow{1'000'000};
// The link reads time only through this, so its login and online intervals move only when
// advance() is called, never with real time.
int64_t fakeClock() { return gNow.load(); }

// Real elapsed time, used only for the task delays, which run on the real clock rather than the
// fake one.
int64_t msSince(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// Maps each event number to its record size and the offsets of its text pointers. Event 0, the
// link-lost record, has no texts. Event 1 carries the login reply body. Events 10, 18 and 19 carry
// the Data header as texts[0] and the body as texts[1].
std::map<uint16_t, RecordLayout> talkLayouts() {
  return {{0, {8}},
          {1, {96, {kLoginTextOffset}}},
          {10, {40, {kDataTextOffset, kBodyTextOffset}}},
          {18, {40, {kDataTextOffset, kBodyTextOffset}}},
          {19, {40, {kDataTextOffset, kBodyTextOffset}}},
          {17, {24}},
          {12, {28}},
          {13, {28}}};
}

class TalkUpperLinkTest : public ::testing::Test {
 protected:
  // Task delays scaled down; the intervals the link measures on its clock keep their values.
  static QXLinkTimings fastTimings() {
    // Only the real-time delays shrink: 300 ms instead of the default 20000 before the first
    // connect, and 20 ms instead of 200 per run. loginRepeatMs and onlineMs keep 20000 because
    // they are measured on fakeClock.
    QXLinkTimings timings;
    timings.firstAttemptMs = 300;
    timings.runMs = 20;
    timings.clock = &fakeClock;
    return timings;
  }

  void SetUp() override {
    StartTestRuntime();
    TLXMessageCenter::create();
    QXMsgNotify::create();
    // Set before any link exists so every link in the test picks these timings up; TearDown
    // restores the defaults.
    QXServerSession::setTimings(fastTimings());
    records_ = std::make_unique<BusCapture>(kKind, talkLayouts());
  }

  void TearDown() override {
    // Stops the live link if there is one, then waits for the table to empty so no link carries
    // into the next test.
    if (uint32_t handle = QXCascadeClientSession::currentHandle(); handle != 0) {
      tlx_stopCascadeClient(handle);
    }
    EXPECT_TRUE(PollUntil([] { return QXCascadeClientSession::table()->GetCount() == 0; }));
    // Waiting until this marker comes back keeps the test from ending while earlier records may
    // still be on their way to the capture.
    TLXMessageCenter::instance()->post(new TLXEventRecord{kKind, kDrainEvent});
    EXPECT_TRUE(records_->waitForCount(kDrainEvent, 1));
    QXServerSession::setTimings(QXLinkTimings{});
  }

  static int state(uint32_t handle) {
    return QXServerSession::stateByHandle(QXCascadeClientSession::table(), handle);
  }
  // Moves the link's clock; the next run (within runMs) sees the new time.
  static void advance(int64_t ms) { gNow += ms; }
  // True when the server got `count` messages of `method` and no more within a few runs.
  static bool exactly(SimUpperServer& server, const std::string& method, size_t count) {
    // With runMs at 20, the 150 ms second wait spans about seven runs, so a count that stays put
    // through it shows that no further message is due.
    return server.waitFor(method, count) && !server.waitFor(method, count + 1, milliseconds(150));
  }

  // A link logged in to `server` (which answers 200); returns its handle.
  uint32_t loggedIn(SimUpperServer& server) {
    // The server answers 200 by default. Consuming the event 1 login record here means later
    // next() calls start after it.
    EXPECT_EQ(tlx_createCascadeClient("127.0.0.1", server.port(), 7, 42, "sub-a"), 0);
    EXPECT_TRUE(records_->waitForCount(1, 1));
    EXPECT_TRUE(records_->next().has_value());
    return QXCascadeClientSession::currentHandle();
  }

  BusCapture& records() { return *records_; }

 private:
  std::unique_ptr<BusCapture> records_;
};

TEST_F(TalkUpperLinkTest, FirstConnectComesTheFirstAttemptDelayAfterConnect) {
  EXPECT_EQ(QXLinkTimings{}.firstAttemptMs, 20000);
  EXPECT_EQ(QXLinkTimings{}.loginRepeatMs, 20000);
  EXPECT_EQ(QXLinkTimings{}.onlineMs, 20000);
  EXPECT_EQ(QXLinkTimings{}.runMs, 200);
  SimUpperServer server;
  server.setLoginAnswer(LoginAnswer::kNone);
  const auto start = Clock::now();
  ASSERT_EQ(tlx_createCascadeClient("127.0.0.1", server.port(), 1, 2, "sub"), 0);
  ASSERT_TRUE(server.waitForConnections(1));
  const int64_t connected = msSince(start);
  // Allows 280 to 550 ms between create and connect against the 300 ms first-attempt delay.
  EXPECT_GE(connected, fastTimings().firstAttemptMs - 20);
  EXPECT_LT(connected, fastTimings().firstAttemptMs + 250);
  // The server can accept before the link has stored its new state; the LOGIN that
  // follows comes after it.
  ASSERT_TRUE(server.waitFor("LOGIN", 1));
  EXPECT_EQ(state(QXCascadeClientSession::currentHandle()), QXServerLink::kLoggingIn);
}

TEST_F(TalkUpperLinkTest, FailedConnectIsRetriedOnTheNextRun) {
  QXLinkTimings timings = fastTimings();
  // A slower run makes the retry timing measurable: the connect must land within runMs plus 150 ms
  // of listening.
  timings.runMs = 200;
  QXServerSession::setTimings(timings);
  SimUpperServer server(Mode::kRefusing);
  ASSERT_EQ(tlx_createCascadeClient("127.0.0.1", server.port(), 1, 2, "sub"), 0);
  const uint32_t handle = QXCascadeClientSession::currentHandle();
  // Several attempts are refused meanwhile (each is under way, state 1, until the refusal
  // arrives); the link keeps connecting and reports nothing.
  EXPECT_FALSE(records().waitForCount(0, 1, milliseconds(timings.firstAttemptMs + 600)));
  EXPECT_LT(state(handle), QXServerLink::kOnline);
  EXPECT_GE(state(handle), 0);

  const auto listening = Clock::now();
  ASSERT_TRUE(server.startListening());
  ASSERT_TRUE(server.waitForConnections(1));
  EXPECT_LT(msSince(listening), timings.runMs + 150);
  ASSERT_TRUE(server.waitFor("LOGIN", 1));
}

TEST_F(TalkUpperLinkTest, LoginIsRepeatedEveryLoginIntervalUntilAnswered) {
  SimUpperServer server;
  server.setLoginAnswer(LoginAnswer::kNone);
  ASSERT_EQ(tlx_createCascadeClient("127.0.0.1", server.port(), 7, 42, "sub-a"), 0);
  ASSERT_TRUE(exactly(server, "LOGIN", 1));

  // Exactly 20000 ms is not more than the interval, so nothing repeats; one more millisecond
  // (20001) triggers the second LOGIN.
  advance(20000);  // not yet more than the interval
  EXPECT_TRUE(exactly(server, "LOGIN", 1));
  advance(1);
  EXPECT_TRUE(exactly(server, "LOGIN", 2));

  server.setLoginAnswer(LoginAnswer::kOk);
  // The third LOGIN is the first one answered 200, which produces the event 1 record.
  advance(20001);
  ASSERT_TRUE(records().waitForCount(1, 1));
  EXPECT_TRUE(exactly(server, "LOGIN", 3));
  advance(20001);  // online now: ONLINE, no further LOGIN
  EXPECT_TRUE(server.waitFor("ONLINE", 1));
  EXPECT_TRUE(exactly(server, "LOGIN", 3));
  const auto logins = server.received("LOGIN");
  // Every LOGIN went over connection 0: repeating a login never reconnects.
  for (const auto& login : logins) EXPECT_EQ(login.connection, 0);
  EXPECT_EQ(logins[2].message.header("User"), "sub-a");
}

TEST_F(TalkUpperLinkTest, OnlineStartsOnlyAfterTheLoginReply) {
  SimUpperServer server;
  server.setLoginAnswer(LoginAnswer::kNone);
  ASSERT_EQ(tlx_createCascadeClient("127.0.0.1", server.port(), 1, 2, "sub"), 0);
  const uint32_t handle = QXCascadeClientSession::currentHandle();
  ASSERT_TRUE(server.waitFor("LOGIN", 1));
  advance(20001);
  ASSERT_TRUE(exactly(server, "LOGIN", 2));
  EXPECT_TRUE(server.received("ONLINE").empty());
  EXPECT_EQ(state(handle), QXServerLink::kLoggingIn);

  // Answers the second LOGIN by its CSeq; the body "zone" becomes the login record's text.
  const std::string cseq = server.received("LOGIN")[1].message.header("CSeq");
  ASSERT_TRUE(server.send(SimTlxWriter::reply(200, "OK").header("CSeq", cseq).body("zone").text()));
  ASSERT_TRUE(records().waitForCount(1, 1));
  auto login = records().next();
  ASSERT_TRUE(login.has_value());
  EXPECT_EQ(login->u32(kSourceOffset), handle);
  EXPECT_EQ(login->texts[0].text, "zone");
  EXPECT_EQ(state(handle), QXServerLink::kOnline);

  // The online interval counts from the login reply, so 20000 ms sends nothing and 20001 ms sends
  // the first ONLINE.
  advance(20000);
  EXPECT_TRUE(exactly(server, "ONLINE", 0));
  advance(1);
  EXPECT_TRUE(exactly(server, "ONLINE", 1));
  advance(20001);
  EXPECT_TRUE(exactly(server, "ONLINE", 2));
  EXPECT_TRUE(exactly(server, "LOGIN", 2));
  EXPECT_EQ(server.received("ONLINE")[0].message.startLine, "ONLINE TLX/1.0");
}

TEST_F(TalkUpperLinkTest, LostOnlineLinkLogsOutAndDeletesItself) {
  SimUpperServer server;
  LogCapture log;
  const uint32_t handle = loggedIn(server);
  server.closeConnections();
  // Closing the connection yields one link-lost record naming this handle.
  ASSERT_TRUE(records().waitForCount(0, 1));
  EXPECT_EQ(records().next()->u32(kSourceOffset), handle);
  EXPECT_TRUE(log.waitForLine({"[INFO]", "QXServerSession::logout", "cascade client logout\r\n"}));
  // Once the session is gone, both the state lookup and stopping by handle give -5.
  EXPECT_TRUE(PollUntil([&] { return state(handle) == -5; }));
  EXPECT_TRUE(log.waitForLine({"QXServerSession::~QXServerSession", "delete server session ["}));
  EXPECT_EQ(tlx_stopCascadeClient(handle), -5);
  // Only one link-lost record comes for the one disconnect.
  EXPECT_FALSE(records().waitForCount(0, 2, milliseconds(200)));
}

TEST_F(TalkUpperLinkTest, EveryDisconnectReportsTheLinkLost) {
  // A link that was never started does not run: the calls come from here alone.
  auto* link = new QXCascadeClientSession(1, 2, "idle");
  link->closeForTest();
  link->closeForTest();
  ASSERT_TRUE(records().waitForCount(0, 2));
  EXPECT_EQ(records().next()->u32(kSourceOffset), link->handle());
  EXPECT_EQ(records().next()->u32(kSourceOffset), link->handle());
  // The test never deletes the link itself; the Kill signal is what ends it.
  link->Signal(TaskEvent::Kill);
}

TEST_F(TalkUpperLinkTest, CreateReplacesTheLiveLink) {
  SimUpperServer server;
  const uint32_t first = loggedIn(server);
  // A host name instead of a numeric address, a null user and a user containing CR LF are each
  // refused with -1, and the first link stays current.
  EXPECT_EQ(tlx_createCascadeClient("localhost", server.port(), 1, 2, "x"), -1);
  EXPECT_EQ(tlx_createCascadeClient("127.0.0.1", server.port(), 1, 2, nullptr), -1);
  EXPECT_EQ(tlx_createCascadeClient("127.0.0.1", server.port(), 1, 2, "a\r\nb"), -1);
  EXPECT_EQ(QXCascadeClientSession::currentHandle(), first);

  // A valid create closes the first link's connection, and the new link logs in on connection 1,
  // leaving one entry in the table.
  ASSERT_EQ(tlx_createCascadeClient("127.0.0.1", server.port(), 3, 4, "second"), 0);
  EXPECT_TRUE(server.waitForPeerClose(0));
  EXPECT_TRUE(PollUntil([&] { return state(first) == -5; }));
  ASSERT_TRUE(server.waitFor("LOGIN", 2));
  const auto logins = server.received("LOGIN");
  EXPECT_EQ(logins[1].connection, 1);
  EXPECT_EQ(logins[1].message.header("User"), "second");
  const uint32_t second = QXCascadeClientSession::currentHandle();
  EXPECT_NE(second, first);
  ASSERT_TRUE(records().waitForCount(1, 2));
  EXPECT_EQ(QXCascadeClientSession::table()->GetCount(), 1u);
}

TEST_F(TalkUpperLinkTest, RequestsSentDownCarryTheOlderEventNumbers) {
  SimUpperServer server;
  const uint32_t handle = loggedIn(server);
  // The five requests yield six records because the last SET, with both Volume and Power, gives
  // two: event 12 with 30 and event 13 with 1. The others map as SET Data to 10, RUN to 18, END to
  // 19, and DELETE to 17.
  const std::string requests[] = {
      SimTlxWriter::request("SET").header("CSeq", "31").header("Data", "Play").body("abc").text(),
      SimTlxWriter::request("RUN").header("CSeq", "32").header("Data", "Task").body("xyz").text(),
      SimTlxWriter::request("END").header("CSeq", "33").header("Data", "Task")
          .header("Mission", "5").text(),
      SimTlxWriter::request("DELETE").header("CSeq", "34").header("Id", "3")
          .header("Type", "IP").text(),
      SimTlxWriter::request("SET").header("CSeq", "35").header("Id", "4")
          .header("Volume", "30").header("Power", "1").text(),
  };
  for (const std::string& request : requests) ASSERT_TRUE(server.send(request));

  std::vector<CapturedRecord> got;
  for (int i = 0; i < 6; ++i) {
    auto record = records().next();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->u16(0), kKind);
    EXPECT_EQ(record->u32(kSourceOffset), handle);
    got.push_back(*record);
  }
  std::vector<uint16_t> events;
  for (const auto& record : got) events.push_back(record.u16(2));
  EXPECT_EQ(events, (std::vector<uint16_t>{10, 18, 19, 17, 12, 13}));
  EXPECT_EQ(got[0].texts[0].text, "Play");
  EXPECT_EQ(got[0].texts[1].text, "abc");
  EXPECT_EQ(got[1].texts[1].text, "xyz");
  EXPECT_EQ(got[2].text(kCSeqOffset), "33");
  // The Mission header lands in the data id field.
  EXPECT_EQ(got[2].u32(kDataIdOffset), 5u);
  EXPECT_EQ(got[2].texts[0].text, "Task");
  EXPECT_EQ(got[3].text(kCSeqOffset), "34");
  EXPECT_EQ(got[3].u32(kTerminalIdOffset), 3u);
  // The Type header "IP" arrives as the number 2.
  EXPECT_EQ(got[3].u32(kTerminalTypeOffset), 2u);
  EXPECT_EQ(got[4].u16(kValueOffset), 30);
  EXPECT_EQ(got[5].u16(kValueOffset), 1);
}

}  // namespace
