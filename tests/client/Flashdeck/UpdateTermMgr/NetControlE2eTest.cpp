// The control client against a simulated terminal over loopback UDP.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

#include "QXNetControl.h"
#include "QXSchedule.h"
#include "NetInfoReplies.h"
#include "support/SimControlTerminal.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
constexpr auto kTimeout = std::chrono::seconds(10);

class NetControlE2eTest : public ::testing::Test {
 protected:
  // The control reads seconds from the lambda, so tests move its deadlines by changing now_
  // instead of sleeping, and each read is counted for waitForClockReads.
  void SetUp() override {
    ASSERT_TRUE(terminal_.ok());
    // The Replies singleton outlives each test, so it is cleared to make waitFor counts start at
    // zero.
    Replies::instance().received.clear();
    control_.setControlPort(terminal_.port());
    // The broadcast address is loopback so broadcast requests reach the simulated terminal.
    control_.setBroadcastAddress(kLoopback);
    control_.setSecondsClock([this] {
      std::lock_guard<std::mutex> hold(clockMutex_);
      ++clockReads_;
      clockRead_.notify_all();
      return now_.load();
    });
    control_.setReplyCallback(&Replies::record);
    ASSERT_EQ(control_.open(0), 0);
    schedule_.start();
  }
  void TearDown() override { schedule_.stop(); }

  sockaddr_in controlAddress() const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(kLoopback);
    to.sin_port = htons(control_.localPort());
    return to;
  }

  // Receives the next request; the test fails when none comes.
  SimControlTerminal::Datagram request() {
    auto datagram = terminal_.receive(kTimeout);
    EXPECT_TRUE(datagram.has_value());
    // An empty datagram on timeout lets the caller go on and fail its comparisons rather than
    // throw.
    return datagram.value_or(SimControlTerminal::Datagram{});
  }

  // Waits until the deadline clock has been read `more` times after this call: a waiting
  // request reads it once per look at its status.
  bool waitForClockReads(int more) {
    std::unique_lock<std::mutex> hold(clockMutex_);
    // The target is counted from the reads so far, so reads made before the call do not satisfy
    // it.
    const int target = clockReads_ + more;
    return clockRead_.wait_for(hold, kTimeout, [&] { return clockReads_ >= target; });
  }

  std::mutex clockMutex_;
  std::condition_variable clockRead_;
  int clockReads_ = 0;  // guarded by clockMutex_
  // Atomic because the clock lambda reads it on the scheduler's thread while the test thread
  // advances it.
  std::atomic<int64_t> now_{5000};
  SimControlTerminal terminal_;
  QXSchedule schedule_;
  QXNetControl control_{schedule_};
};

TEST_F(NetControlE2eTest, ReplyInTimeCompletesTheQueryWith200) {
  // queryTerminal blocks until a reply or its deadline, so it runs on another thread while this
  // thread plays the terminal.
  auto status = std::async(std::launch::async, [this] { return control_.queryTerminal("127.0.0.1"); });
  auto query = request();
  // The reply must echo the request's CSeq to complete it.
  int cseq = SimControlTerminal::cseqOf(query.text());
  EXPECT_EQ(query.text(), "GET TLX/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\nIsBroadcast: 0\r\n\r\n");
  terminal_.send("TLX/1.0 200 OK\r\nCSeq: " + std::to_string(cseq) + "\r\nID: 7\r\nType: IP\r\n\r\n", query.from);
  EXPECT_EQ(status.get(), 200);

  ASSERT_TRUE(Replies::instance().waitFor(1));
  TerminalNetInfo reply = Replies::instance().at(0);
  EXPECT_EQ(reply.id, 7u);
  EXPECT_STREQ(reply.type, "IP");
  // The reported address and port are those the reply came from, the address in host order.
  EXPECT_EQ(reply.ip, kLoopback);
  EXPECT_EQ(reply.port, terminal_.port());
}

TEST_F(NetControlE2eTest, ReplyAfterTheDeadlineGives100) {
  auto status = std::async(std::launch::async, [this] { return control_.queryTerminal("127.0.0.1"); });
  auto query = request();
  // Six seconds on the injected clock passes the deadline before the reply arrives, so a reply
  // with the right CSeq still yields 100.
  now_ += 6;
  terminal_.send("TLX/1.0 200 OK\r\nCSeq: " + std::to_string(SimControlTerminal::cseqOf(query.text())) + "\r\n\r\n",
                 query.from);
  EXPECT_EQ(status.get(), 100);
}

TEST_F(NetControlE2eTest, ErrorReplyGives400AndSkipsTheCallback) {
  auto status = std::async(std::launch::async, [this] { return control_.queryTerminal("127.0.0.1"); });
  auto query = request();
  terminal_.send("TLX/1.0 400 Error\r\nCSeq: " + std::to_string(SimControlTerminal::cseqOf(query.text())) + "\r\n\r\n",
                 query.from);
  EXPECT_EQ(status.get(), 400);
  // A later unsolicited reply is the first thing the callback sees.
  terminal_.send("TLX/1.0 200 OK\r\nCSeq: 999\r\nID: 3\r\n\r\n", controlAddress());
  ASSERT_TRUE(Replies::instance().waitFor(1));
  EXPECT_EQ(Replies::instance().at(0).id, 3u);
}

TEST_F(NetControlE2eTest, SettingsAndRebootReachTheTerminalVerbatim) {
  TerminalNetInfo info{};
  info.ip = kLoopback;
  info.id = 4;
  std::strcpy(info.type, "IP");
  std::strcpy(info.server, "10.0.0.2");
  info.serverPort = 6000;

  // info is passed by pointer; sendSettings writes the CSeq it used back into it.
  auto settings = std::async(std::launch::async, [this, &info] { return control_.sendSettings(&info); });
  auto settingsRequest = request();
  int cseq = SimControlTerminal::cseqOf(settingsRequest.text());
  terminal_.send("TLX/1.0 200 OK\r\nCSeq: " + std::to_string(cseq) + "\r\n\r\n", settingsRequest.from);
  EXPECT_EQ(settings.get(), 200);
  EXPECT_EQ(info.cseq, cseq);
  // The sent text is exactly what buildSettingsRequest makes from the same info.
  EXPECT_EQ(settingsRequest.text(), control_.buildSettingsRequest(info));

  auto reboot = std::async(std::launch::async, [this, &info] { return control_.sendReboot(&info, 1); });
  auto rebootRequest = request();
  cseq = SimControlTerminal::cseqOf(rebootRequest.text());
  terminal_.send("TLX/1.0 200 OK\r\nCSeq: " + std::to_string(cseq) + "\r\n\r\n", rebootRequest.from);
  EXPECT_EQ(reboot.get(), 200);
  EXPECT_EQ(rebootRequest.text(), "4 IP  TLX/1.0\r\nCSeq: " + std::to_string(cseq) +
                                      "\r\nType: IP\r\nReboot: RB735,1\r\n\r\n");
}

// Another host answers first with the right CSeq: that completes nothing, and the reply
// from where the request went (for a settings request also the terminal's new address)
// still does.
TEST_F(NetControlE2eTest, ARequestIsCompletedOnlyByItsTerminal) {
  SimControlTerminal stranger("127.0.0.2");
  SimControlTerminal renumbered("127.0.0.3");
  ASSERT_TRUE(stranger.ok());
  ASSERT_TRUE(renumbered.ok());
  struct Case {
    const char* what;
    std::function<int()> request;
    SimControlTerminal* answerer;
  };
  TerminalNetInfo broadcastSet{};
  broadcastSet.ip = kLoopback;
  // A broadcast settings request carries the new address in ipText, and a reply from either the
  // old or that new address completes it.
  broadcastSet.isBroadcast = 1;
  std::strcpy(broadcastSet.ipText, "127.0.0.3");
  TerminalNetInfo reboot{};
  reboot.ip = kLoopback;
  const Case cases[] = {
      {"query", [this] { return control_.queryTerminal("127.0.0.1"); }, &terminal_},
      {"reboot", [this, &reboot] { return control_.sendReboot(&reboot, 1); }, &terminal_},
      {"broadcast settings, answered from the old address",
       [this, &broadcastSet] { return control_.sendSettings(&broadcastSet); }, &terminal_},
      {"broadcast settings, answered from the new address",
       [this, &broadcastSet] { return control_.sendSettings(&broadcastSet); }, &renumbered},
  };
  size_t replies = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto status = std::async(std::launch::async, c.request);
    auto sent = request();
    const std::string reply =
        "TLX/1.0 200 OK\r\nCSeq: " + std::to_string(SimControlTerminal::cseqOf(sent.text())) + "\r\n\r\n";
    // The stranger echoes the right CSeq, so only the sender's address can tell its reply apart.
    ASSERT_TRUE(stranger.send(reply, controlAddress()));
    // The callback hears every sender, after the reply's status was offered to the request.
    ASSERT_TRUE(Replies::instance().waitFor(++replies));
    EXPECT_EQ(Replies::instance().at(replies - 1).ip, stranger.address());
    // Two more looks at the status: the first saw the stranger's reply and went on waiting.
    ASSERT_TRUE(waitForClockReads(2));
    // Still pending after the stranger's reply was offered.
    EXPECT_EQ(status.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    ASSERT_TRUE(c.answerer->send(reply, controlAddress()));
    ASSERT_EQ(status.wait_for(kTimeout), std::future_status::ready);
    EXPECT_EQ(status.get(), 200);
    // The answerer's reply also reaches the callback; waiting for it keeps the count in step for
    // the next case.
    ASSERT_TRUE(Replies::instance().waitFor(++replies));
  }
}

TEST_F(NetControlE2eTest, BroadcastQueryGoesToTheBroadcastAddressWithoutWaiting) {
  ASSERT_TRUE(control_.broadcastQuery());
  auto query = request();
  int cseq = SimControlTerminal::cseqOf(query.text());
  EXPECT_EQ(query.text(), "GET TLX/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\nIsBroadcast: 1\r\n\r\n");
  EXPECT_EQ(ntohs(query.from.sin_port), control_.localPort());
}

// Without a running scheduler the test reads for itself.
TEST(NetControlReceiveTest, LongDatagramIsCutTo1023BytesAndTerminated) {
  SimControlTerminal terminal;
  ASSERT_TRUE(terminal.ok());
  QXSchedule idle;
  QXNetControl control(idle);
  control.setReplyWait(std::chrono::seconds(10));
  ASSERT_EQ(control.open(0), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(kLoopback);
  to.sin_port = htons(control.localPort());
  // 1024 bytes into a 1024-byte buffer: one byte is kept for the terminator, so 1023 are kept.
  std::vector<char> datagram(1024, 'x');
  ASSERT_TRUE(terminal.send(datagram.data(), datagram.size(), to));

  char buffer[1024];
  // Filled with 0x55 so a terminator written by receiveReply can be told from leftover memory.
  std::memset(buffer, 0x55, sizeof buffer);
  size_t count = 0;
  ASSERT_EQ(control.receiveReply(buffer, sizeof buffer, &count), QXNetControl::kReceived);
  EXPECT_EQ(count, 1023u);
  EXPECT_EQ(buffer[1022], 'x');
  EXPECT_EQ(buffer[1023], '\0');
  EXPECT_EQ(control.currentReply().ip, kLoopback);
  EXPECT_EQ(control.currentReply().port, terminal.port());

  // With nothing queued, a 10-microsecond wait ends empty.
  control.setReplyWait(std::chrono::microseconds(10));
  EXPECT_EQ(control.receiveReply(buffer, sizeof buffer), QXNetControl::kNothingReceived);
  EXPECT_EQ(control.receiveReply(nullptr, 0), QXNetControl::kNullBuffer);
}

}  // namespace
