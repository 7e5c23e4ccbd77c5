// The media session base over real loopback sockets: admission by join datagram, the sink
// log lines, send-buffer growth, the silent-sink sweep, naming and sinks added by address,
// the packet header, the record filter and the session handle.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "Mervane/Core/MediaSessionTestSupport.h"
#include "Mervane/Core/QXAudioRecordFilter.h"
#include "Mervane/Core/SessionTestSupport.h"
#include "Mervane/Core/TLXHandleTable.h"
#include "Mervane/Core/TLXTerminalSessionMgr.h"
#include "runtime/TestRuntime.h"
#include "support/SimMediaTerminal.h"

namespace {

// A session that holds terminals in the map but is never sent to.
class OtherSession : public TLXTerminalHolder {
 public:
  // Answers 0 and keeps no sinks, so an id assigned to this holder in the map counts as taken by a
  // session other than the one under test.
  int removeTerminal(uint32_t) override { return 0; }
};

// A plain socket on 127.0.0.`last`, for tests that need many senders and no receiving.
class Sender {
 public:
  // The port stays 0, so the system picks a free one. Each Sender is then its own source address
  // and port even when all share one host, which is how the growth test makes 104 distinct sinks
  // from 127.0.0.1.
  explicit Sender(uint32_t address) : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(address);
    // A failed bind is only reported here. The object is still built, and a later send would go
    // from an unbound socket.
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
  }
  ~Sender() { close(fd_); }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  // ASSERT inside a void helper returns only from this helper, so the calling test keeps running
  // after a short send and fails at its end.
  void send(const std::vector<uint8_t>& bytes, uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(kLoopbackHost);
    ASSERT_EQ(sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof(to)),
              static_cast<ssize_t>(bytes.size()));
  }

 private:
  // The descriptor is owned and closed in the destructor; copying is deleted so that it is closed
  // exactly once.
  int fd_;
};

// Takes CAP_NET_ADMIN out of the calling thread's effective set for its lifetime, so that
// this thread cannot force a socket buffer past the system's cap.
class WithoutNetAdmin {
 public:
  WithoutNetAdmin() {
    // If capget fails nothing is changed and dropped_ stays false, which tells the caller to skip
    // rather than run with privileges.
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    // Version 3 keeps 64 capability bits in two 32-bit words. CAP_NET_ADMIN, 12, gives word 0 and
    // bit 12. Only the effective set is cleared; the permitted set is kept, which is what lets the
    // destructor raise it again.
    reduced[CAP_NET_ADMIN / 32].effective &= ~(1u << (CAP_NET_ADMIN % 32));
    dropped_ = syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~WithoutNetAdmin() {
    // capset acts on the calling thread, so the object must be destroyed on the thread that built
    // it. Without the restore, later tests on this thread would stay unprivileged.
    if (dropped_) syscall(SYS_capset, &header_, saved_);
  }
  WithoutNetAdmin(const WithoutNetAdmin&) = delete;
  WithoutNetAdmin& operator=(const WithoutNetAdmin&) = delete;

  bool dropped() const { return dropped_; }

 private:
  // Pid 0 names the calling thread, and version 3 reads and writes two data words.
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2] = {};
  bool dropped_ = false;
};

// The suite starts the runtime once, and each test resets the test wall clock. Times such as
// kStart + 30 below are therefore exact.
class TLXSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartTestRuntime(); }
  void SetUp() override { TestWallClock::set(TestWallClock::kStart); }

  // Joins `terminal` as `id` and waits for the session's new-sink line with `total`.
  void join(SimMediaTerminal& terminal, uint32_t id, const MediaSessionHandle& session,
            int total) {
    ASSERT_TRUE(terminal.ok());
    ASSERT_TRUE(terminal.sendJoin(id, kLoopbackHost, session.port()));
    // Waiting for the exact line, total and newline included, means the sink exists before the
    // test reads its state. Because the session takes datagrams in order, the line also shows that
    // everything this terminal sent earlier has been handled.
    ASSERT_TRUE(log_.waitForLine(
        {"NEW Sink " + std::to_string(id) + ", TOTAL is " + std::to_string(total) + "\n"}));
  }

  LogCapture log_;
};

TEST_F(TLXSessionTest, JoinCreatesOneSinkAndRepeatsOnlyRefreshIt) {
  MediaSessionHandle session;
  ASSERT_TRUE(session.started());
  SimMediaTerminal terminal(LoopbackHost(2));
  join(terminal, 7, session, 1);
  EXPECT_TRUE(log_.waitForLine({"TLXSink[7] connect.", "addr:127.0.0.2,port:" +
                                                           std::to_string(terminal.port()),
                                "recv:nat_open len:12"}));

  // The repeated join at kStart + 30 must update lastHeard without a second sink or connect line.
  // The witness is joined afterwards so that its line proves the repeat was processed.
  TestWallClock::advance(30);
  ASSERT_TRUE(terminal.sendJoin(7, kLoopbackHost, session.port()));
  SimMediaTerminal witness(LoopbackHost(3));
  join(witness, 8, session, 2);
  TLXSession::SinkState state;
  ASSERT_TRUE(session->sinkState(LoopbackHost(2), terminal.port(), &state));
  EXPECT_EQ(state.terminalId, 7u);
  EXPECT_EQ(state.lastHeard, TestWallClock::kStart + 30);
  EXPECT_EQ(session->sinkCount(), 2u);
  EXPECT_EQ(log_.count("NEW Sink 7,"), 1);
  EXPECT_EQ(log_.count("TLXSink[7] connect."), 1);
}

TEST_F(TLXSessionTest, DatagramsThatAreNotAdmittedCreateNothing) {
  MediaSessionHandle session;
  ASSERT_TRUE(session.started());
  OtherSession other;
  TLXTerminalSessionMgr::instance()->assign(4001, &other);

  // A join one byte too long, a join with its first byte changed, a join for an id that
  // OtherSession holds and a 3-byte datagram must all be refused.
  std::vector<uint8_t> longJoin = SimMediaTerminal::JoinDatagram(4002);
  longJoin.push_back(0);
  std::vector<uint8_t> wrongText = SimMediaTerminal::JoinDatagram(4003);
  wrongText[0] = 'N';
  SimMediaTerminal terminal(LoopbackHost(2));
  ASSERT_TRUE(terminal.sendTo(longJoin, kLoopbackHost, session.port()));
  ASSERT_TRUE(terminal.sendTo(wrongText, kLoopbackHost, session.port()));
  ASSERT_TRUE(terminal.sendJoin(4001, kLoopbackHost, session.port()));  // another session's
  ASSERT_TRUE(terminal.sendTo({1, 2, 3}, kLoopbackHost, session.port()));

  // Datagrams are taken in order: once the witness is in, the others were refused.
  SimMediaTerminal witness(LoopbackHost(3));
  join(witness, 4004, session, 1);
  // A null state pointer asks only whether the sink exists.
  EXPECT_FALSE(session->sinkState(LoopbackHost(2), terminal.port(), nullptr));
  EXPECT_EQ(session->sinkCount(), 1u);
  TLXTerminalSessionMgr::instance()->release(4001);
}

TEST_F(TLXSessionTest, KnownSinkIgnoresShortDatagramsAndOtherIds) {
  MediaSessionHandle session;
  ASSERT_TRUE(session.started());
  SimMediaTerminal terminal(LoopbackHost(2));
  join(terminal, 7, session, 1);

  // A 3-byte datagram and a join for another id from the known sink's address must neither refresh
  // lastHeard, which stays at kStart, nor change its id.
  TestWallClock::advance(20);
  ASSERT_TRUE(terminal.sendTo({'n', 'a', 't'}, kLoopbackHost, session.port()));
  ASSERT_TRUE(terminal.sendJoin(99, kLoopbackHost, session.port()));
  SimMediaTerminal witness(LoopbackHost(3));
  join(witness, 8, session, 2);

  TLXSession::SinkState state;
  ASSERT_TRUE(session->sinkState(LoopbackHost(2), terminal.port(), &state));
  EXPECT_EQ(state.terminalId, 7u);
  EXPECT_EQ(state.lastHeard, TestWallClock::kStart);
}

TEST_F(TLXSessionTest, SendBufferGrowsAtTheFourthAndTheHundredAndFourthSink) {
  MediaSessionHandle session;
  ASSERT_TRUE(session.started());
  std::vector<std::unique_ptr<Sender>> senders;
  for (uint32_t n = 1; n <= 104; n++) {
    senders.push_back(std::make_unique<Sender>(kLoopbackHost));
    senders.back()->send(SimMediaTerminal::JoinDatagram(5000 + n), session.port());
    ASSERT_TRUE(log_.waitForLine({"NEW Sink " + std::to_string(5000 + n) + ", TOTAL is " +
                                  std::to_string(n) + "\n"}));
    // Expected sizes by sink count: 8192 below 4, 212992 from 4 to 103, and 417792 from 104. For
    // example, n = 3 gives 8192, n = 4 gives 212992 and n = 104 gives 417792, so exactly two
    // growth lines are logged.
    const uint32_t expected = n < 4 ? 8192 : n < 104 ? 212992 : 417792;
    ASSERT_EQ(session->sendBufferSize(), expected) << "after sink " << n;
  }
  EXPECT_EQ(log_.count("update socket buffer from"), 2);
  EXPECT_EQ(log_.count("update socket buffer from 8192 to 212992\n"), 1);
  EXPECT_EQ(log_.count("update socket buffer from 212992 to 417792\n"), 1);

  // The system holds the whole scaled size, or the session said once why not.
  int reported = 0;
  socklen_t len = sizeof(reported);
  ASSERT_EQ(getsockopt(session->getSocket()->GetSocketFD(), SOL_SOCKET, SO_SNDBUF, &reported,
                       &len),
            0);
  const int wanted = session->getSocket()->SystemBufferSize(417792);
  // The system reports SO_SNDBUF doubled, so the whole size is held when the report reaches twice
  // SystemBufferSize(417792). The int64_t keeps the doubling from overflowing an int.
  if (reported < 2 * static_cast<int64_t>(wanted)) {
    EXPECT_EQ(log_.count("raise net.core.wmem_max"), 1);
  } else {
    EXPECT_EQ(log_.count("raise net.core.wmem_max"), 0);
  }
}

TEST_F(TLXSessionTest, SendBufferShortOfItsSizeIsReportedOncePerSession) {
  MediaSessionHandle session;
  ASSERT_TRUE(session.started());
  const int fd = session->getSocket()->GetSocketFD();
  const int wanted = session->getSocket()->SystemBufferSize(212992);
  int cap = 0;
  {
    // What a plain setting gets: the system's cap, when it is below the need.
    int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    setsockopt(probe, SOL_SOCKET, SO_SNDBUF, &wanted, sizeof(wanted));
    socklen_t len = sizeof(cap);
    getsockopt(probe, SOL_SOCKET, SO_SNDBUF, &cap, &len);
    close(probe);
  }
  // If even the larger wanted size fits under the cap a plain setting gets, no shortfall can be
  // provoked and the test skips.
  if (cap >= 2 * static_cast<int64_t>(wanted)) GTEST_SKIP() << "net.core.wmem_max is large";
  // With CAP_NET_ADMIN dropped, a buffer setting made from this thread is held to the system's
  // cap.
  WithoutNetAdmin unprivileged;
  if (!unprivileged.dropped()) GTEST_SKIP() << "capabilities cannot be changed";

  // Grown on this thread, which may not force the size.
  for (uint16_t port = 6000; port < 6104; port++) ASSERT_EQ(session->addSink("127.0.0.5", port), 0);
  // Both the 104 sinks and the growth come from this thread, so the session's setting runs without
  // the capability.
  session->update_socket_buffer();
  EXPECT_EQ(session->sendBufferSize(), 417792u);
  int granted = 0;
  socklen_t len = sizeof(granted);
  ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &granted, &len), 0);
  // The session still records 417792 as its size, while the socket holds only what the probe got.
  EXPECT_EQ(granted, cap);
  const int needs = 2 * session->getSocket()->SystemBufferSize(417792);
  EXPECT_EQ(log_.count("send buffer for 417792 bytes needs " + std::to_string(needs) +
                       " bytes of the system, granted " + std::to_string(granted) +
                       "; raise net.core.wmem_max"),
            1);
  // At 299 sinks no size beyond 417792 is needed. The growth count stays at 2 and the hint stays
  // at one for the whole session.
  session->update_socket_buffer();  // no growth needed: nothing more to say
  for (uint16_t port = 6104; port < 6300; port++) ASSERT_EQ(session->addSink("127.0.0.5", port), 0);
  session->update_socket_buffer();
  EXPECT_EQ(log_.count("update socket buffer from"), 2);
  EXPECT_EQ(log_.count("raise net.core.wmem_max"), 1);
}

TEST_F(TLXSessionTest, SweepRemovesFiveThenTwoAndKeepsMapKnownSinks) {
  MediaSessionHandle session;
  ASSERT_TRUE(session.started());
  std::vector<std::unique_ptr<SimMediaTerminal>> terminals;
  for (uint32_t n = 1; n <= 8; n++) {
    terminals.push_back(std::make_unique<SimMediaTerminal>(LoopbackHost(10 + n)));
    join(*terminals.back(), 6000 + n, session, static_cast<int>(n));
  }
  // Terminal 6008 is still logged in here: the map keeps its sink, however long silent.
  TLXTerminalSessionMgr::instance()->assign(6008, session.get());

  // All eight joined at kStart, so after 50 s every sink except 6008 is a candidate. The first
  // sweep removes five and returns true, leaving 8 - 5 = 3. The second removes the other two and
  // returns false, leaving 1.
  TestWallClock::advance(50);
  EXPECT_TRUE(session->killTimeoutSink());
  EXPECT_EQ(session->sinkCount(), 3u);
  EXPECT_EQ(log_.count("KILL SINK: ip 127.0.0."), 5);
  EXPECT_FALSE(session->killTimeoutSink());
  EXPECT_EQ(session->sinkCount(), 1u);
  EXPECT_EQ(log_.count("KILL SINK: ip 127.0.0."), 7);

  // Even after 650 s of silence the sink that the map assigns to this session is kept.
  TestWallClock::advance(600);
  EXPECT_FALSE(session->killTimeoutSink());
  ASSERT_TRUE(session->sinkState(LoopbackHost(18), terminals.back()->port(), nullptr));
  EXPECT_EQ(log_.count("ID 6008"), 0);

  // Leaving the map takes the terminal out of the session.
  EXPECT_EQ(TLXTerminalSessionMgr::instance()->release(6008), 0);
  EXPECT_EQ(session->sinkCount(), 0u);
  EXPECT_TRUE(log_.waitForLine({"KILL SINK: ID 6008, TOTAL Sink 0\n"}));
}

TEST_F(TLXSessionTest, SweepRunsOnTheTimeoutAndSparesRecentAndUnheardSinks) {
  MediaSessionHandle session(TestSessionSettings(50));
  ASSERT_TRUE(session.started());
  SimMediaTerminal silent(LoopbackHost(2));
  SimMediaTerminal recent(LoopbackHost(3));
  join(silent, 7001, session, 1);
  ASSERT_EQ(session->addSink("127.0.0.4", 9), 0);  // never heard

  TestWallClock::advance(44);
  join(recent, 7002, session, 3);
  TestWallClock::advance(1);  // 45 s for the first, 1 s for the second
  ASSERT_TRUE(log_.waitForLine({"KILL SINK: ip 127.0.0.2, ID 7001"}));
  // Waiting for one more full sweep after the kill line makes sure no later pass removed the other
  // two.
  ASSERT_TRUE(session->waitForSweeps(session->sweepResults().size() + 1));
  EXPECT_EQ(session->sinkCount(), 2u);
  EXPECT_EQ(log_.count("KILL SINK: ip"), 1);
}

// With maxSinks 2, the third join is refused with a warning naming its address. The fourth, nine
// seconds later, is refused silently, and the fifth, at ten seconds, is warned again: two warnings
// in all.
TEST_F(TLXSessionTest, SinkLimitDropsJoinsWithOneWarningPerTenSeconds) {
  TLXSessionSettings settings = TestSessionSettings();
  settings.maxSinks = 2;
  MediaSessionHandle session(settings);
  ASSERT_TRUE(session.started());
  std::vector<std::unique_ptr<SimMediaTerminal>> terminals;
  for (uint32_t n = 1; n <= 5; n++) {
    terminals.push_back(std::make_unique<SimMediaTerminal>(LoopbackHost(20 + n)));
  }
  auto joinOf = [&](uint32_t n) {
    return terminals[n - 1]->sendJoin(8000 + n, kLoopbackHost, session.port());
  };
  ASSERT_TRUE(joinOf(1));
  ASSERT_TRUE(joinOf(2));
  ASSERT_TRUE(log_.waitForLine({"NEW Sink 8002, TOTAL is 2\n"}));
  ASSERT_TRUE(joinOf(3));
  ASSERT_TRUE(log_.waitForLine({"sink limit 2 reached", "127.0.0.23"}));

  // Nine seconds on, a refused join is not reported again. A sink that is in still
  // refreshes; its refresh, sent after the join, shows that the join was handled.
  TestWallClock::advance(9);
  ASSERT_TRUE(joinOf(4));
  ASSERT_TRUE(joinOf(1));
  // The refresh was sent after join 4 from another socket. Seeing lastHeard reach kStart + 9 shows
  // the session has handled that join without a warning.
  ASSERT_TRUE(PollUntil([&] {
    TLXSession::SinkState state;
    return session->sinkState(LoopbackHost(21), terminals[0]->port(), &state) &&
           state.lastHeard == TestWallClock::kStart + 9;
  }));
  TestWallClock::advance(1);
  ASSERT_TRUE(joinOf(5));
  ASSERT_TRUE(log_.waitForLine({"sink limit 2 reached", "127.0.0.25"}));
  EXPECT_EQ(log_.count("sink limit 2 reached"), 2);
  EXPECT_EQ(session->sinkCount(), 2u);
}

// Under strict admission, id 9000 (in no assignment) and 9002 (assigned to other) are refused, and
// only 9001 gets in. Releasing 9001 returns 0 and empties the session.
TEST_F(TLXSessionTest, StrictAdmissionTakesOnlyTerminalsAssignedToThisSession) {
  TLXSessionSettings settings = TestSessionSettings();
  settings.strictAdmission = true;
  MediaSessionHandle session(settings);
  ASSERT_TRUE(session.started());
  OtherSession other;
  TLXTerminalSessionMgr::instance()->assign(9001, session.get());
  TLXTerminalSessionMgr::instance()->assign(9002, &other);

  SimMediaTerminal unknown(LoopbackHost(2));
  SimMediaTerminal foreign(LoopbackHost(3));
  SimMediaTerminal assigned(LoopbackHost(4));
  ASSERT_TRUE(unknown.sendJoin(9000, kLoopbackHost, session.port()));
  ASSERT_TRUE(foreign.sendJoin(9002, kLoopbackHost, session.port()));
  join(assigned, 9001, session, 1);
  EXPECT_EQ(session->sinkCount(), 1u);

  TLXTerminalSessionMgr::instance()->release(9002);
  EXPECT_EQ(TLXTerminalSessionMgr::instance()->release(9001), 0);
  EXPECT_EQ(session->sinkCount(), 0u);
}

TEST_F(TLXSessionTest, NamesAndAddressTextsNeverBecomeBroadcast) {
  MediaSessionHandle session;
  ASSERT_TRUE(session.started());
  char name[TLXSession::kNameSize];
  // No name is set yet, so getName fails.
  EXPECT_EQ(session->getName(name), -1);
  EXPECT_EQ(session->setName(nullptr), -1);

  const std::string forty(40, '1');
  // A 40-character name returns -1 yet is stored cut to 31 characters, as getName shows, and it
  // adds no sink.
  EXPECT_EQ(session->setName(forty.c_str()), -1);  // kept as a name, no sink
  ASSERT_EQ(session->getName(name), 0);
  EXPECT_EQ(std::string(name), forty.substr(0, 31));
  EXPECT_EQ(session->getName(nullptr), -1);

  struct Case {
    const char* text;
    int expected;
  };
  for (const Case& c : {Case{"x", -1}, Case{"127.0.0.300", -1}, Case{"", -1},
                        Case{"127.0.0.5", 0}, Case{"127.0.0.5", -1}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(session->addSink(c.text, 5000), c.expected);
  }
  EXPECT_EQ(session->setName("x"), -1);
  EXPECT_EQ(session->setName("127.0.0.9"), 0);
  EXPECT_TRUE(session->hasName());
  EXPECT_TRUE(session->sinkState(LoopbackHost(9), session.port(), nullptr));
  EXPECT_FALSE(session->sinkState(0xFFFFFFFF, 5000, nullptr));
  EXPECT_FALSE(session->sinkState(0xFFFFFFFF, session.port(), nullptr));
  EXPECT_EQ(session->sinkCount(), 2u);
  EXPECT_EQ(session->addSink(nullptr, 0x7F000005, 5000), -1);
}

TEST_F(TLXSessionTest, PacketsGoOutWithZeroedHeaderBytes) {
  MediaSessionHandle session;
  ASSERT_TRUE(session.started());
  SimMediaTerminal terminal(LoopbackHost(2));
  join(terminal, 7, session, 1);
  std::vector<char> packet(268, '\x5A');
  ASSERT_TRUE(session->sendAndWait(packet));
  ASSERT_TRUE(terminal.waitForCount(1));
  const std::vector<uint8_t> got = terminal.datagrams()[0].bytes;
  ASSERT_EQ(got.size(), 268u);
  // The first 12 bytes arrive as zero even though the caller filled them with 0x5A, while bytes 12
  // to 267 pass unchanged.
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 12), std::vector<uint8_t>(12, 0));
  EXPECT_EQ(got[12], 0x5A);
  EXPECT_EQ(got[267], 0x5A);
}

TEST_F(TLXSessionTest, HandleNamesTheSessionForItsWholeLife) {
  uint32_t handle;
  {
    MediaSessionHandle session;
    // The handle is nonzero and finds this session in the table while it lives. Once the scope
    // ends, the same value finds nothing.
    handle = session->handle();
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(TLXHandleTable::instance()->find(handle, TLXHandleTable::kSession),
              static_cast<void*>(session.get()));
  }
  EXPECT_EQ(TLXHandleTable::instance()->find(handle, TLXHandleTable::kSession), nullptr);
}

// Under ASan a map that still named the destroyed session would call into freed memory.
TEST_F(TLXSessionTest, MapForgetsTheSessionWhenItGoes) {
  TLXTerminalSessionMgr* map = TLXTerminalSessionMgr::instance();
  {
    MediaSessionHandle session;
    ASSERT_EQ(map->assign(4711, session.get()), 0);
  }
  TLXTerminalHolder* owner = nullptr;
  // After the session is destroyed the map still knows id 4711, but with a null owner, and
  // releasing it returns -5.
  ASSERT_TRUE(map->find(4711, &owner));
  EXPECT_EQ(owner, nullptr);
  EXPECT_EQ(map->release(4711), -5);
}

TEST_F(TLXSessionTest, RecordFilterTakesPacketsAndIsReleasedWithTheSession) {
  // A recorder socket: the filter sends one mixed block once a stream has queued five.
  SimMediaTerminal recorder(kLoopbackHost);
  auto* filter = new QXAudioRecordFilter;
  filter->addRef();  // the test's own reference
  ASSERT_EQ(filter->setDestination("127.0.0.1", recorder.port()), 0);
  {
    MediaSessionHandle session;
    ASSERT_EQ(filter->addStream(session->handle()), 0);
    session->setRecordFilter(filter);
    // setRecordFilter takes a second reference and the session's end drops it, back to 1. The
    // test's own release then ends the filter.
    EXPECT_EQ(filter->refCount(), 2u);
    const std::vector<char> block(100, '\x01');
    for (int i = 0; i < 5; i++) session->recordPacket(block.data(), 100);
    ASSERT_TRUE(recorder.waitForCount(1));
    // Five 100-byte packets come out as one 112-byte datagram to the recorder.
    EXPECT_EQ(recorder.datagrams()[0].bytes.size(), 112u);
    // A length past 16 bits is not cut down to a size the filter would take.
    session->recordPacket(block.data(), 65536 + 100);
  }
  EXPECT_EQ(filter->refCount(), 1u);
  filter->release();
}

}  // namespace
